// A page drawn to a JPEG picture on a white ground at the viewport's size.
import { AnnotationMode } from 'pdfjs-dist'
import { JPEG_QUALITY } from '../../viewer/geometry.js'

export async function drawPagePicture(page, viewport) {
  const canvas = document.createElement('canvas')
  canvas.width = Math.max(1, Math.floor(viewport.width))
  canvas.height = Math.max(1, Math.floor(viewport.height))
  const ctx = canvas.getContext('2d')
  ctx.fillStyle = '#ffffff'
  ctx.fillRect(0, 0, canvas.width, canvas.height)
  try {
    await page.render({ canvasContext: ctx, viewport, annotationMode: AnnotationMode.ENABLE_STORAGE }).promise
    return canvas.toDataURL('image/jpeg', JPEG_QUALITY)
  } finally {
    // The pixels go now rather than when the collector runs.
    canvas.width = 0
    canvas.height = 0
  }
}
