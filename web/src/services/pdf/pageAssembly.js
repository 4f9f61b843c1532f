// Operations that build new document bytes from the pages of documents:
// merging, inserting, splitting, extracting, cropping, pictures to pages and
// blank documents. Each works on bytes and answers bytes; a failing item
// rejects the whole operation, so nothing partial ever comes back.
import { PDFDocument } from 'pdf-lib'
import './pdfLibStreams.js'
import { registerCopiedFields } from './formFields.js'
import { copyPagesShared } from './pageCopy.js'
import { readOutlineObjects, writeOutline } from './outline.js'
import { cropPage, shiftStoredMarks } from './cropGeometry.js'
import { browserCanvas, releaseCanvas } from './pageCanvas.js'
import { pageListItems } from '../export/pageRanges.js'
import { decodeTiff, isTiff } from './tiff.js'
import { toBytes } from '../bytes.js'
import { measured } from '../timings.js'
import { rememberFreshlyWritten } from './freshlyWritten.js'
import { rememberWrittenIds } from './writtenAnnotations.js'

const IMAGE_MAX_SIDE = 2000
const IMAGE_QUALITY = 0.85
const IMAGE_PAGE_MAX = 1440

export const isPng = (b) => b?.length > 1 && b[0] === 137 && b[1] === 80
export const isJpeg = (b) => b?.length > 1 && b[0] === 255 && b[1] === 216

// A file that does not load names itself: the person sees which one to fix.
async function loadSource(bytes, name) {
  try {
    return await PDFDocument.load(bytes, { updateMetadata: false })
  } catch (err) {
    if (err?.name === 'EncryptedPDFError' || /encrypted/i.test(String(err?.message))) {
      const e = new Error(`${name} is protected with a password; open it, save it without protection and add it again`)
      e.code = 'ENCRYPTED'
      e.fileName = name
      throw e
    }
    throw new Error(`${name} could not be read as a PDF (${err?.message ?? err})`, { cause: err })
  }
}

// Fits (w, h) into a square of `side`, sides rounded; smaller sizes stay.
function fitWithin(width, height, side) {
  const s = Math.min(1, side / Math.max(width, height))
  return { width: Math.max(1, Math.round(width * s)), height: Math.max(1, Math.round(height * s)), scale: s }
}

// The web view decodes the picture; createImageBitmap can shrink while
// decoding, so a huge picture never sits in memory at full size.
export const browserPictures = {
  async decode(bytes, fit) {
    const blob = new Blob([bytes])
    const probe = await createImageBitmap(blob)
    const { width, height } = probe
    const size = fitWithin(width, height, fit)
    if (size.scale === 1) return { image: probe, width, height, size }
    probe.close?.()
    const image = await createImageBitmap(blob, { resizeWidth: size.width, resizeHeight: size.height, resizeQuality: 'high' })
    return { image, width, height, size }
  },
  canvas: browserCanvas,
}

/**
 * A picture decoded and fitted within `side`: {image, width, height, size, close()}.
 * TIFF is decoded here, every other kind by `pictures` (the web view).
 */
export async function decodePicture(bytes, side, pictures = browserPictures) {
  if (isTiff(bytes)) {
    const t = await decodeTiff(bytes, pictures.canvas)
    return { ...t, size: fitWithin(t.width, t.height, side) }
  }
  const decoded = await pictures.decode(bytes, side)
  return { ...decoded, close: () => decoded.image.close?.() }
}

// New documents name this program as their maker, not the PDF library.
export async function newDocument() {
  const doc = await PDFDocument.create()
  doc.setCreator('Brevane')
  doc.setProducer('Brevane')
  return doc
}

function opaque(context, width, height) {
  const data = context.getImageData(0, 0, width, height).data
  for (let i = 3; i < data.length; i += 4) if (data[i] < 255) return false
  return true
}

/**
 * One picture as a one-page PDF: re-encoded to at most 2000 px a side (PNG
 * kept only when it has transparency), the page its size in points, at most
 * 1440 pt a side.
 */
