// A page's marks alone on a sheet of the page's size, drawn the way a saved
// file carries them: laid over a picture of the page, they show it with its
// marks without the document itself being read or written.
import { degrees, PDFDocument, PDFName, PDFNumber } from 'pdf-lib'
import { writeStandardAnnotations } from './standardAnnotations.js'
import { drawPlainMarks } from './flatten.js'

/**
 * @param {{view: number[], userUnit?: number, rotation?: number}} box the page's
 *   visible box [x0, y0, x1, y1] and user unit as the renderer reads them, and
 *   the rotation it is shown with
 * @param {object[]} marks the page's marks
 * @returns {Promise<Uint8Array>} a one-page PDF
 */
export async function markSheet({ view, userUnit = 1, rotation = 0 }, marks) {
  const doc = await PDFDocument.create({ updateMetadata: false })
  const [x0, y0, x1, y1] = view
  const page = doc.addPage([x1 - x0, y1 - y0])
  page.setMediaBox(x0, y0, x1 - x0, y1 - y0)
  if (userUnit && userUnit !== 1) page.node.set(PDFName.of('UserUnit'), PDFNumber.of(userUnit))
  page.setRotation(degrees(rotation))
  const failed = await writeStandardAnnotations(doc, { 1: marks }, [{ pageNumber: 1, rotation }])
  if (failed.length) console.warn('Some marks could not be drawn on the sheet:', failed)
  drawPlainMarks(doc, [], { 1: marks }, () => 0)
  return doc.save({ useObjectStreams: false })
}
