// Finding what to redact and burning redaction marks in. A page with marks is
// replaced by a 300 dpi picture of itself with the marked areas painted black,
// so no text, vector or hidden content of it survives; every stored mark,
// field and bookmark that lies under a redaction goes too, and nothing else.
import { PDFArray, PDFDict, PDFName, PDFRef } from 'pdf-lib'
import { findMatches } from '../patternFinder.js'
import { seenRuns } from '../seenText.js'
import { buildTextIndex, hasText, matchRects, pageRuns } from './textExtraction.js'
import { pageTexts } from './pageTexts.js'
import { JPEG_QUALITY, browserCanvas, drawPage, releaseCanvas } from './pageCanvas.js'
import { handOverCanvas, handedOverJpeg } from './pagePicture.js'
import { loadPdfDocument } from './pdfLoader.js'
import { openPdf, pagesReadBehind } from './pdfService.js'
import { MARKER } from './annotationModel.js'
import { removeImageAttachments, utf16Hex } from './storedModel.js'
import { dropUnreachable } from './objectGc.js'
import { coveredTexts, dropRedactedBookmarks, dropRedactedFields } from './redactionKeep.js'
import { fieldFont } from './fonts.js'
import { rememberWrittenIds, writtenIdsKnown } from './writtenAnnotations.js'
import { freshlyWritten, rememberFreshlyWritten } from './freshlyWritten.js'
import { blankHiddenWidgets } from './fieldAppearance.js'
import { writesFormValues } from './formFields.js'
import { isOutlineAsRead } from './fileOutline.js'
import { measured } from '../timings.js'

/**
 * @typedef {import('../patternFinder.js').FindOptions} FindOptions
 * @typedef {import('./textExtraction.js').Box} Box
 * @typedef {{pageIndex: number, kind: string, text: string, rects: Box[]}} RedactionHit
 * @typedef {Record<number, {x: number, y: number, width: number, height: number}[]>} MarksByPage page number -> marks
 */

const REDACTION_DPI = 300
// Painted boxes are grown by this much on every side.
const REDACTION_MARGIN = 1

/**
 * marksOf: the marks laid on a page (by its index in the bytes); given, the
 * page's text is searched as it is seen with them (see seenText.js).
 * @returns {Promise<{hits: RedactionHit[], pagesWithoutText: number[]}>}
 */
export async function findRedactionTargets(bytes, options, marksOf = null) {
  const hits = []
  const pagesWithoutText = []
  // The text already read for this document's bytes is read from there.
  for (const read of await pageTexts(bytes).all()) {
    const { pageIndex, viewport } = read
    const runs = marksOf ? seenRuns(read.runs, marksOf(pageIndex), { blankCovered: true }) : read.runs
    if (!hasText(runs)) {
      pagesWithoutText.push(pageIndex)
      continue
    }
    const index = buildTextIndex(runs)
    for (const m of findMatches(index.text, options)) {
      const rects = matchRects(index, runs, viewport, m.start, m.end)
      if (rects.length) hits.push({ pageIndex, kind: m.kind, text: m.text, rects })
    }
  }
  return { hits, pagesWithoutText }
}

const uuid = () => globalThis.crypto.randomUUID()

// One mark per box, all made at the same moment.
function redactionMarks(hits, now = new Date()) {
  /** @type {MarksByPage} */
  const marks = {}
  for (const hit of hits) {
    for (const r of hit.rects) {
      ;(marks[hit.pageIndex + 1] ??= []).push({
        id: uuid(),
        type: 'redaction',
        pageNumber: hit.pageIndex + 1,
        x: r.x,
        y: r.y,
        width: r.width,
        height: r.height,
        color: '#000000',
        opacity: 1,
        createdAt: now,
        updatedAt: now,
      })
    }
  }
  return marks
}

export async function redactDocument(bytes, options, deps = {}) {
  const { hits, pagesWithoutText } = await findRedactionTargets(bytes, options)
  if (!hits.length) return { bytes, found: 0, pagesWithoutText }
  return { bytes: await applyRedactions(bytes, redactionMarks(hits), deps), found: hits.length, pagesWithoutText }
}