export async function imageToPDF(bytes, _name, pictures = browserPictures) {
  const png = isPng(bytes)
  const jpeg = isJpeg(bytes)
  let decoded
  try {
    decoded = await decodePicture(bytes, IMAGE_MAX_SIDE, pictures)
  } catch (err) {
    if (isTiff(bytes)) throw err
    throw new Error(png || jpeg ? 'Failed to load image for compression' : 'Failed to load image', { cause: err })
  }
  const { width, height } = decoded.size
  const { canvas, context } = pictures.canvas.create(width, height)
  let encoded
  let asPng
  try {
    context.drawImage(decoded.image, 0, 0, width, height)
    asPng = png && !opaque(context, width, height)
    encoded = await pictures.canvas.encode(canvas, asPng ? 'image/png' : 'image/jpeg', IMAGE_QUALITY)
  } catch {
    throw new Error(png || jpeg ? 'Failed to compress image' : 'Failed to convert image to JPEG')
  } finally {
    decoded.close()
    releaseCanvas(pictures.canvas, canvas)
  }
  const doc = await newDocument()
  const embedded = asPng ? await doc.embedPng(encoded) : await doc.embedJpg(encoded)
  const scale = Math.min(1, IMAGE_PAGE_MAX / Math.max(width, height))
  const w = width * scale
  const h = height * scale
  doc.addPage([w, h]).drawImage(embedded, { x: 0, y: 0, width: w, height: h })
  return doc.save()
}

const BUILT_IN = new Set(['txt', 'md', 'markdown'])
export const extensionOf = (name) => {
  const text = String(name ?? '')
  const dot = text.lastIndexOf('.')
  return dot < 0 ? '' : text.slice(dot + 1).toLowerCase()
}

/** Whether the answer of "check_document_converter" ({available, converter}) offers a converter. */
export const converterAvailable = (answer) => answer === true || answer?.available === true

/**
 * Office and text documents to PDF. convert: {check(), convert(bytes, name),
 * builtIn?(bytes, name, ext), handles?(ext)}; without the built-in converter
 * text and Markdown are refused with a plain reason.
 */
export async function convertDocument(bytes, name, convert) {
  const ext = extensionOf(name)
  if (BUILT_IN.has(ext)) {
    if (convert?.builtIn) return convert.builtIn(bytes, name, ext)
    throw new Error(`Converting .${ext} files is not available in this version`)
  }
  let failure = null
  try {
    if (converterAvailable(await convert?.check?.())) return await convert.convert(bytes, name)
  } catch (err) {
    failure = err
  }
  if (convert?.builtIn && convert.handles?.(ext)) return convert.builtIn(bytes, name, ext)
  if (failure) throw failure
  throw new Error(`No converter available for .${ext} files. Install Microsoft Office (Windows) or LibreOffice to convert this file type.`)
}

async function itemBytes(item, deps) {
  if (item.type === 'image') return imageToPDF(item.data, item.name, deps?.pictures)
  if (item.type === 'document') return convertDocument(item.data, item.name, deps?.convert)
  return item.data
}

async function copyAll(target, item, deps) {
  const source = await loadSource(await itemBytes(item, deps), item.name)
  return { source, pages: (await copyPagesShared(target, source, source.getPageIndices())).pages }
}

const shifted = (nodes, by) =>
  nodes.map((n) => ({ ...n, pageNumber: n.pageNumber === null ? null : n.pageNumber + by, children: shifted(n.children ?? [], by) }))

/**
 * The merged outline: each file's bookmarks under one bookmark named by its
 * file name at its first page. One file keeps its own outline as it is; when
 * no file has bookmarks, there is no outline.
 * @param {{name: string, offset: number, outline: object[]}[]} parts
 */
