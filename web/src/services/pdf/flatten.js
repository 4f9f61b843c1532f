// Flattened copies of a document for Save Flattened, printing and page
// pictures: the editor's marks and the filled form become page content, so
// nothing is left to edit. The marks are written as standard annotations with
// their own appearance first (the same drawing the saved file carries), then
// those appearances are drawn into the page. When that fails, each page is
// photographed with its marks instead.
import { AnnotationMode } from 'pdfjs-dist'
import { degrees, grayscale, rgb, PDFArray, PDFDict, PDFDocument, PDFName, PDFNumber, PDFRef, PDFStream } from 'pdf-lib'
import { loadPdfDocument } from './pdfLoader.js'
import { inPlace } from './savePdf.js'
import { applyFormValues } from './formFields.js'
import { flattenForm } from './redaction.js'
import { NM_PREFIX, removeWrittenAnnotations, upright, writeStandardAnnotations } from './standardAnnotations.js'
import { frameOfPage } from './pageBoxes.js'
import { rectToUser } from '../pageFrame.js'
import { openPdf } from './pdfService.js'
import { JPEG_QUALITY, browserCanvas, releaseCanvas } from './pageCanvas.js'
import { note } from '../diagnostics.js'
import { base64ToUint8Array, uint8ArrayToBase64 } from '../bytes.js'
import { copyPagesShared } from './pageCopy.js'

const RASTER_DPI = 300
// Marks that are notes about the page, not part of it.
const NOT_DRAWN = new Set(['Text', 'Popup', 'Link'])

const turn = (r) => (((Number(r) || 0) % 360) + 360) % 360
const hasFormValues = (records) => (records ?? []).some((p) => p.formFields?.length)

/**
 * The document opened for printing: marks of earlier saves removed, the form
 * filled from the page records and flattened. Answers the unsaved document.
 */
export async function preparePrint(bytes, records) {
  const doc = await loadPdfDocument(bytes, { ignoreEncryption: true, updateMetadata: false })
  removeWrittenAnnotations(doc)
  if (!hasFormValues(records)) return doc
  try {
    // The copy shows the form as the viewer does.
    await applyFormValues(doc, records, { shown: true })
    try {
      await flattenForm(doc)
    } catch (err) {
      console.error('Could not flatten the form for printing:', err)
    }
    try {
      sweepWidgets(doc)
    } catch (err) {
      console.error('Could not sweep flattened form widgets:', err)
    }
  } catch (err) {
    console.error('Could not apply form values before printing:', err)
  }
  return doc
}

function sweepWidgets(doc) {
  for (const page of doc.getPages()) {
    const annots = page.node.Annots()
    if (!(annots instanceof PDFArray)) continue
    for (let i = annots.size() - 1; i >= 0; i--) {
      const entry = annots.get(i)
      const dict = entry instanceof PDFRef ? doc.context.lookup(entry) : entry
      if (!(dict instanceof PDFDict) || dict.get(PDFName.of('Subtype')) === PDFName.of('Widget')) annots.remove(i)
    }
  }
}

async function inRecordOrder(doc, records) {
  if (inPlace(doc, records)) return doc
  const count = doc.getPageCount()
  if (records.some((p) => !Number.isInteger(p.originalPageIndex) || p.originalPageIndex < 0 || p.originalPageIndex >= count)) {
    throw new Error('A page of this document is missing from its data')
  }
  const out = await PDFDocument.create({ updateMetadata: false })
  for (const page of (
    await copyPagesShared(
      out,
      doc,
      records.map((p) => p.originalPageIndex),
    )
  ).pages)
    out.addPage(page)
  return out
}

const numbers = (arr, n) => {
  const out = []
  for (let i = 0; i < n; i++) {
    const v = arr?.lookup?.(i)
    out.push(v instanceof PDFNumber ? v.asNumber() : i === 0 || i === 3 ? 1 : 0)
  }
  return out
}

// The matrix that places an appearance stream in its annotation's rectangle:
// its box under its own matrix is fitted to the rectangle.
export function appearancePlacement(rect, bbox, matrix = [1, 0, 0, 1, 0, 0]) {
  const [a, b, c, d, e, f] = matrix
  const corners = [
    [bbox[0], bbox[1]],
    [bbox[2], bbox[1]],
    [bbox[0], bbox[3]],
    [bbox[2], bbox[3]],
  ].map(([x, y]) => [a * x + c * y + e, b * x + d * y + f])
  const xs = corners.map((p) => p[0])
  const ys = corners.map((p) => p[1])
  const x0 = Math.min(...xs)
  const y0 = Math.min(...ys)
  const w = Math.max(...xs) - x0
  const h = Math.max(...ys) - y0
  const [rx0, ry0, rx1, ry1] = [Math.min(rect[0], rect[2]), Math.min(rect[1], rect[3]), Math.max(rect[0], rect[2]), Math.max(rect[1], rect[3])]
  const sx = w > 0 ? (rx1 - rx0) / w : 1
  const sy = h > 0 ? (ry1 - ry0) / h : 1
  return [sx, 0, 0, sy, rx0 - sx * x0, ry0 - sy * y0]
}

