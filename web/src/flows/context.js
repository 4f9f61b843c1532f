// The small context every root flow is built from. App.vue makes the real
// one; tests hand flows a context of fakes.

/** @typedef {import('../services/documentRecord.js').DocumentRecord} DocumentRecord */
/** @typedef {import('../services/documentRecord.js').PageRecord} PageRecord */

/**
 * @typedef {object} Messages
 * @property {(text: string, title?: string) => Promise<void>} showError
 * @property {(text: string, title?: string) => Promise<void>} showInfo
 * @property {(text: string, opts?: object) => Promise<void>} message
 * @property {(text: string, opts?: object) => Promise<boolean>} ask
 */

/**
 * @typedef {object} FlowContext
 * @property {object} store store `app`
 * @property {object} [share] store `share`: the office connection
 * @property {object} [tools] the annotation tools' store: selection and measuring scale
 * @property {() => object|null} viewer the page viewer's exposed operations, when one is shown
 * @property {() => object|null} header the header bar's exposed operations
 * @property {import('../dialogs/index.js').DialogService} dialogs
 * @property {(name: string, args?: object) => Promise<any>} invoke
 * @property {object} win the native window (setTitle, close, requestClose, onCloseRequested)
 * @property {(key: string, params?: object) => string} t
 * @property {Messages} messages
 * @property {() => number} now
 * @property {PdfOps} pdf
 * @property {FileOps} files
 */

/**
 * @typedef {object} PdfOps
 * @property {(bytes: Uint8Array, name: string, path: string|null) => Promise<DocumentRecord>} load
 * @property {(doc: DocumentRecord, options?: {append?: boolean, pagesUnread?: boolean, file?: {path: string, expected: object|null}}) => Promise<{bytes: Uint8Array|null, written?: import('../services/fileStamp.js').FileStamp, unwritten: import('../services/pdf/savePdf.js').Unwritten}>} write
 *   pagesUnread: saved before a long document's pages are read (rejects with PagesUnread when it cannot be);
 *   file: the document may be written over its file natively, answering the file's stamp as `written`
 * @property {(bytes: Uint8Array, pages: number[], margins: object) => Promise<Uint8Array>} crop
 * @property {(bytes: Uint8Array, marksByPage: Record<number, object[]>, options?: {asSaved?: boolean}) => Promise<Uint8Array|null>} redact burns redaction marks in (null: see applyRedactions' asSaved)
 * @property {(doc: DocumentRecord) => Promise<{bytes: Uint8Array, rest: object|null}>} [pagesRead] a long document's pages read behind its view, for `completePages`
 */

/**
 * @typedef {object} FileOps
 * @property {(bytes: Uint8Array, name: string) => Promise<string|null>} savePDFFile
 * @property {(bytes: Uint8Array, path: string, expected?: import('../services/fileStamp.js').FileStamp|null) => Promise<import('../services/fileStamp.js').FileStamp>} saveToPath the stamp of the written file; refused when the file changed since `expected`
 * @property {(path: string) => string} getFileName
 * @property {(path: string) => Promise<Uint8Array>} readPdfFile
 * @property {() => Promise<{data, name, path}|null>} openPDFFile
 */

export {}
