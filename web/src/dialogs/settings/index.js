// The program's own dialogs, by the names their flows open them with.
import SignatureModal from './SignatureModal.vue'
import AboutModal from './AboutModal.vue'
import PreferencesModal from './PreferencesModal.vue'
import ProblemReportModal from './ProblemReportModal.vue'
import UndoHistoryModal from './UndoHistoryModal.vue'
import MetadataModal from './MetadataModal.vue'

export const SETTINGS_DIALOGS = {
  signature: SignatureModal,
  about: AboutModal,
  preferences: PreferencesModal,
  problemReport: ProblemReportModal,
  undoHistory: UndoHistoryModal,
  metadata: MetadataModal,
}
