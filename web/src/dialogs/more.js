// The dialogs of the tools, pages, output, forms, settings, analysis, sharing and
// conversion flows: loaded by dialogs/index.js the first time one is asked for.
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

export const MORE_DIALOGS = {
  unappliedRedactions: UnappliedRedactionsModal,
  redactSearch: RedactSearchModal,
  findReplace: FindReplaceModal,
  ...TOOL_DIALOGS,
  newDocument: NewDocumentModal,
  merge: MergeModal,
  split: SplitModal,
  addPages: AddPagesModal,
  imagesToPdf: ImagesToPdfModal,
  ...OUTPUT_DIALOGS,
  formFieldProps: FormFieldPropsModal,
  formAutofill: FormAutofillModal,
  xfaSections: XfaSectionsModal,
  ...SETTINGS_DIALOGS,
  ...ANALYSIS_DIALOGS,
  ...SHARE_DIALOGS,
  ...CONVERT_DIALOGS,
}
