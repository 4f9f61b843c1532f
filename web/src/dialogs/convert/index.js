// The batch, scanner and update dialogs, by the names their flows open them with.
import BatchModal from './BatchModal.vue'
import ScannerModal from './ScannerModal.vue'
import UpdateAvailableModal from './UpdateAvailableModal.vue'

export const CONVERT_DIALOGS = {
  batch: BatchModal,
  scanner: ScannerModal,
  updateAvailable: UpdateAvailableModal,
}
