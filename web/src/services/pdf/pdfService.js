// Opening documents with pdf.js and reading them into the store's document
// record, with the editor's stored marks.
import { getDocument, PagesMapper } from 'pdfjs-dist'
import { sharedWorker } from '../pdfWorker.js'
import { note, timed } from '../diagnostics.js'
import { newId } from '../ids.js'
import { attachImages, IMAGE_PREFIX, parseStoredModel } from './annotationModel.js'
import { loadEditing } from './editingLoader.js'
import { outlineAsRead, readOutline } from './fileOutline.js'
import { freshlyWritten } from './freshlyWritten.js'

// Character maps, standard fonts and decoders come from the embedded assets.
function assetOptions() {
  const loc = globalThis.location
  if (!loc || loc.protocol !== 'brevane:') return {}
  const base = new URL('/pdfjs/', loc.href).href
  return { cMapUrl: `${base}cmaps/`, cMapPacked: true, standardFontDataUrl: `${base}standard_fonts/`, wasmUrl: `${base}wasm/` }
}

// pdf.js takes over the buffer it is given: each parse gets its own copy.
// Scripting and eval stay off.
export function openPdf(bytes, { xfa = false, glyphsAsPaths = false } = {}) {
  const worker = sharedWorker()
  const task = getDocument({
    data: bytes.slice(),
    isEvalSupported: false,
    enableXfa: xfa,
    // The page's fonts never join the window's: adding and dropping them restyles every page shown.
    ...(glyphsAsPaths ? { disableFontFace: true } : {}),
    ...assetOptions(),
    ...(worker ? { worker } : {}),
  })
  // Registered first, so every caller's document already asks with its own count.
  task.promise.then(ownPageCount, () => {})
  if (!xfa) opened(bytes).add(task)
  return task
}

// The documents parsed from each bytes, so that a reader of the same bytes
// (the text search) can use one whose pages are already looked up.
const openFor = new WeakMap()
const opened = (bytes) => openFor.get(bytes) ?? openFor.set(bytes, new Set()).get(bytes)

/** A document still open for these bytes, with its loading task, or null. */
export async function openDocumentFor(bytes) {
  const tasks = openFor.get(bytes)
  for (const task of tasks ?? []) {
    if (task.destroyed) {
      tasks.delete(task)
      continue
    }
    const pdf = await task.promise.catch(() => null)
    if (pdf && !task.destroyed) return { pdf, task }
  }
  return null
}

// pdf.js checks a page request against one page count for all its open
// documents, the count of the last one parsed: with several open at once (the
// view, the page panel, a second tab, a parse started ahead) a longer
// document's pages would be refused as "Invalid page request.". Each document
// puts its own count back before it asks. Pages are never reordered through
// pdf.js, so its page mapping stays the identity a count change keeps.
function ownPageCount(doc) {
  const getPage = doc.getPage.bind(doc)
  const pages = PagesMapper.instance
  doc.getPage = (n) => {
    pages.pagesNumber = doc.numPages
    return getPage(n)
  }
}

// pdf.js lays out an XFA form in place of the pages only when the form has
// no fields of its own besides; otherwise a document parsed for XFA reads
// exactly as one parsed without, and readers of the same bytes may share it.
function shareUnlessXfa(bytes, task, pdf) {
  pdf
    .getMetadata()
    .then(({ info }) => {
      if (!pdf.isPureXfa && (!info?.IsXFAPresent || info.IsAcroFormPresent) && !task.destroyed) opened(bytes).add(task)
    })
    .catch(() => {})
}

export async function openWithXfaIfPossible(bytes) {
  const task = openPdf(bytes, { xfa: true })
  try {
    const pdf = await task.promise
    shareUnlessXfa(bytes, task, pdf)
    return { task, pdf }
  } catch (err) {
    await task.destroy().catch(() => {})
    console.warn('Could not read this document as an XFA form; opening it without:', err)
    const plain = openPdf(bytes)
    try {
      return { task: plain, pdf: await plain.promise }
    } catch (e) {
      await plain.destroy().catch(() => {})
      throw e
    }
  }
}

