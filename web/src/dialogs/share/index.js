// The office dialogs, by the names the sharing flow opens them with.
import SharingModal from './SharingModal.vue'
import OfficeLibraryModal from './OfficeLibraryModal.vue'
import VersionHistoryModal from './VersionHistoryModal.vue'

export const SHARE_DIALOGS = {
  sharing: SharingModal,
  officeLibrary: OfficeLibraryModal,
  versionHistory: VersionHistoryModal,
}
