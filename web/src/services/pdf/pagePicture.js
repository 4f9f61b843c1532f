// A page drawn on a white ground at the viewport's size, with the
// annotations pdf.js draws from the document's storage.
import { AnnotationMode } from 'pdfjs-dist'
import { JPEG_QUALITY, browserCanvas, drawPage, releaseCanvas } from './pageCanvas.js'

export async function drawPagePicture(page, viewport) {
  const canvas = await drawPageCanvas(page, viewport)
  try {
    return canvasPicture(canvas)
  } finally {
    releaseCanvas(browserCanvas, canvas)
  }
}

// The page drawn on a canvas of the viewport's size (release it when done).
export async function drawPageCanvas(page, viewport) {
  const { canvas } = await drawPage(page, { scale: viewport.scale, rotation: viewport.rotation, annotationMode: AnnotationMode.ENABLE_STORAGE }, browserCanvas)
  return canvas
}

export const canvasPicture = (canvas) => canvas.toDataURL('image/jpeg', JPEG_QUALITY)
