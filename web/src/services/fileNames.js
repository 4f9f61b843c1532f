// Names of the files a command writes, made from the document's name.

// The file name without a final ".pdf", in any case.
export const withoutPdf = (name) => String(name ?? '').replace(/\.pdf$/i, '')

/** The base name of a split: the first ".pdf" taken out. */
export const splitBase = (name) => String(name ?? 'document').replace(/\.pdf/i, '')