// --- The bytes a burn-in starts from ---------------------------------------

const turn = (r) => (((r ?? 0) % 360) + 360) % 360

// The turns of the pages of these bytes as they were read, when known without reading them again.
async function turnsAsRead(bytes) {
  const fresh = freshlyWritten(bytes)?.pages
  if (fresh) return fresh.map((p) => turn(p.rotation))
  const behind = await (pagesReadBehind(bytes) ?? Promise.resolve(null))
  return behind?.shapes?.map((s) => turn(s.rotation)) ?? null
}

const holdsStoredModel = (info) => typeof info?.Keywords === 'string' && info.Keywords.startsWith(`${MARKER}:`)

/**
 * True when saving the record would write nothing its bytes do not already
 * hold: its pages are the bytes' own, in order and as turned there, no form
 * value, designer field or outline edit waits, it has no marks, and the bytes
 * hold no marks an earlier save wrote into the pages. A burn-in may then
 * start from the bytes instead of a save of the whole document, once it has
 * found no stored model of marks in them either (applyRedactions' asSaved).
 * Any doubt answers false.
 * @param {{data: Uint8Array, pages: object[], outline?: object, pagesPending?: boolean}} doc
 */
export async function savesAsHeld(doc) {
  const { data, pages, outline } = doc
  if (!(data instanceof Uint8Array) || doc.pagesPending || !Array.isArray(pages)) return false
  if (outline && !isOutlineAsRead(outline)) return false
  if (writesFormValues(pages)) return false
  if (pages.some((p, i) => p.originalPageIndex !== i || p.annotations?.length || p.designerFields?.length)) return false
  if (writtenIdsKnown(data)?.size !== 0) return false
  const turns = await turnsAsRead(data)
  return turns?.length === pages.length && pages.every((p, i) => turn(p.rotation) === turns[i])
}

// --- The overlap rule ---------------------------------------------------

const finite = (...v) => v.every(Number.isFinite)

// A mark's extent: its box, normalised, together with its points (freehand, arrows).
function markExtent(mark) {
  const x = Number(mark?.x)
  const y = Number(mark?.y)
  const w = Number(mark?.width ?? 0)
  const h = Number(mark?.height ?? 0)
  if (!finite(x, y, w, h)) return null
  let x0 = Math.min(x, x + w)
  let x1 = Math.max(x, x + w)
  let y0 = Math.min(y, y + h)
  let y1 = Math.max(y, y + h)
  for (const p of Array.isArray(mark.points) ? mark.points : []) {
    if (!finite(Number(p?.x), Number(p?.y))) return null
    x0 = Math.min(x0, p.x)
    x1 = Math.max(x1, p.x)
    y0 = Math.min(y0, p.y)
    y1 = Math.max(y1, p.y)
  }
  return { x0, y0, x1, y1 }
}

// True when the mark reaches into the redaction as painted (grown by the
// margin). Touching from outside does not count; a point or a line inside
// does; a mark whose place cannot be read is taken as overlapping, since
// keeping it could keep what was meant to go.
export function overlapsRedaction(mark, redaction) {
  const m = markExtent(mark)
  const r = markExtent(redaction)
  if (!r) return false
  if (!m) return true
  const g = REDACTION_MARGIN
  return m.x0 < r.x1 + g && r.x0 - g < m.x1 && m.y0 < r.y1 + g && r.y0 - g < m.y1
}

// The marks of each page without those under a redaction of the same page.
/** @returns {{kept: Record<string, object[]>, removed: object[]}} */
export function dropRedactedMarks(marksByPage, redactionsByPage) {
  const kept = {}
  const removed = []
  for (const [page, list] of Object.entries(marksByPage ?? {})) {
    const over = redactionsByPage?.[page] ?? []
    const stay = []
    for (const m of Array.isArray(list) ? list : []) {
      if (over.some((r) => overlapsRedaction(m, r))) removed.push(m)
      else stay.push(m)
    }
    kept[page] = stay
  }
  return { kept, removed }
}

