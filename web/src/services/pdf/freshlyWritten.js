// Bytes the editor has just written from its own model, with what their writer
// said of them: each page's width, height and turn as the viewer reads them at
// scale 1. Loading such bytes reads neither their marks (none can be missing
// from the model) nor every page again. A merge of files saved with marks
// holds marks no model has yet (marksToRead): those are still read. Bytes
// that hold nothing but their pages (pagesOnly: a merge's catalog and
// information are its own) have no outline, attachments, stored marks or form
// to read before they are shown.
const known = new WeakMap()

/**
 * @param {{width: number, height: number, rotation: number}[]|null} pages null when the writer could not tell
 * @param {{marksToRead?: boolean, pagesOnly?: boolean}} [options]
 */
export function rememberFreshlyWritten(bytes, pages, { marksToRead = false, pagesOnly = false } = {}) {
  if (bytes && typeof bytes === 'object') known.set(bytes, { pages: Array.isArray(pages) ? pages : null, marksToRead, pagesOnly })
}

/** @returns {{pages: {width: number, height: number, rotation: number}[]|null, marksToRead: boolean, pagesOnly: boolean}|null} */
export function freshlyWritten(bytes) {
  return (bytes && typeof bytes === 'object' && known.get(bytes)) || null
}

// Bytes that are, whole, what saving their document would write at one of its
// revisions (a burn-in's result, which holds every mark the record has): a
// save of that revision writes them as they are.
const complete = new WeakMap()

export function rememberSavedAs(bytes, revision) {
  if (bytes && typeof bytes === 'object') complete.set(bytes, revision)
}

/**
 * Not for an office document, whose live marks change without a new revision.
 * @param {{data?: Uint8Array, revision?: number, shared?: object}} doc
 * @param {number} revision the revision about to be saved
 */
export const savedAs = (doc, revision) =>
  !!doc?.data && typeof doc.data === 'object' && typeof doc.revision === 'number' && !doc.shared && complete.get(doc.data) === revision
