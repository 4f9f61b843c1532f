// The dialogs that write the document in other forms, by the names their flows open them with.
import EncryptModal from './EncryptModal.vue'
import CompressionModal from './CompressionModal.vue'
import PdfaExportModal from './PdfaExportModal.vue'
import PrintModal from './PrintModal.vue'
import ExportModal from './ExportModal.vue'
import ExportProgressModal from './ExportProgressModal.vue'

export const OUTPUT_DIALOGS = {
  encrypt: EncryptModal,
  compress: CompressionModal,
  pdfaExport: PdfaExportModal,
  print: PrintModal,
  export: ExportModal,
  exportProgress: ExportProgressModal,
}