// --- Burning in -----------------------------------------------------------

// The Keywords of the redacted file: the stored model without the marks under
// a redaction, and the image attachments the kept marks still name. A model
// that cannot be read is dropped whole rather than copied unchecked.
function redactedKeywords(keywords, redactions) {
  if (typeof keywords !== 'string' || !keywords.startsWith(`${MARKER}:`)) return { keywords, images: new Set() }
  let model
  try {
    model = JSON.parse(keywords.slice(MARKER.length + 1))
  } catch {
    return { keywords: '', images: new Set() }
  }
  if (!model || typeof model !== 'object' || Array.isArray(model)) return { keywords: '', images: new Set() }
  const { kept } = dropRedactedMarks(model, redactions)
  const out = {}
  const images = new Set()
  for (const [page, list] of Object.entries(kept)) {
    if (!list.length) continue
    out[page] = list
    for (const m of list) if (typeof m?.imageAttachment === 'string') images.add(m.imageAttachment)
  }
  return { keywords: Object.keys(out).length ? `${MARKER}:${JSON.stringify(out)}` : '', images }
}

// Form values become page content, so they show in the pictures and no field
// value is left behind in the file.
export async function flattenForm(doc) {
  if (!doc.catalog.has(PDFName.of('AcroForm'))) return false
  const form = doc.getForm()
  form.deleteXFA()
  const fields = form.getFields()
  if (!fields.length) return false
  const strings = fields.flatMap((f) => {
    const text = f.getText?.()
    if (typeof text === 'string') return [text]
    return f.getSelected?.() ?? []
  })
  form.updateFieldAppearances(await fieldFont(doc, strings))
  // Hidden fields stay out of sight once they are page content.
  blankHiddenWidgets(form)
  form.flatten({ updateFieldAppearances: false })
  // The writing library deletes the widgets but may leave their references in
  // the pages' annotation lists.
  for (const page of doc.getPages()) {
    const annots = page.node.Annots()
    if (!annots) continue
    for (let i = annots.size() - 1; i >= 0; i--) {
      const ref = annots.get(i)
      if (ref instanceof PDFRef && doc.context.lookup(ref) === undefined) annots.remove(i)
    }
  }
  return true
}

function normalised(r) {
  const e = markExtent(r)
  return e && { x: e.x0, y: e.y0, width: e.x1 - e.x0, height: e.y1 - e.y0 }
}

// The page's picture with its marks painted black, as a JPEG file: drawn for
// the picture worker where there is one, else (or when it fails) drawn and
// encoded here.
async function burnPage(pdfPage, marks, factory) {
  const aside = factory === browserCanvas ? handOverCanvas() : null
  if (aside) {
    const jpeg = await paintedPage(pdfPage, marks, aside, handedOverJpeg).catch((err) => {
      console.warn('Could not draw the page picture for the worker:', err)
      return null
    })
    if (jpeg) return jpeg
  }
  return paintedPage(pdfPage, marks, factory, async (canvas) => {
    try {
      return await factory.encode(canvas, 'image/jpeg', JPEG_QUALITY)
    } catch {
      throw new Error('Failed to encode redacted page image')
    }
  })
}

async function paintedPage(pdfPage, marks, factory, encode) {
  const scale = REDACTION_DPI / 72
  const { canvas, context } = await measured('redaction/page drawn', () => drawPage(pdfPage, { scale }, factory))
  try {
    context.fillStyle = '#000000'
    for (const m of marks) {
      const b = normalised(m)
      if (!b) continue
      const g = REDACTION_MARGIN
      context.fillRect((b.x - g) * scale, (b.y - g) * scale, (b.width + 2 * g) * scale, (b.height + 2 * g) * scale)
    }
    return await measured('redaction/page encoded', () => encode(canvas))
  } finally {
    releaseCanvas(factory, canvas)
  }
}