const fmt = (v) => {
  const r = Math.round(v * 10000) / 10000
  return Object.is(r, -0) ? '0' : String(r)
}

// Draws the appearances of this program's annotations into the page content and drops them.
function burnWrittenAnnotations(doc) {
  const ctx = doc.context
  for (const page of doc.getPages()) {
    const annots = page.node.Annots()
    if (!(annots instanceof PDFArray)) continue
    const ops = []
    for (let i = 0; i < annots.size(); i++) {
      const entry = annots.get(i)
      const dict = entry instanceof PDFRef ? ctx.lookup(entry) : entry
      if (!(dict instanceof PDFDict)) continue
      const nm = dict.lookup(PDFName.of('NM'))
      if (!nm?.decodeText?.().startsWith(NM_PREFIX)) continue
      const subtype = dict.get(PDFName.of('Subtype'))?.decodeText?.()
      if (NOT_DRAWN.has(subtype)) continue
      const ap = dict.lookup(PDFName.of('AP'))
      const normal = ap instanceof PDFDict ? ap.get(PDFName.of('N')) : undefined
      const stream = normal instanceof PDFRef ? ctx.lookup(normal) : normal
      if (!(stream instanceof PDFStream)) continue
      const ref = normal instanceof PDFRef ? normal : ctx.register(stream)
      const rect = numbers(dict.lookup(PDFName.of('Rect')), 4)
      const bbox = numbers(stream.dict.lookup(PDFName.of('BBox')), 4)
      const matrix = stream.dict.has(PDFName.of('Matrix')) ? numbers(stream.dict.lookup(PDFName.of('Matrix')), 6) : undefined
      const name = page.node.newXObject('Flat', ref)
      ops.push(`q ${appearancePlacement(rect, bbox, matrix).map(fmt).join(' ')} cm ${name.toString()} Do Q`)
    }
    if (!ops.length) continue
    const start = ctx.register(ctx.stream('q'))
    const end = ctx.register(ctx.flateStream(`Q\n${ops.join('\n')}`))
    if (!page.node.wrapContentStreams(start, end)) {
      page.node.set(PDFName.of('Contents'), ctx.obj([start, end]))
    }
  }
  // Only once every page is drawn: the removal sweeps all pages at once.
  removeWrittenAnnotations(doc)
  for (const page of doc.getPages()) {
    const annots = page.node.Annots()
    if (annots instanceof PDFArray && !annots.size()) page.node.delete(PDFName.of('Annots'))
  }
}

/**
 * The prepared document in record order, rotated as shown, with the marks
 * written as standard annotations. marks: page number as shown -> marks.
 * strict: a mark that cannot be written fails the whole document.
 */
async function markedDocument(bytes, records, marks, strict) {
  const doc = await inRecordOrder(await preparePrint(bytes, records), records)
  doc.getPages().forEach((page, i) => page.setRotation(degrees(turn(records[i].rotation))))
  const failed = await writeStandardAnnotations(doc, marks ?? {}, records, (i) => i)
  if (failed.length && strict) throw new Error(`${failed.length} marks could not be drawn`)
  if (failed.length) console.warn('Some marks could not be drawn:', failed)
  drawPlainMarks(doc, records, marks)
  return doc
}

// Redaction boxes and designer fields have no annotation of their own: they are drawn directly.
export function drawPlainMarks(doc, records, marks, position = (n) => records.findIndex((p) => p.pageNumber === n)) {
  const pages = doc.getPages()
  for (const [key, list] of Object.entries(marks ?? {})) {
    const page = pages[position(Number(key))]
    if (!page) continue
    const frame = frameOfPage(page)
    // A stored box as the drawing library takes it, in the page's own space.
    const place = (box) => {
      const [x0, y0, x1, y1] = rectToUser(frame, box)
      return { x: x0, y: y0, width: x1 - x0, height: y1 - y0 }
    }
    for (const mark of list ?? []) {
      const m = upright(mark)
      if (!(m.width > 0 && m.height > 0)) continue
      if (m.type === 'redaction') {
        page.drawRectangle({ ...place(m), color: rgb(0, 0, 0) })
      } else if (m.type === 'formfield') {
        const square = m.fieldType === 'checkbox' || m.fieldType === 'radio'
        const side = Math.min(m.width, m.height)
        const at = place(square ? { x: m.x, y: m.y + (m.height - side) / 2, width: side, height: side } : m)
        const look = { borderColor: grayscale(0.45), borderWidth: 1 / frame.unit }
        if (m.fieldType === 'radio') page.drawEllipse({ x: at.x + at.width / 2, y: at.y + at.height / 2, xScale: at.width / 2, yScale: at.height / 2, ...look })
        else page.drawRectangle({ ...at, ...look })
      }
    }
  }
}

async function vectorFlatten(bytes, records, marks) {
  const doc = await markedDocument(bytes, records, marks, true)
  burnWrittenAnnotations(doc)
  doc.setKeywords([])
  return doc.save()
}

