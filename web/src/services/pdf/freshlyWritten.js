// Bytes the editor has just written from its own model, with what their writer
// said of them: each page's width, height and turn as the viewer reads them at
// scale 1. Loading such bytes reads neither their marks (none can be missing
// from the model) nor every page again.
const known = new WeakMap()

/** @param {{width: number, height: number, rotation: number}[]|null} pages null when the writer could not tell */
export function rememberFreshlyWritten(bytes, pages) {
  if (bytes && typeof bytes === 'object') known.set(bytes, { pages: Array.isArray(pages) ? pages : null })
}

/** @returns {{pages: {width: number, height: number, rotation: number}[]|null}|null} */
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
