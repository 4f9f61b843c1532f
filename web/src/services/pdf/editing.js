// What the main bundle uses of the PDF writing library and the modules built
// on it, loaded together through editingLoader.js.
export { ParseSpeeds } from 'pdf-lib'
export { loadPdfDocument } from './pdfLoader.js'
export { readOutline } from './outline.js'
export { findWrittenAnnotations, rebuildMissing, rememberWrittenIds, writtenIdsByPage, writtenIdsOf } from './writtenAnnotations.js'
export { nothingUnwritten, savedBytesReport } from './savePdf.js'
export {
  addPagesToDocument, createBlankPDF, cropPDFPages, extractPages, imageToPDF, insertBlankPage, mergeFiles, splitPDF,
} from './pageAssembly.js'
export { buildImagesPdf } from './imagesToPdf.js'
export { applyRedactions, dropRedactedMarks } from './redaction.js'
export { dataUrlBytes, exportPageToImage, saveFlattenedPDF } from './flatten.js'
export { addOCRTextLayer, renderPageForOCR } from './ocrLayer.js'
export { applyBatesNumbers, applyHeaderFooter } from './pageNumbering.js'
export { extractPDFMetadata, updatePDFMetadata } from './docInfo.js'
export { listFillableTextFields } from './formFields.js'
export { rawDates } from '../../dialogs/settings/metadataDates.js'
export { signPdf } from '../signing/sign.js'
export { validateSignatures } from '../signing/validate.js'
export { applyAccessibilityFixes } from '../accessibility.js'
