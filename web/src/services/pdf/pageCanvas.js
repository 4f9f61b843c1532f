// Pages drawn into pictures with pdf.js, for burning in redactions and for
// text recognition. The canvas comes from a factory so the same steps run in
// the web view and under Node.
import { AnnotationMode } from 'pdfjs-dist'

// Page pictures are written as JPEG at this quality everywhere.
export const JPEG_QUALITY = 0.92

/**
 * @typedef {object} CanvasFactory
 * @property {(width: number, height: number) => {canvas: any, context: CanvasRenderingContext2D}} create
 * @property {(canvas: any, type: 'image/png'|'image/jpeg', quality?: number) => Promise<Uint8Array>} encode
 * @property {(canvas: any) => void} [release]
 */

function blobBytes(canvas, type, quality) {
  return new Promise((resolve, reject) => {
    canvas.toBlob(
      (blob) => {
        if (!blob) reject(new Error('The canvas gave no picture'))
        else blob.arrayBuffer().then((b) => resolve(new Uint8Array(b)), reject)
      },
      type,
      quality,
    )
  })
}

/** @type {CanvasFactory} */
export const browserCanvas = {
  create(width, height) {
    const canvas = document.createElement('canvas')
    canvas.width = width
    canvas.height = height
    return { canvas, context: canvas.getContext('2d') }
  },
  encode: blobBytes,
  // Frees the pixels at once instead of waiting for the collector.
  release(canvas) {
    canvas.width = 0
    canvas.height = 0
  },
}

// The page on a white canvas at the scale, without its annotations unless
// annotationMode says otherwise. A canvas whose drawing fails is let go.
export async function drawPage(page, { scale, rotation = 0, annotationMode = AnnotationMode.DISABLE }, factory = browserCanvas) {
  const viewport = page.getViewport({ scale, rotation })
  const width = Math.max(1, Math.floor(viewport.width))
  const height = Math.max(1, Math.floor(viewport.height))
  const { canvas, context } = factory.create(width, height)
  context.fillStyle = '#ffffff'
  context.fillRect(0, 0, width, height)
  try {
    await page.render({ canvasContext: context, viewport, annotationMode }).promise
  } catch (err) {
    releaseCanvas(factory, canvas)
    throw err
  }
  return { canvas, context, width, height, viewport }
}

export function releaseCanvas(factory, canvas) {
  try {
    factory.release?.(canvas)
  } catch {
    // Nothing is lost when a canvas cannot be freed early.
  }
}
