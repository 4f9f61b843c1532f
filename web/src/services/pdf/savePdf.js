// Turning a document record into the bytes of a saved PDF.
import { degrees, PDFDocument, PDFHexString, PDFName, PDFString } from 'pdf-lib'
import { openForWriting } from './writableDocument.js'
import { writeOutline } from './outline.js'
import { keywordsOf, ownKeywords, writeStoredModel } from './storedModel.js'
import { writeStandardAnnotations } from './standardAnnotations.js'
import { applyFormValues, createDesignerFields, removeFields } from './formFields.js'
import { dropUnreachable } from './objectGc.js'
import { beginIncremental, CannotAppend, finishIncremental } from './incrementalUpdate.js'
import { isOutlineAsRead } from './fileOutline.js'
import { copyAttachments, copyNamedDestinations, copyPagesShared } from './pageCopy.js'
import { copyForm, pruneForm } from './formCarry.js'
import { fullSaveReason, savePassingThrough } from './passThrough.js'
import { PagesUnread } from './pagesUnread.js'

// The producer and dates of a document stay its own unless the user edits them.
const KEEP_INFO = { updateMetadata: false }
const INFO_KEYS = ['Title', 'Author', 'Subject', 'Keywords', 'Creator', 'CreationDate']

export const inPlace = (doc, pages) => pages.length === doc.getPageCount() && pages.every((p, i) => p.originalPageIndex === i)

// A new document with the pages in record order, copied in one pass; the
// document information, language, viewer preferences, named destinations,
// attached files and the form of the kept pages come along (no scripts; the
// outline is written from the store).
async function rebuild(src, pages) {
  const out = await PDFDocument.create(KEEP_INFO)
  const indexes = pages.map((p) => p.originalPageIndex)
  const form = pruneForm(src, indexes)
  const { pages: copied, copier } = await copyPagesShared(out, src, indexes)
  for (const page of copied) out.addPage(page)
  copyForm(out, form, copier)
  copyNamedDestinations(src, out, copier)
  copyAttachments(src, out, copier)
  const from = src.getInfoDict()
  const to = out.getInfoDict()
  for (const key of INFO_KEYS) {
    const value = from.lookup(PDFName.of(key))
    if (value) to.set(PDFName.of(key), copier.copy(value))
  }
  const lang = src.catalog.lookup(PDFName.of('Lang'))
  if (lang instanceof PDFString || lang instanceof PDFHexString) out.setLanguage(lang.decodeText())
  const prefs = src.catalog.lookup(PDFName.of('ViewerPreferences'))
  if (prefs) out.catalog.set(PDFName.of('ViewerPreferences'), copier.copy(prefs))
  return out
}

function splitMarks(marks) {
  const designer = []
  const stored = {}
  for (const [key, list] of Object.entries(marks ?? {})) {
    const page = Number(key)
    for (const m of list ?? []) {
      if (m.type === 'formfield') designer.push({ page, mark: m })
      else (stored[page] ??= []).push(m)
    }
  }
  return { designer, stored }
}

// Fields the user converted into designer marks: the ones the marks replace,
// and converted ones whose mark was deleted since.
function fieldsToRemove(designer, pages) {
  const names = new Set(designer.map((d) => d.mark.originalFieldName).filter(Boolean))
  for (const p of pages) {
    const named = new Set(designer.filter((d) => d.page === p.pageNumber).map((d) => d.mark.originalFieldName))
    for (const name of p.designerFields ?? []) if (!named.has(name)) names.add(name)
  }
  return [...names]
}

/**
 * What a save could not put into the file; the file is written without it.
 * @typedef {object} Unwritten
 * @property {boolean} outline the outline could not be written
 * @property {string[]} fields names of designer fields that are not in the file
 * @property {{id: string, type: string}[]} annotations marks other readers will not see
 *   (the editor's own model still holds them)
 */

export const nothingUnwritten = (u) => !u || (!u.outline && !u.fields.length && !u.annotations.length)

// bytes: the document's data; pages: the page records as shown; marks: page
// number -> marks; outline: the tree to write, or absent to keep the document's.
export async function savePDF(bytes, pages, marks, outline, options) {
  return (await savePDFReport(bytes, pages, marks, outline, options)).bytes
}

/**
 * append: keep bytes as they are and add the changes as an incremental update
 * (a signed document); the pages must then be the document's own, in order.
 * native: calls a native command; given, a save that leaves the pages where
 * they were passes them through the native writer.
 * pagesUnread: a long document's records before its pages were read (each
 * with the first page's size and turn): only the native writer can save it
 * so, and whatever it cannot take rejects with PagesUnread.
 * file: {path, expected}: the native writer may write the document over its
 * file itself; it then answers {bytes: null, written: the file's new stamp}.
 * @returns {Promise<{bytes: Uint8Array|null, written?: object, unwritten: Unwritten}>}
 */
