// Every dialog a flow can open, by name: one line each. A flow asks for a
// dialog by its name through the dialog service (services/dialogs.js), so
// tests can answer it without the component.
import { isShowing, openDialog } from '../services/dialogs.js'
import AgreementModal from './AgreementModal.vue'
import DefaultAppModal from './DefaultAppModal.vue'
import FileNotFoundModal from './FileNotFoundModal.vue'
import PasswordPromptModal from './PasswordPromptModal.vue'
import RecoveryModal from './RecoveryModal.vue'
import SaveConfirmModal from './SaveConfirmModal.vue'
import SaveProtectionModal from './SaveProtectionModal.vue'
import SecurityWarningModal from './SecurityWarningModal.vue'
import XfaFormModal from './XfaFormModal.vue'
import UnappliedRedactionsModal from './redaction/UnappliedRedactionsModal.vue'
import RedactSearchModal from './redaction/RedactSearchModal.vue'
import FindReplaceModal from './find/FindReplaceModal.vue'
import { TOOL_DIALOGS } from './tools/index.js'
import { AddPagesModal, ImagesToPdfModal, MergeModal, NewDocumentModal, SplitModal } from './pages/index.js'
import { OUTPUT_DIALOGS } from './output/index.js'
import FormFieldPropsModal from './forms/FormFieldPropsModal.vue'
import FormAutofillModal from './forms/FormAutofillModal.vue'
import XfaSectionsModal from './forms/XfaSectionsModal.vue'
import { SETTINGS_DIALOGS } from './settings/index.js'
import { ANALYSIS_DIALOGS } from './analysis/index.js'
import { SHARE_DIALOGS } from './share/index.js'
import { CONVERT_DIALOGS } from './convert/index.js'

// name -> component; each component's file has the typedefs of its props and answer.
export const DIALOGS = {
  agreement: AgreementModal,
  saveQuestion: SaveConfirmModal,
  saveProtection: SaveProtectionModal,
  password: PasswordPromptModal,
  securityWarning: SecurityWarningModal,
  xfaForm: XfaFormModal,
  recovery: RecoveryModal,
  defaultApp: DefaultAppModal,
  fileNotFound: FileNotFoundModal,
  unappliedRedactions: UnappliedRedactionsModal,
  redactSearch: RedactSearchModal,
  findReplace: FindReplaceModal,
  ...TOOL_DIALOGS,
  newDocument: NewDocumentModal, merge: MergeModal, split: SplitModal, addPages: AddPagesModal, imagesToPdf: ImagesToPdfModal,
  ...OUTPUT_DIALOGS,
  formFieldProps: FormFieldPropsModal,
  formAutofill: FormAutofillModal,
  xfaSections: XfaSectionsModal,
  ...SETTINGS_DIALOGS,
  ...ANALYSIS_DIALOGS,
  ...SHARE_DIALOGS,
  ...CONVERT_DIALOGS,
}

/**
 * The dialog service flows are given.
 * @typedef {object} DialogService
 * @property {(name: keyof DIALOGS, props?: object, onAnswer?: (answer: any) => void) => Promise<any>} open the dialog's answer
 * @property {(name: keyof DIALOGS) => boolean} showing
 */

/** @type {DialogService} */
export const dialogService = {
  open(name, props = {}, onAnswer = null) {
    const component = DIALOGS[name]
    if (!component) return Promise.reject(new Error(`No dialog named ${name}`))
    return openDialog(component, props, onAnswer)
  },
  showing: (name) => isShowing(DIALOGS[name]),
}