// The page object itself becomes the picture, so whatever else points at it (a
// link on another page, a bookmark, a widget's page) reaches the picture and
// not the old content. The picture fills the page's visible box in its own
// user space, so the positions on it (widgets, link targets) stay where they
// were. Its annotations other than the form's widgets are emptied where they
// stand, for the same reason.
const PICTURE_KEYS = new Set(['Type', 'Parent', 'Rotate', 'UserUnit', 'Annots'])
function becomePicture(doc, page, image, view) {
  const ctx = doc.context
  const node = page.node
  const annots = node.lookup(PDFName.of('Annots'))
  const widgets = []
  if (annots instanceof PDFArray) {
    for (const ref of annots.asArray()) {
      if (!(ref instanceof PDFRef)) continue
      const dict = ctx.lookup(ref)
      if (dict instanceof PDFDict && dict.lookup(PDFName.of('Subtype')) === PDFName.of('Widget')) widgets.push(ref)
      else ctx.assign(ref, ctx.obj({}))
    }
  }
  for (const key of node.keys()) if (!PICTURE_KEYS.has(key.decodeText())) node.delete(key)
  if (widgets.length) node.set(PDFName.of('Annots'), ctx.obj(widgets))
  else node.delete(PDFName.of('Annots'))
  const [x0, y0, x1, y1] = view
  const w = x1 - x0
  const h = y1 - y0
  node.set(PDFName.of('MediaBox'), ctx.obj([x0, y0, x1, y1]))
  // Set on the page, so no box of the page tree above it crops the picture.
  node.set(PDFName.of('CropBox'), ctx.obj([x0, y0, x1, y1]))
  node.set(PDFName.of('Resources'), ctx.obj({ XObject: { Im0: image.ref } }))
  node.set(PDFName.of('Contents'), ctx.register(ctx.flateStream(`q ${w} 0 0 ${h} ${x0} ${y0} cm /Im0 Do Q`)))
}

// A mark's box in the page's top-left frame, grown as it is painted.
function paintedExtent(mark) {
  const e = markExtent(mark)
  const g = REDACTION_MARGIN
  return e && { x0: e.x0 - g, y0: e.y0 - g, x1: e.x1 + g, y1: e.y1 + g }
}

// The same box in the page's user space.
function userExtent(viewport, e) {
  const [ax, ay] = viewport.convertToPdfPoint(e.x0, e.y0)
  const [bx, by] = viewport.convertToPdfPoint(e.x1, e.y1)
  return { x0: Math.min(ax, bx), y0: Math.min(ay, by), x1: Math.max(ax, bx), y1: Math.max(ay, by) }
}

// What burning the marks in takes, read page by page with the renderer: each
// redacted page's picture, its painted boxes in its own user space and its
// visible box, the text under the boxes, and the Keywords afterwards (the
// stored model without the marks under a redaction, and the pictures the kept
// marks still name).
async function redactionPlan(pdf, redacted, canvas, info) {
  const pages = []
  const covered = []
  for (const [n, marks] of [...redacted].sort((a, b) => a[0] - b[0])) {
    const pdfPage = await pdf.getPage(n)
    try {
      const frame = marks.map(paintedExtent).filter(Boolean)
      // The text is read while the picture is drawn.
      const [{ runs, viewport }, jpeg] = await Promise.all([pageRuns(pdfPage), burnPage(pdfPage, marks, canvas)])
      covered.push(...coveredTexts(runs, frame, viewport))
      const boxes = frame.map((e) => userExtent(viewport, e))
      pages.push({ index: n - 1, view: [...pdfPage.view], boxes, jpeg })
    } finally {
      pdfPage.cleanup()
    }
  }
  const { keywords, images } = redactedKeywords(info?.Keywords, Object.fromEntries(redacted))
  return { pageCount: pdf.numPages, pages, covered, keywords: keywords || '', keepImages: [...images] }
}