async function readAttachments(pdf) {
  const found = new Map()
  try {
    const list = await pdf.getAttachments()
    for (const [name, file] of Object.entries(list ?? {})) {
      const key = file?.filename ?? name
      if (String(key).startsWith(IMAGE_PREFIX) && file?.content?.length) found.set(key, file.content)
    }
  } catch (err) {
    console.warn('Could not read embedded attachments:', err)
  }
  return found
}

// metadata: pdf.js's answer to getMetadata().
async function readStoredModel(metadata, attachments) {
  try {
    const { info } = await metadata
    let model
    try {
      model = parseStoredModel(info?.Keywords)
    } catch (err) {
      if (!(err instanceof SyntaxError)) throw err
      console.error('Failed to parse annotations from metadata:', err)
      return {}
    }
    return attachImages(model, attachments)
  } catch (err) {
    console.error('Could not read annotation metadata:', err)
    return {}
  }
}

// For reading written annotations only: nothing is written back. The parse
// yields to the page every 1,500 objects rather than every 100: each yield is
// a timer of at least a few milliseconds, which on a long document added up
// to more than the parse itself. Behind a view that is already shown it
// yields every 500, so pointer and keys never wait on a stretch of it.
export async function readOnlyDocument(bytes, { behind = false } = {}) {
  const { loadPdfDocument, ParseSpeeds } = await loadEditing()
  return loadPdfDocument(bytes, { ignoreEncryption: true, updateMetadata: false, parseSpeed: behind ? ParseSpeeds.Medium : ParseSpeeds.Fast })
}

// The annotations earlier saves wrote: the viewer leaves their drawing to the
// model, and the marks among them that the model lost are read back.
async function readWrittenMarks(bytes, model, attachments) {
  for (const [n, list] of Object.entries(await writtenMarksOf(bytes, model, attachments))) (model[n] ??= []).push(...list)
  return model
}

// The marks earlier saves wrote into the pages that the stored model misses, by page number.
async function writtenMarksOf(bytes, model, attachments, behind = false) {
  const { findWrittenAnnotations, rebuildMissing, rememberWrittenIds, writtenIdsByPage } = await loadEditing()
  try {
    const doc = await readOnlyDocument(bytes, { behind })
    // Behind a shown view the parse's last stretch and the search of its pages are tasks of their own.
    if (behind) await yieldToPage()
    const written = findWrittenAnnotations(doc)
    rememberWrittenIds(bytes, writtenIdsByPage(written))
    return rebuildMissing(doc, written, model, { attachments })
  } catch (err) {
    console.warn('Could not read the marks written by earlier saves:', err)
    rememberWrittenIds(bytes, new Map())
    return {}
  }
}

const pageShape = (page) => {
  const view = page.getViewport({ scale: 1 })
  return { width: view.width, height: view.height, rotation: page.rotate || 0 }
}

// A long document is shown from its first page: the other pages' sizes and
// turns, and the marks written into them, are read behind the view, a chunk
// of pages at a time with the page answering pointer and keys in between.
export const READ_AT_ONCE_PAGES = 50
const PAGES_PER_CHUNK = 100
const yieldToPage = () => new Promise((resolve) => setTimeout(resolve, 0))
const restOfPages = new WeakMap()
// The record whose reading is the one kept for its bytes.
const restReader = new WeakMap()

// The reading of the other pages starts once the view has drawn page 1 (or
// after a while without it): its requests would otherwise queue in the worker
// and on the page ahead of page 1's own.
const FIRST_PAGE_WAIT_MS = 1500
const firstShown = new Map()

