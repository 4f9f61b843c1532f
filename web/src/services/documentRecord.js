// The document and page records of store `app`, as the PDF service makes them.

/**
 * A document of store `app`.
 * @typedef {object} DocumentRecord
 * @property {string} id
 * @property {string} name
 * @property {string|null} path
 * @property {Uint8Array|null} data the PDF bytes
 * @property {number} pageCount
 * @property {number} currentPage one-based
 * @property {number} zoom
 * @property {'page'|'width'|null} fitMode
 * @property {boolean} isModified setting it true counts a new revision (revisions.js)
 * @property {number} [revision] the count of changes, which a save compares at its end
 * @property {import('./fileStamp.js').FileStamp} [file] the file as opened or last saved
 * @property {PageRecord[]} pages
 * @property {object[]} outline
 * @property {boolean} isXfa
 * @property {boolean} [xfaComputesValues]
 * @property {object} [shared] set for a document of the office library
 */

/**
 * @typedef {object} PageRecord
 * @property {number} pageNumber one-based display position
 * @property {number} originalPageIndex zero-based index in the document's current bytes
 * @property {number} rotation
 * @property {object[]} [annotations]
 * @property {string[]} [designerFields]
 */

export {}
