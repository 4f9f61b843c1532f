// Documents opened for writing. A file updated in place may hold an object
// number more than once; only its newest generation may be written out again.
import { PDFDocument } from 'pdf-lib'
import './pdfLibStreams.js'
import './pdfLibTicks.js'

export function dropSupersededObjects(doc) {
  const newest = new Map()
  const stale = []
  for (const [ref] of doc.context.enumerateIndirectObjects()) {
    const kept = newest.get(ref.objectNumber)
    if (!kept) newest.set(ref.objectNumber, ref)
    else if (ref.generationNumber > kept.generationNumber) {
      stale.push(kept)
      newest.set(ref.objectNumber, ref)
    } else stale.push(ref)
  }
  for (const ref of stale) doc.context.delete(ref)
  return stale.length
}

export async function loadPdfDocument(bytes, options = {}) {
  const doc = await PDFDocument.load(bytes, options)
  dropSupersededObjects(doc)
  return doc
}
