// The dialogs that write the document in other forms, by the names their flows open them with.
import EncryptModal from './EncryptModal.vue'
import CompressionModal from './CompressionModal.vue'
import PdfaExportModal from './PdfaExportModal.vue'

export const OUTPUT_DIALOGS = {
  encrypt: EncryptModal,
  compress: CompressionModal,
  pdfaExport: PdfaExportModal,
}
