// The page pictures and text the comparison reads, rendered with pdf.js on
// the shared worker. Both sides of a page share A's pixels per point, so
// equal physical sizes cover equal pixels.
import { openPdf } from './pdf/pdfService.js'

const COMPARE_WIDTH = 700
const MISSING_HEIGHT = Math.round(COMPARE_WIDTH * 1.29)
const MISSING_FILL = '#f5f5f5'

function canvasOf(width, height) {
  const canvas = document.createElement('canvas')
  canvas.width = width
  canvas.height = height
  return canvas
}

/** A pdf.js document with a close that never throws. */
export async function openCompared(bytes) {
  const task = openPdf(bytes)
  const pdf = await task.promise
  return { pdf, pageCount: pdf.numPages, close: () => task.destroy().catch(() => {}) }
}

/**
 * One side of a page: its canvas (always), its picture (null when the side has
 * no such page) and its text items.
 * @param {{pdf: object, pageCount: number}|null} doc
 * @param {number} pageNumber
 * @param {number|null} pixelsPerPoint null: the page's own 700 px width
 */
export async function renderSide(doc, pageNumber, pixelsPerPoint = null) {
  if (!doc || pageNumber > doc.pageCount) {
    const canvas = canvasOf(COMPARE_WIDTH, MISSING_HEIGHT)
    const g = canvas.getContext('2d')
    g.fillStyle = MISSING_FILL
    g.fillRect(0, 0, canvas.width, canvas.height)
    return { canvas, picture: null, items: null, scale: null }
  }
  const page = await doc.pdf.getPage(pageNumber)
  const scale = pixelsPerPoint ?? COMPARE_WIDTH / page.getViewport({ scale: 1 }).width
  const viewport = page.getViewport({ scale })
  const canvas = canvasOf(Math.max(1, Math.round(viewport.width)), Math.max(1, Math.round(viewport.height)))
  const g = canvas.getContext('2d')
  g.fillStyle = '#ffffff'
  g.fillRect(0, 0, canvas.width, canvas.height)
  await page.render({ canvasContext: g, viewport }).promise
  const picture = g.getImageData(0, 0, canvas.width, canvas.height)
  const { items } = await page.getTextContent()
  return { canvas, picture, items, scale }
}
