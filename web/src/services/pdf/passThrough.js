// Saves through the native writer: it passes the document's pages through as
// they are, in the order and with the turns of the page records; the page
// writes only its own part, on a small sheet holding copies of the marked
// pages: the marks with their appearances, the stored model and its pictures.
// Whatever else a save may change is written by the whole-document path.
import { degrees, PDFArray } from 'pdf-lib'
import { loadPdfDocument } from './pdfLoader.js'
import { keywordsOf, ownKeywords, writeStoredModel } from './storedModel.js'
import { writeStandardAnnotations } from './standardAnnotations.js'
import { isOutlineAsRead } from './fileOutline.js'
import { writesFormValues } from './formFields.js'
import { toBytes } from '../bytes.js'
import { measured } from '../timings.js'
import { PagesUnread } from './pagesUnread.js'

const KEEP_INFO = { updateMetadata: false }
const NOT_HELD = 'The document is no longer held'
const OWN_MARKS_UNREAD = 'marks of earlier saves that are not read yet'
// The native writer's refusals of the document itself (one it would have to
// mend, an encrypted one, one with no page tree or objects it cannot read):
// asking again, with a sheet or for the bytes, gets the same answer.
const REFUSES_DOCUMENT = /^The document (needed repair to be read|is encrypted|has no page tree|has objects that cannot be read)/
const refusesDocument = (err) => REFUSES_DOCUMENT.test(String(err?.message ?? err))

export const turnOf = (page) => (((page.rotation ?? 0) % 360) + 360) % 360

/**
 * Why this save is written in full, or null when it may pass the pages through.
 * @param {{pages: object[], outline?: object, append?: boolean, designer: object[], remove: string[]}} save
 */
export function fullSaveReason({ pages, outline, append, designer, remove }) {
  if (append) return 'appended to a signed file'
  if (designer.length || remove.length) return 'designer fields'
  if (writesFormValues(pages)) return 'form values'
  // An outline emptied by the person is dropped natively; one with entries is written here.
  if (outline?.length && !isOutlineAsRead(outline)) return 'an edited outline'
  const indexes = pages.map((p) => p.originalPageIndex)
  if (new Set(indexes).size !== indexes.length) return 'a page shown twice'
  // Moved pages get the outline written from the records.
  if (outline?.length && !indexes.every((n, i) => n === i)) return 'an outline over moved pages'
  return null
}

const refsOf = (page) => {
  const annots = page.node.Annots()
  return annots instanceof PDFArray ? annots.asArray() : []
}

/**
 * The save through the native writer. native(name, args) calls a command;
 * stored: page number -> the marks kept in the stored model. Rejects when the
 * native side refuses the document (the caller then writes it in full).
 * pagesUnread: only the first page is read, and every record has its size and
 * turn: each page keeps the turn of its file (plus the person's). Marks on
 * another page, or a file holding marks of earlier saves (read with the
 * pages), are refused with PagesUnread.
 * file: {path, expected}: the native side writes the document over its file
 * itself, refused when the file is not as `expected` (a file stamp) says; the
 * answer is then {bytes: null, written: the new stamp}. When that write is
 * refused the document's bytes are answered instead, for the caller to write.
 * @returns {Promise<{bytes: Uint8Array|null, written?: object, unwritten: import('./savePdf.js').Unwritten}>}
 */
export async function savePassingThrough(native, bytes, pages, stored, outline, { pagesUnread = false, file = null } = {}) {
  // Taken now: the records are completed in place once the pages are read.
  const order = pages.map((p) => p.originalPageIndex)
  const rotations = pages.map(turnOf)
  const marked = []
  pages.forEach((p, i) => {
    if (stored[p.pageNumber]?.length) marked.push(i)
  })
  const pageIndexes = marked.map((i) => pages[i].originalPageIndex)
  if (pagesUnread && pageIndexes.some((n) => n !== 0)) throw new PagesUnread('marks on a page not read yet')
  const unread = pagesUnread ? { pagesUnread: true } : {}
  const dropOutline = !!outline && !isOutlineAsRead(outline)
  // Nothing marked: the native writer keeps the document's own keywords by
  // itself, and no sheet goes back and forth.
  if (!marked.length) {
    const send = (target) => native('write_pdf_with_sheet', { order, rotations, marked, dropOutline, ...unread, ...target, data: bytes })
    try {
      return await answered(send, file, [])
    } catch (err) {
      if (err instanceof PagesUnread || refusesDocument(err)) throw err
      console.warn('Writing with a sheet:', err)
    }
  }
  // The native side keeps the document it read for the write that follows.
  const keep = `save-${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`
  const sheetBytes = await measured('save/sheet asked', () => native('pdf_sheet_of_pages', { data: bytes, pageIndexes, keep, ...unread }).catch(refusedUnread))
  const sheet = await measured('save/sheet read', () => loadPdfDocument(toBytes(sheetBytes), KEEP_INFO))
  const sheetPages = sheet.getPages()
  if (sheetPages.length !== marked.length) throw new Error('The sheet of marks does not hold the marked pages')
  marked.forEach((position, k) => sheetPages[k].setRotation(degrees(turnOf(pages[position]))))
  const before = sheetPages.map((page) => new Set(refsOf(page)))
  await writeStoredModel(
    sheet,
    pages.map((p) => stored[p.pageNumber] ?? []),
    ownKeywords(keywordsOf(sheet)),
  )
  let failed
  try {
    failed =
      (await writeStandardAnnotations(
        sheet,
        stored,
        marked.map((i) => pages[i]),
      )) ?? []
  } catch (err) {
    console.error('Could not write standard annotations:', err)
    failed = Object.values(stored)
      .flat()
      .map((m) => ({ id: m.id, type: m.type }))
  }
  // Only the new marks go over: the page's other annotations are the document's own.
  sheetPages.forEach((page, k) => {
    const annots = page.node.Annots()
    if (!(annots instanceof PDFArray)) return
    for (let i = annots.size() - 1; i >= 0; i--) if (before[k].has(annots.get(i))) annots.remove(i)
  })
  const plan = {
    sheet: await sheet.save({ addDefaultPage: false, updateFieldAppearances: false }),
    order,
    rotations,
    marked,
    dropOutline,
    ...unread,
  }
  // Another save in between takes the held document's place: the bytes then go again.
  const send = (target) =>
    native('write_pdf_with_sheet', { ...plan, ...target, held: keep }).catch((err) => {
      if (!String(err?.message ?? err).includes(NOT_HELD)) throw err
      return native('write_pdf_with_sheet', { ...plan, ...target, data: bytes })
    })
  return answered(send, file, failed)
}

const refusedUnread = (err) => {
  throw String(err?.message ?? err).includes(OWN_MARKS_UNREAD) ? new PagesUnread(String(err?.message ?? err)) : err
}

// The native write, over the document's file when one is given. A file changed
// by another program, or one that cannot be written, gets the bytes instead:
// the caller writes them as it does any others, and asks or tells.
async function answered(send, file, failed) {
  const unwritten = { outline: false, fields: [], annotations: failed }
  const write = (target) => measured('save/native write', () => send(target).catch(refusedUnread))
  if (file?.path) {
    try {
      return { bytes: null, written: await write({ path: file.path, expected: file.expected ?? null }), unwritten }
    } catch (err) {
      if (err instanceof PagesUnread || refusesDocument(err)) throw err
      console.warn('Writing the document for its file:', err)
    }
  }
  return { bytes: toBytes(await write({})), unwritten }
}
