// The annotations earlier saves of the editor wrote are drawn from its model,
// once: pdf.js, which draws every other annotation from its appearance as
// other readers do, is told to leave them out of page pictures.
import { loadEditing } from './editingLoader.js'
import { readOnlyDocument } from './pdfService.js'

/** Hides the annotations earlier saves of the editor wrote; answers their ids. */
export async function hideWritten(doc, bytes) {
  const byPage = await (await loadEditing()).writtenIdsOf(bytes, readOnlyDocument)
  const ids = new Set([...byPage.values()].flat())
  for (const id of ids) doc.annotationStorage.setValue(id, { noView: true })
  return ids
}
