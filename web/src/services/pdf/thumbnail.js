// A page's thumbnail as the view shows the page. The page is drawn with the
// annotations pdf.js draws from the document's storage (where the view has
// hidden the editor's own written ones, which its model draws); the editor's
// marks of the page are then drawn over it from a sheet of their own, the way
// a saved file carries them. The document itself is neither read nor written
// for the marks.
import { AnnotationMode } from 'pdfjs-dist'
import { browserCanvas, drawPage, releaseCanvas } from './pageCanvas.js'
import { loadEditing } from './editingLoader.js'
import { openPdf } from './pdfService.js'

// Pictures of marks are drawn at up to twice the thumbnail's pixels.
const OVERSAMPLE = 2

/**
 * @param {object} page the pdf.js page
 * @param {{scale: number, rotation?: number, marks?: object[]}} options
 * @param {{factory?: import('./pageCanvas.js').CanvasFactory, shrink?: typeof shrinkPicture}} [tools]
 * @returns {Promise<{canvas: any, context: CanvasRenderingContext2D, width: number, height: number}>}
 */
export async function drawThumbnail(page, { scale, rotation = 0, marks = [] }, { factory = browserCanvas, shrink = shrinkPicture } = {}) {
  const drawn = await drawPage(page, { scale, rotation, annotationMode: AnnotationMode.ENABLE_STORAGE }, factory)
  if (!marks.length) return drawn
  try {
    await drawMarks(drawn.context, page, { scale, rotation, marks }, shrink)
  } catch (err) {
    // The page without its marks is still the page.
    console.error('Could not draw the marks of a thumbnail:', err)
  }
  return drawn
}

async function drawMarks(context, page, { scale, rotation, marks }, shrink) {
  const { markSheet } = await loadEditing()
  const unit = page.userUnit || 1
  // A picture of a mark is carried at the thumbnail's size, not its own: a
  // camera photo is not decoded and written again for a picture 100 pixels wide.
  const small = await Promise.all(
    marks.map(async (m) => {
      if (typeof m.imageData !== 'string' || !m.imageData.startsWith('data:image/')) return m
      const px = (v) => Math.max(1, Math.ceil(Math.abs(Number(v) || 0) * scale * unit * OVERSAMPLE))
      return { ...m, imageData: await shrink(m.imageData, px(m.width), px(m.height)) }
    }),
  )
  const bytes = await markSheet({ view: page.view, userUnit: unit, rotation }, small)
  const task = openPdf(bytes)
  try {
    const sheet = await (await task.promise).getPage(1)
    const viewport = sheet.getViewport({ scale, rotation })
    // Drawn over the page: the sheet's ground is left clear.
    await sheet.render({ canvasContext: context, viewport, annotationMode: AnnotationMode.ENABLE, background: 'rgba(0, 0, 0, 0)' }).promise
  } finally {
    await task.destroy().catch(() => {})
  }
}

// Small copies of mark pictures by their data, one size each, the latest kept.
const PICTURES_KEPT = 32
const small = new Map()

/** A picture as a PNG of at most width x height pixels; one already small enough is kept as it is. */
export function shrinkPicture(dataUrl, width, height) {
  const key = `${width}x${height}`
  const known = small.get(dataUrl)
  if (known?.key === key) return known.picture
  const picture = shrunk(dataUrl, width, height).catch(() => dataUrl)
  small.delete(dataUrl)
  small.set(dataUrl, { key, picture })
  for (const old of small.keys()) {
    if (small.size <= PICTURES_KEPT) break
    small.delete(old)
  }
  return picture
}

async function shrunk(dataUrl, width, height) {
  const img = new Image()
  img.src = dataUrl
  await img.decode()
  if (img.naturalWidth <= width && img.naturalHeight <= height && /^data:image\/(png|jpe?g);/i.test(dataUrl)) return dataUrl
  const { canvas, context } = browserCanvas.create(Math.min(width, img.naturalWidth) || 1, Math.min(height, img.naturalHeight) || 1)
  try {
    context.drawImage(img, 0, 0, canvas.width, canvas.height)
    return canvas.toDataURL('image/png')
  } finally {
    releaseCanvas(browserCanvas, canvas)
  }
}
