// A page drawn to a JPEG picture on a white ground at the viewport's size.
import { AnnotationMode } from 'pdfjs-dist'
import { JPEG_QUALITY } from '../../viewer/geometry.js'

export async function drawPagePicture(page, viewport) {
  const canvas = await drawPageCanvas(page, viewport)
  try {
    return canvasPicture(canvas)
  } finally {
    releaseCanvas(canvas)
  }
}

// The page drawn on a canvas of the viewport's size (release it when done).
export async function drawPageCanvas(page, viewport) {
  const canvas = document.createElement('canvas')
  canvas.width = Math.max(1, Math.floor(viewport.width))
  canvas.height = Math.max(1, Math.floor(viewport.height))
  const ctx = canvas.getContext('2d')
  ctx.fillStyle = '#ffffff'
  ctx.fillRect(0, 0, canvas.width, canvas.height)
  try {
    await page.render({ canvasContext: ctx, viewport, annotationMode: AnnotationMode.ENABLE_STORAGE }).promise
    return canvas
  } catch (err) {
    releaseCanvas(canvas)
    throw err
  }
}

export const canvasPicture = (canvas) => canvas.toDataURL('image/jpeg', JPEG_QUALITY)

// The pixels go now rather than when the collector runs.
export function releaseCanvas(canvas) {
  canvas.width = 0
  canvas.height = 0
}