// The plan carried out with the writing library: the whole document is read and written again.
/** @param {Awaited<ReturnType<typeof redactionPlan>>} plan */
async function rewriteWithPdfLib(bytes, plan) {
  const src = await loadPdfDocument(bytes, { updateMetadata: false })
  const pages = src.getPages()
  dropRedactedFields(src, new Map(plan.pages.map((p) => [p.index, p.boxes])))
  for (const { index, jpeg, view } of plan.pages) becomePicture(src, pages[index], await src.embedJpg(jpeg), view)
  dropRedactedBookmarks(src, plan.covered)
  src.catalog.delete(PDFName.of('StructTreeRoot'))
  src.catalog.delete(PDFName.of('MarkInfo'))
  const info = src.getInfoDict()
  if (plan.keywords) info.set(PDFName.of('Keywords'), utf16Hex(plan.keywords))
  else info.delete(PDFName.of('Keywords'))
  removeImageAttachments(src, new Set(plan.keepImages))
  await src.flush()
  // The old content of the redacted pages is nowhere referenced now and must not be written.
  dropUnreachable(src)
  return await src.save()
}

// The plan carried out by the native side, which passes every page but the
// redacted ones through as it is. It also names the marks earlier saves wrote
// into the result as they are numbered now, and every page's size and turn, so
// that loading the result reads the whole document again for neither.
export async function rewriteNatively(invoke, bytes, { pages, ...plan }) {
  const {
    data,
    written,
    pages: shapes,
  } = await measured('redaction/burnt in natively', () =>
    invoke('burn_redactions', {
      data: bytes,
      pictures: pages.map((p) => p.jpeg),
      plan: { ...plan, pages: pages.map(({ index, view, boxes }) => ({ index, view, boxes: boxes.map((b) => [b.x0, b.y0, b.x1, b.y1]) })) },
    }),
  )
  if (!(data instanceof Uint8Array) || !Array.isArray(written)) throw new Error('The redacted document did not come back')
  rememberWrittenIds(data, new Map(written))
  rememberFreshlyWritten(data, Array.isArray(shapes) ? shapes.map(([width, height, rotation]) => ({ width, height, rotation })) : null)
  return data
}

/**
 * Burns the marks in: only the pages with marks change. Each becomes a
 * picture of itself with the marked areas black; the form fields whose
 * widgets reach under a mark go whole, as do the bookmarks whose title
 * repeats covered text, the stored marks under a redaction and their
 * pictures, and the tag structure (its alternate texts may repeat what was
 * covered). Every other page, bookmark, field and attachment stays.
 * rewrite carries the plan out on the bytes; the native one passes the
 * other pages through untouched instead of reading and writing them all.
 * asSaved: the bytes are a document's own, taken for its save (savesAsHeld);
 * they hold no stored model of marks and are not encrypted, or the answer is
 * null and nothing is done.
 * @param {Uint8Array} bytes a saved document
 * @param {MarksByPage} marksByPage redaction marks by page number of the bytes
 * @param {{canvas?: import('./pageCanvas.js').CanvasFactory, rewrite?: (bytes: Uint8Array, plan: object) => Promise<Uint8Array>, asSaved?: boolean}} [deps]
 * @returns {Promise<Uint8Array|null>}
 */
export async function applyRedactions(bytes, marksByPage, { canvas = browserCanvas, rewrite = rewriteWithPdfLib, asSaved = false } = {}) {
  const task = openPdf(bytes.slice(), { glyphsAsPaths: true })
  try {
    const pdf = await task.promise
    const metadata = pdf.getMetadata()
    metadata.catch(() => {})
    const count = pdf.numPages
    const redacted = new Map()
    for (const [key, list] of Object.entries(marksByPage ?? {})) {
      const n = Number(key)
      if (Number.isInteger(n) && n >= 1 && n <= count && list?.length) redacted.set(n, list)
    }
    if (!redacted.size) return bytes
    const { info } = await metadata
    // The record's marks would be written over a model the bytes hold, and encrypted bytes are
    // burnt in as their save writes them: such bytes are saved first.
    if (asSaved && (holdsStoredModel(info) || info?.EncryptFilterName)) return null
    const plan = await measured('redaction/pages read', () => redactionPlan(pdf, redacted, canvas, info))
    return await rewrite(bytes, plan)
  } finally {
    await task.destroy().catch(() => {})
  }
}