function mergedOutline(parts) {
  if (!parts.some((p) => p.outline.length)) return []
  if (parts.length === 1) return shifted(parts[0].outline, parts[0].offset)
  return parts.map((p) => ({ title: String(p.name ?? ''), pageNumber: p.offset + 1, children: shifted(p.outline, p.offset), expanded: true }))
}

// A PDF date as the writing library writes one.
const pdfNow = (d = new Date()) => `D:${d.toISOString().replace(/[-:T]/g, '').slice(0, 14)}Z`

/**
 * Items {name, data, type} joined into one new document, in order. With
 * deps.native (a command call), the pages go through the native writer, which
 * passes them through as they are and tells what loading the result would
 * read again; files with forms or bookmarks, and any the native side refuses,
 * are merged here.
 */
export async function mergeFiles(items, deps = {}) {
  if (!items?.length) throw new Error('No files to merge')
  if (deps.native) {
    const pdfs = []
    for (const item of items) pdfs.push({ name: item.name, type: 'pdf', data: await itemBytes(item, deps) })
    try {
      const documents = pdfs.map((p) => toBytes(p.data))
      const { data, written, pages } = await measured('merge/native', () => deps.native('merge_pdf_documents', { documents, now: pdfNow() }))
      if (!(data instanceof Uint8Array) || !Array.isArray(written)) throw new Error('The merged document did not come back')
      // Its pages' sizes and the marks earlier saves wrote into them, as the writer tells
      // them: loading it reads neither every page nor, without such marks, the whole file;
      // it holds nothing but its pages.
      rememberWrittenIds(data, new Map(written))
      const shapes = Array.isArray(pages) ? pages.map(([width, height, rotation]) => ({ width, height, rotation })) : null
      rememberFreshlyWritten(data, shapes, { marksToRead: written.length > 0, pagesOnly: true })
      return data
    } catch (err) {
      console.warn('Merging in the page:', err)
    }
    return mergeFiles(pdfs, { ...deps, native: null })
  }
  const doc = await newDocument()
  const parts = []
  for (const item of items) {
    const offset = doc.getPageCount()
    const { source, pages } = await copyAll(doc, item, deps)
    for (const page of pages) doc.addPage(page)
    registerCopiedFields(doc, pages)
    let outline = []
    try {
      outline = readOutlineObjects(source)
    } catch (err) {
      console.error(`Could not read the bookmarks of ${item.name}:`, err)
    }
    if (pages.length) parts.push({ name: item.name, offset, outline })
  }
  writeOutline(doc, mergedOutline(parts))
  return doc.save()
}

/** The items' pages inserted before the 0-based index (clamped; absent: at the end). */
export async function addPagesToDocument(bytes, items, insertAt, deps = {}) {
  const doc = await loadSource(bytes, 'the document')
  let at = insertAt == null ? doc.getPageCount() : Math.max(0, Math.min(Math.trunc(insertAt) || 0, doc.getPageCount()))
  for (const item of items) {
    const { pages } = await copyAll(doc, item, deps)
    for (const page of pages) doc.insertPage(at++, page)
    registerCopiedFields(doc, pages)
  }
  return doc.save()
}

// Ranges {start, end} that do not fit the document are refused before anything is made.
export function checkRanges(ranges, pageCount) {
  if (!ranges?.length) throw new RangeError('No pages chosen')
  for (const { start, end } of ranges) {
    if (!Number.isInteger(start) || !Number.isInteger(end) || start < 1 || end < start) throw new RangeError(`${start}-${end} is not a page range`)
    if (end > pageCount) throw new RangeError(`Page ${end} is beyond the last page (${pageCount})`)
  }
}

async function pagesInto(source, indexes) {
  const doc = await newDocument()
  for (const page of (await copyPagesShared(doc, source, indexes)).pages) doc.addPage(page)
  registerCopiedFields(doc)
  return doc.save()
}