// Renders a page with its annotation appearances (as printed) on a white canvas.
async function renderWithMarks(page, { scale, rotation }, factory) {
  const viewport = page.getViewport({ scale, rotation })
  const width = Math.max(1, Math.floor(viewport.width))
  const height = Math.max(1, Math.floor(viewport.height))
  const { canvas, context } = factory.create(width, height)
  context.fillStyle = '#ffffff'
  context.fillRect(0, 0, width, height)
  await page.render({ canvasContext: context, viewport, intent: 'print', annotationMode: AnnotationMode.ENABLE }).promise
  return { canvas, width, height }
}

async function rasterFlatten(bytes, records, marks, { canvas: factory = browserCanvas, onProgress } = {}) {
  let marked
  try {
    // The photograph keeps every mark that can be drawn, when one could not.
    marked = await (await markedDocument(bytes, records, marks, false)).save()
  } catch (err) {
    console.warn('Could not prepare the document for rendering; using it as is:', err)
    marked = await (await inRecordOrder(await loadPdfDocument(bytes, { ignoreEncryption: true, updateMetadata: false }), records)).save()
  }
  const out = await PDFDocument.create({ updateMetadata: false })
  const scale = RASTER_DPI / 72
  const task = openPdf(marked)
  try {
    const pdf = await task.promise
    for (let i = 0; i < pdf.numPages; i++) {
      const page = await pdf.getPage(i + 1)
      // The page is photographed as shown: a turned page becomes an upright picture of it.
      const { canvas, width, height } = await renderWithMarks(page, { scale, rotation: page.rotate }, factory)
      page.cleanup()
      let jpeg
      try {
        jpeg = await factory.encode(canvas, 'image/jpeg', JPEG_QUALITY)
      } finally {
        releaseCanvas(factory, canvas)
      }
      let image
      try {
        image = await out.embedJpg(jpeg)
      } catch (err) {
        console.warn('Failed to parse rendered page image', err)
        continue
      }
      const w = width / scale
      const h = height / scale
      out.addPage([w, h]).drawImage(image, { x: 0, y: 0, width: w, height: h })
      onProgress?.(i + 1, pdf.numPages)
    }
  } finally {
    await task.destroy().catch(() => {})
  }
  out.setKeywords([])
  return out.save()
}

/**
 * @param {Uint8Array} bytes the document's data
 * @param {import('../documentRecord.js').PageRecord[]} records the pages to keep, in order
 * @param {Record<number, object[]>} marks page number as shown -> marks
 * @param {{asImage?: boolean, canvas?: import('./pageCanvas.js').CanvasFactory, onProgress?: (done: number, total: number) => void}} [options]
 */
export async function saveFlattenedPDF(bytes, records, marks, options = {}) {
  if (!options.asImage) {
    try {
      return await vectorFlatten(bytes, records, marks)
    } catch (err) {
      console.warn('Could not flatten as vector; photographing each page instead:', err)
      note('flatten', `vector failed, rasterising: ${err?.message ?? err}`)
    }
  }
  return rasterFlatten(bytes, records, marks, options)
}

/** A page with the renderer at the scale; rotation 0 is the page unrotated. */
async function renderPageToCanvas(bytes, pageNumber, scale, rotation = 0, factory = browserCanvas) {
  const task = openPdf(bytes)
  try {
    const page = await (await task.promise).getPage(pageNumber)
    const { canvas } = await renderWithMarks(page, { scale, rotation }, factory)
    page.cleanup()
    return canvas
  } finally {
    await task.destroy().catch(() => {})
  }
}

/**
 * One page as a picture with its marks drawn in, as a data URL.
 * pageNumber: one-based index of the page in the bytes; marks: that page's marks;
 * records: page records whose form values are applied.
 */
export async function exportPageToImage(bytes, pageNumber, format = 'png', dpi = 150, marks = [], records = [], factory = browserCanvas) {
  let prepared = bytes
  try {
    const doc = await preparePrint(bytes, records)
    if (marks.length) {
      const failed = await writeStandardAnnotations(doc, { [pageNumber]: marks }, [{ pageNumber, rotation: 0 }], () => pageNumber - 1)
      if (failed.length) console.warn('Some marks could not be drawn into the picture:', failed)
      drawPlainMarks(doc, [], { [pageNumber]: marks }, () => pageNumber - 1)
    }
    prepared = await doc.save()
  } catch (err) {
    console.warn('Could not prepare the document for export; using it as is:', err)
  }
  const canvas = await renderPageToCanvas(prepared, pageNumber, dpi / 72, 0, factory)
  const jpeg = format === 'jpg' || format === 'jpeg'
  try {
    const type = jpeg ? 'image/jpeg' : 'image/png'
    const data = await factory.encode(canvas, type, jpeg ? 0.9 : undefined)
    return `data:${type};base64,${uint8ArrayToBase64(data)}`
  } finally {
    releaseCanvas(factory, canvas)
  }
}

/** The bytes of a data URL's base64 part. */
export const dataUrlBytes = (url) => base64ToUint8Array(String(url).slice(String(url).indexOf(',') + 1))
