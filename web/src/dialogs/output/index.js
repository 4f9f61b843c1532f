// The dialogs that write the document in other forms, by the names their flows open them with.
import EncryptModal from './EncryptModal.vue'

export const OUTPUT_DIALOGS = {
  encrypt: EncryptModal,
}