function afterFirstPage(id) {
  return new Promise((resolve) => {
    const timer = setTimeout(done, FIRST_PAGE_WAIT_MS)
    function done() {
      clearTimeout(timer)
      if (firstShown.get(id) === done) firstShown.delete(id)
      resolve()
    }
    firstShown.set(id, done)
  })
}

/** The view of document id has drawn its first page. */
export const firstPageShown = (id) => firstShown.get(id)?.()

// Records loaded and then let go before being shown (see discardLoaded), by id.
const discarded = new Set()

// known: the shapes of the pages from the first on that are known already.
async function readRest(id, bytes, pdf, known, model, attachments, started) {
  await started
  if (discarded.delete(id)) return null
  const shapes = [...known]
  let doc = pdf
  let own = null
  try {
    for (let start = shapes.length + 1; start <= pdf.numPages; start += PAGES_PER_CHUNK) {
      const numbers = Array.from({ length: Math.min(PAGES_PER_CHUNK, pdf.numPages - start + 1) }, (_, i) => start + i)
      let chunk
      try {
        chunk = await Promise.all(numbers.map((n) => doc.getPage(n)))
      } catch (err) {
        // The parse was let go meanwhile (the view took and closed it): a parse of our own goes on.
        if (own) throw err
        own = openPdf(bytes)
        doc = await own.promise
        chunk = await Promise.all(numbers.map((n) => doc.getPage(n)))
      }
      shapes.push(...chunk.map(pageShape))
      await yieldToPage()
    }
  } finally {
    own?.destroy().catch(() => {})
  }
  const found = await writtenMarksOf(bytes, model, attachments, true)
  // The pages go to the record (a redraw of every frame) in a task of their own.
  await yieldToPage()
  return { shapes, found }
}

// The pages read behind the view of these bytes: resolves to {shapes, found}
// (shapes by original page index, found marks by page number) or null when
// they could not be read; null when these bytes were read whole.
export const pagesReadBehind = (bytes) => restOfPages.get(bytes) ?? null

// Settles once the marks earlier saves wrote into these bytes are known, when
// they are being read behind the view (they are read last); null otherwise.
export const writtenMarksRead = pagesReadBehind

async function isPureXfa(pdf) {
  if (!pdf.isPureXfa) return false
  try {
    const first = await pdf.getPage(1)
    const layout = await first.getXfa?.()
    return (layout?.children?.length ?? 0) > 0
  } catch (err) {
    console.error('Could not lay out this XFA form:', err)
    return false
  }
}

// What the view reads of page 1 besides its picture (its annotations and
// text, and the fields' calculation order), asked as soon as the document is
// read: answered while the view is being built, rather than asked once it is
// and answered behind that work.
const firstAsked = new WeakMap()
function askFirstPage(pdf) {
  if (pdf.isPureXfa || firstAsked.has(pdf)) return
  const page = pdf.getPage(1)
  const asked = {
    annotations: page.then((p) => p.getAnnotations()),
    text: page.then((p) => p.getTextContent()),
    order: pdf.getCalculationOrderIds(),
  }
  for (const answer of Object.values(asked)) answer.catch(() => {})
  firstAsked.set(pdf, asked)
}

/** The answer asked ahead for page 1 of this document (kind: annotations, text or order), taken once; null otherwise. */
export function takeFirstPageAnswer(pdf, pageNumber, kind) {
  const asked = pageNumber === 1 ? firstAsked.get(pdf) : null
  const answer = asked?.[kind] ?? null
  if (answer) delete asked[kind]
  return answer
}

// The parsed document of the last load, kept a little while for the viewer
// that shows it next, so the same bytes are not parsed twice in a row.
const HANDOFF_MS = 10000
let handoff = null

export function releaseLoaded() {
  if (!handoff) return
  clearTimeout(handoff.timer)
  handoff.task.destroy().catch(() => {})
  handoff = null
}

function keepLoaded(bytes, task, id) {
  releaseLoaded()
  handoff = { bytes, task, id, timer: setTimeout(releaseLoaded, HANDOFF_MS) }
}

