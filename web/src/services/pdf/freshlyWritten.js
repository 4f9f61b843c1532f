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