/** One new document per range, in the ranges' order. */
export async function splitPDF(bytes, ranges) {
  const source = await loadSource(bytes, 'the document')
  checkRanges(ranges, source.getPageCount())
  const out = []
  for (const { start, end } of ranges)
    out.push(
      await pagesInto(
        source,
        Array.from({ length: end - start + 1 }, (_, i) => start - 1 + i),
      ),
    )
  return out
}

/** The given 1-based pages, in the given order, as one new document. */
export async function extractPages(bytes, pageNumbers) {
  const source = await loadSource(bytes, 'the document')
  const count = source.getPageCount()
  const bad = pageNumbers.find((n) => !Number.isInteger(n) || n < 1 || n > count)
  if (!pageNumbers.length) throw new RangeError('No pages chosen')
  if (bad !== undefined) throw new RangeError(`Page ${bad} is beyond the last page (${count})`)
  return pagesInto(
    source,
    pageNumbers.map((n) => n - 1),
  )
}

/**
 * The extract field: comma-separated pages and ranges "a-b", in the order
 * typed; words and pages outside 1..pageCount are dropped.
 */
export function parsePageList(text, pageCount) {
  const out = []
  // Walked inside the document only: "1-99999999999" must not count to the end.
  for (const [a, b] of pageListItems(text)) {
    if (a <= b) for (let n = Math.max(1, a); n <= Math.min(b, pageCount); n++) out.push(n)
    else for (let n = Math.min(a, pageCount); n >= Math.max(b, 1); n--) out.push(n)
  }
  return out
}

/** Split every N pages: [1, N], [N+1, 2N], ... the last ending at the last page. */
export function everyNRanges(pageCount, n) {
  const size = Math.max(1, Math.min(Math.trunc(n) || 1, pageCount))
  const out = []
  for (let start = 1; start <= pageCount; start += size) out.push({ start, end: Math.min(pageCount, start + size - 1) })
  return out
}

export const PAGE_SIZES = {
  letter: [612, 792],
  legal: [612, 1008],
  a4: [595.28, 841.89],
  a5: [419.53, 595.28],
  tabloid: [792, 1224],
}

/** The new-document request: size by key and orientation, pages clamped to 1..100. */
export function newDocumentRequest(sizeKey, orientation, pages) {
  const [w, h] = PAGE_SIZES[sizeKey] ?? PAGE_SIZES.letter
  const n = Math.trunc(Number(pages))
  const pageCount = Number.isFinite(n) ? Math.max(1, Math.min(100, n)) : 1
  return orientation === 'landscape' ? { width: h, height: w, pageCount } : { width: w, height: h, pageCount }
}

export async function createBlankPDF({ width, height, pageCount }) {
  const doc = await newDocument()
  for (let i = 0; i < pageCount; i++) doc.addPage([width, height])
  return doc.save()
}

/** One empty page with the size of the last page, before the 0-based index. */
export async function insertBlankPage(bytes, index) {
  const doc = await loadSource(bytes, 'the document')
  const count = doc.getPageCount()
  const last = count ? doc.getPage(count - 1).getSize() : { width: 612, height: 792 }
  doc.insertPage(Math.max(0, Math.min(index, count)), [last.width, last.height])
  return doc.save()
}

// Crop margins are {left, top, right, bottom} in page units of the page as
// shown, taken from its visible box: a page cropped before is cropped further,
// never widened; its stored marks stay where they were on it.
export async function cropPDFPages(bytes, pageNumbers, margins) {
  const doc = await PDFDocument.load(bytes, { updateMetadata: false })
  const pages = doc.getPages()
  const m = {
    left: Math.max(0, Number(margins?.left) || 0),
    top: Math.max(0, Number(margins?.top) || 0),
    right: Math.max(0, Number(margins?.right) || 0),
    bottom: Math.max(0, Number(margins?.bottom) || 0),
  }
  const shifts = new Map()
  for (const n of new Set(pageNumbers)) {
    const page = pages[n - 1]
    if (page) shifts.set(n, cropPage(page, m, n))
  }
  shiftStoredMarks(doc, shifts)
  return doc.save()
}