// A loaded record that will not be shown (a load started ahead of a check
// that then chose other bytes or a question): its parse is destroyed and the
// reading of its other pages never starts.
export function discardLoaded(record) {
  if (!record) return
  if (handoff?.id === record.id) releaseLoaded()
  if (!record.pagesPending) return
  discarded.add(record.id)
  firstPageShown(record.id)
  if (restReader.get(record.data) === record.id) restOfPages.delete(record.data)
}

// The loading task of these very bytes, when the last load still holds it.
export function takeLoaded(bytes) {
  if (!handoff || handoff.bytes !== bytes) return null
  const { task, timer } = handoff
  clearTimeout(timer)
  handoff = null
  return task
}

// A parse started before the load was asked for (for the opening picture of
// page 1): the load of these same bytes takes it over instead of parsing again.
// The load's own work waits for that picture, as long as it takes a page to
// draw, so the two do not share the threads; its record waits for the frame
// that shows the picture (the picture's answer {painted}), as the view built
// from the record holds the main thread for a while.
let early = null
const EARLY_PICTURE_WAIT_MS = 1000

// A parse started without a picture (a file handed over while the window is
// still being built) is taken over by the first call for the same bytes that
// brings one.
export function startEarlyParse(bytes, firstPicture = null) {
  if (early && early.bytes === bytes && !early.picture && firstPicture) {
    early.picture = firstPicture
    early.drawn = early.parse.then(({ pdf }) => firstPicture(pdf)).catch(() => {})
    return early.parse
  }
  releaseEarlyParse()
  const parse = openWithXfaIfPossible(bytes)
  parse.catch(() => {})
  const drawn = parse.then(({ pdf }) => firstPicture?.(pdf)).catch(() => {})
  early = { bytes, parse, drawn, picture: firstPicture }
  return parse
}

// Drops the early parse (only that one, when given) unless a load took it.
export function releaseEarlyParse(parse = null) {
  if (!early || (parse && early.parse !== parse)) return
  early.parse
    .then(
      ({ task }) => task.destroy(),
      () => {},
    )
    .catch(() => {})
  early = null
}

function takeEarlyParse(bytes) {
  if (!early || early.bytes !== bytes) return null
  const { parse, drawn } = early
  early = null
  let timer = 0
  const waited = Promise.race([drawn, new Promise((resolve) => (timer = setTimeout(resolve, EARLY_PICTURE_WAIT_MS)))])
  return parse.then(async (parsed) => {
    const picture = await waited
    clearTimeout(timer)
    return { ...parsed, painted: picture?.painted ?? null }
  })
}

// The store's page records: until the rest are read, a page without a shape
// has the first page's size and turn.
const pageRecords = (count, shapes, model) =>
  Array.from({ length: count }, (_, i) => {
    const n = i + 1
    const shape = shapes[i] ?? shapes[0]
    return {
      pageNumber: n,
      originalPageIndex: n - 1,
      width: shape.width,
      height: shape.height,
      rotation: shape.rotation,
      annotations: model[n] ?? [],
      formFields: [],
    }
  })

const newRecord = (id, name, path, bytes, pages, outline, isXfa) => ({
  id,
  name,
  path: path || null,
  data: bytes,
  pageCount: pages.length,
  currentPage: 1,
  zoom: 1,
  rotation: 0,
  isModified: false,
  pages,
  outline,
  isXfa,
})

// Records made before pdf.js has read their bytes, by id: their parse, which
// rejects when pdf.js cannot read them after all.
const parsedAfter = new Map()

/** The parse of a record made before its bytes were read (a merge's), or null once read or for any other record. */
export const parseOfRecordMadeAhead = (id) => parsedAfter.get(id) ?? null