export async function savePDFReport(bytes, pages, marks, outline, { append = false, native = null, pagesUnread = false, file = null } = {}) {
  if (pagesUnread && !native) throw new PagesUnread('the whole document is written')
  if (native) {
    const { designer, stored } = splitMarks(marks)
    const reason = fullSaveReason({ pages, outline, append, designer, remove: fieldsToRemove(designer, pages) })
    if (reason && pagesUnread) throw new PagesUnread(reason)
    if (!reason) {
      try {
        return await savePassingThrough(native, bytes, pages, stored, outline, { pagesUnread, file })
      } catch (err) {
        if (pagesUnread) throw err instanceof PagesUnread ? err : new PagesUnread(String(err?.message ?? err))
        console.warn('Writing the whole document:', err)
      }
    }
  }
  /** @type {Unwritten} */
  const unwritten = { outline: false, fields: [], annotations: [] }
  const src = await openForWriting(bytes, KEEP_INFO)
  const update = append ? beginIncremental(src, bytes) : null
  if (append && !update) throw new CannotAppend('its cross-reference section was not found')
  if (append && !inPlace(src, pages)) throw new CannotAppend('its pages were removed, added or moved')
  const keywords = ownKeywords(keywordsOf(src))
  if (pages.some((p) => !Number.isInteger(p.originalPageIndex) || p.originalPageIndex < 0 || p.originalPageIndex >= src.getPageCount())) {
    throw new Error('A page of this document is missing from its data')
  }
  const doc = inPlace(src, pages) ? src : await rebuild(src, pages)
  doc.getPages().forEach((page, i) => {
    const angle = (((pages[i].rotation ?? 0) % 360) + 360) % 360
    // A page already turned so is left alone: an appended save writes only what changed.
    if (!update || ((page.getRotation().angle % 360) + 360) % 360 !== angle) page.setRotation(degrees(angle))
  })
  // An appended save leaves the outline the file has unless the person changed it.
  if (outline && !(update && isOutlineAsRead(outline))) {
    try {
      writeOutline(doc, outline)
    } catch (err) {
      console.error('Could not write outline:', err)
      unwritten.outline = true
    }
  }
  const { designer, stored } = splitMarks(marks)
  // The saved document holds the pages in record order.
  const savedIndex = (position) => position
  const remove = fieldsToRemove(designer, pages)
  if (designer.length || remove.length) {
    try {
      removeFields(doc, remove)
      unwritten.fields.push(...createDesignerFields(doc, pages, savedIndex, designer))
    } catch (err) {
      console.error('Could not create form fields:', err)
      unwritten.fields = designer.map((d) => d.mark.fieldName ?? '')
    }
  }
  // Keys of the stored model are page numbers in the saved file.
  const byPosition = pages.map((p) => stored[p.pageNumber] ?? [])
  await writeStoredModel(doc, byPosition, keywords)
  try {
    unwritten.annotations.push(...((await writeStandardAnnotations(doc, stored, pages, savedIndex)) ?? []))
  } catch (err) {
    console.error('Could not write standard annotations:', err)
    unwritten.annotations = Object.values(stored)
      .flat()
      .map((m) => ({ id: m.id, type: m.type }))
  }
  await applyFormValues(doc, pages)
  if (update) return { bytes: await finishIncremental(doc, update), unwritten }
  dropUnreachable(doc)
  // Appearances are drawn only for the fields the save filled or made; a
  // document without pages stays without (the library would add a blank one).
  return { bytes: await doc.save({ addDefaultPage: false, updateFieldAppearances: false }), unwritten }
}

// The marks of a document record by page number as shown.
function annotationMap(doc) {
  const map = {}
  doc.pages.forEach((p, i) => {
    if (p.annotations?.length) map[i + 1] = p.annotations
  })
  return map
}

// The bytes Save writes for a store document. A pure XFA form keeps its own
// bytes here; its filled values come from the viewer.
export function savedBytes(doc) {
  return savedBytesReport(doc).then((r) => r.bytes)
}

/** @returns {Promise<{bytes: Uint8Array, unwritten: Unwritten}>} */
// pagesUnread: the save may go before a long document's pages are read; it
// does so only while they still are unread.
export function savedBytesReport(doc, { pagesUnread = false, ...options } = {}) {
  if (doc.isXfa) return Promise.resolve({ bytes: doc.data, unwritten: { outline: false, fields: [], annotations: [] } })
  return savePDFReport(doc.data, doc.pages, annotationMap(doc), doc.outline, { ...options, pagesUnread: pagesUnread && !!doc.pagesPending })
}
