// Every dialog a flow can open, by name: one line each. A flow asks for a
// dialog by its name through the dialog service (services/dialogs.js), so
// tests can answer it without the component.
import { isShowing, openDialog } from '../services/dialogs.js'
import AgreementModal from './AgreementModal.vue'
import DefaultAppModal from './DefaultAppModal.vue'
import FileChangedModal from './FileChangedModal.vue'
import FileNotFoundModal from './FileNotFoundModal.vue'
import PasswordPromptModal from './PasswordPromptModal.vue'
import RecoveryModal from './RecoveryModal.vue'
import SaveConfirmModal from './SaveConfirmModal.vue'
import SaveProtectionModal from './SaveProtectionModal.vue'
import SecurityWarningModal from './SecurityWarningModal.vue'
import SignedSaveModal from './SignedSaveModal.vue'
import XfaFormModal from './XfaFormModal.vue'

// name -> component; each component's file has the typedefs of its props and answer.
// These are the ones the first screen and opening a file can ask for; the
// rest (dialogs/more.js) load the first time one of them is asked for.
const DIALOGS = {
  agreement: AgreementModal,
  saveQuestion: SaveConfirmModal,
  saveProtection: SaveProtectionModal,
  signedSave: SignedSaveModal,
  fileChanged: FileChangedModal,
  password: PasswordPromptModal,
  securityWarning: SecurityWarningModal,
  xfaForm: XfaFormModal,
  recovery: RecoveryModal,
  defaultApp: DefaultAppModal,
  fileNotFound: FileNotFoundModal,
}

/**
 * The dialog service flows are given.
 * @typedef {object} DialogService
 * @property {(name: keyof DIALOGS, props?: object, onAnswer?: (answer: any) => void) => Promise<any>} open the dialog's answer
 * @property {(name: keyof DIALOGS) => boolean} showing
 */

let more = null
const loadMore = () => (more ??= import('./more.js').then((m) => Object.assign(DIALOGS, { ...m.MORE_DIALOGS, ...DIALOGS })))

/** @type {DialogService} */
export const dialogService = {
  async open(name, props = {}, onAnswer = null) {
    if (!DIALOGS[name]) await loadMore()
    const component = DIALOGS[name]
    if (!component) throw new Error(`No dialog named ${name}`)
    return openDialog(component, props, onAnswer)
  },
  showing: (name) => isShowing(DIALOGS[name]),
}