// Bytes just written that hold nothing but pages whose sizes and marks their
// writer told (a merge): their record is made at once and their view built
// from it while pdf.js parses them, for the view to take; null for any other bytes.
function recordOfPagesOnly(bytes, name, path) {
  const fresh = freshlyWritten(bytes)
  if (!fresh?.pagesOnly || fresh.marksToRead || !fresh.pages?.length) return null
  const parse = takeEarlyParse(bytes) ?? openWithXfaIfPossible(bytes)
  parse.catch(() => {})
  const id = newId()
  const settled = parse.finally(() => parsedAfter.delete(id))
  settled.catch(() => {})
  parsedAfter.set(id, settled)
  const read = parse.then(({ pdf }) => pdf)
  read.catch(() => {})
  keepLoaded(
    bytes,
    {
      promise: read,
      destroy: () =>
        parse.then(
          ({ task }) => task.destroy(),
          () => {},
        ),
    },
    id,
  )
  return newRecord(id, name, path, bytes, pageRecords(fresh.pages.length, fresh.pages, {}), [], false)
}

// behind: a long document's pages past the first are read after the record
// is answered (see pagesReadBehind); the record says so with pagesPending.
export async function loadPDFDocument(bytes, name, path = null, { behind = false } = {}) {
  note('open', `${name}, ${bytes.length} bytes`)
  const made = recordOfPagesOnly(bytes, name, path)
  if (made) return made
  const { task, pdf, painted = null } = await timed('open/parse', () => takeEarlyParse(bytes) ?? openWithXfaIfPossible(bytes))
  let kept = false
  try {
    note('open/pages', String(pdf.numPages))
    // The attachments and the information dictionary are asked first, so
    // their answers do not wait behind the pages'. The pages are asked all at
    // once: one round trip to the worker per page, overlapped, also with the
    // reading of the marks, which runs here and not in the worker.
    const attached = readAttachments(pdf)
    const metadata = pdf.getMetadata()
    metadata.catch(() => {})
    // The outline is asked now too: each of its answers would otherwise wait
    // its turn in the worker after the pages'.
    const outlineRead = readOutline(pdf)
    outlineRead.catch(() => {})
    // Bytes the editor has just written say their page sizes and hold every mark in the model,
    // unless their pages hold marks still to be read into it.
    const fresh = freshlyWritten(bytes)
    const known = fresh?.pages?.length === pdf.numPages ? fresh.pages : null
    const marksKnown = !!fresh && !fresh.marksToRead
    const later = !(known && marksKnown) && behind && pdf.numPages > READ_AT_ONCE_PAGES
    const asked = known ? null : later ? pdf.getPage(1).then((p) => [p]) : Promise.all(Array.from({ length: pdf.numPages }, (_, i) => pdf.getPage(i + 1)))
    asked?.catch(() => {})
    // Only a load for a view takes those answers; another's would be cut off by its destroy.
    if (behind) askFirstPage(pdf)
    const attachments = await timed('open/attachments', () => attached)
    const stored = await readStoredModel(metadata, attachments)
    const model = later || marksKnown ? stored : await timed('open/metadata', () => readWrittenMarks(bytes, stored, attachments))
    const shapes = known ?? (await asked).map(pageShape)
    const id = newId()
    if (later) {
      const rest = readRest(id, bytes, pdf, shapes, stored, attachments, afterFirstPage(id)).catch((err) => {
        console.error('Could not read the pages of the document:', err)
        return null
      })
      restOfPages.set(bytes, rest)
      restReader.set(bytes, id)
    }
    const pages = pageRecords(pdf.numPages, shapes, model)
    const outline = outlineAsRead(await outlineRead)
    const isXfa = await isPureXfa(pdf)
    await painted
    keepLoaded(bytes, task, id)
    kept = true
    return { ...newRecord(id, name, path, bytes, pages, outline, isXfa), ...(later ? { pagesPending: true } : {}) }
  } finally {
    if (!kept) await task.destroy().catch(() => {})
  }
}
