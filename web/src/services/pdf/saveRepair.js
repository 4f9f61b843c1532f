// A save of a document the writing library cannot read is written from the
// native repair of its bytes (see writableDocument.js). Kept apart from the
// writing library, which the main bundle loads only on demand.
export const UNWRITABLE = 'UnwritableDocumentError'

// write(doc) -> {bytes, unwritten}; repair(bytes) -> bytes the writing library can read.
// The repaired bytes are written in place of the document's own only when
// its own cannot be read; a failed repair leaves the first error to report.
export function writeRepairing(write, repair) {
  return async (doc) => {
    try {
      return await write(doc)
    } catch (err) {
      if (err?.name !== UNWRITABLE) throw err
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
