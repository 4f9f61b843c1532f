// A save of a document the writing library cannot read is written from the
// native repair of its bytes (see writableDocument.js). Kept apart from the
// writing library, which the main bundle loads only on demand.
export const UNWRITABLE = 'UnwritableDocumentError'

// write(doc, options) -> {bytes, unwritten}; repair(bytes) -> bytes the writing
// library can read. The repaired bytes are written in place of the document's
// own only when its own cannot be read; a failed repair leaves the first error
// to report. An appended save (a signed file) is never repaired: the repaired
// bytes are not the signed ones, so the save asks as for any change that
// cannot be appended.
export function writeRepairing(write, repair) {
  return async (doc, options) => {
    try {
      return await write(doc, options)
    } catch (err) {
      if (err?.name !== UNWRITABLE) throw err
      if (options?.append) throw Object.assign(new Error(`The signed file cannot be appended to: ${err.message}`), { name: 'CannotAppend' })
      let repaired
      try {
        repaired = await repair(doc.data)
      } catch (why) {
        console.error('Could not repair the document for saving:', why)
        throw err
      }
      return write({ ...doc, data: repaired })
    }
  }
}
