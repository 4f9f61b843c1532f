// The document tools' dialogs, by the names their flows open them with.
import OCRModal from './OCRModal.vue'
import BatesModal from './BatesModal.vue'
import HeaderFooterModal from './HeaderFooterModal.vue'
import DigitalSignatureModal from './DigitalSignatureModal.vue'

export const TOOL_DIALOGS = {
  ocr: OCRModal,
  bates: BatesModal,
  headerFooter: HeaderFooterModal,
  digitalSignature: DigitalSignatureModal,
}
