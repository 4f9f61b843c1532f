// The one pdf.js document of the view: loaded once per bytes, a newer load
// replacing an older one, destroyed with the view.
import { toRaw } from 'vue'
import { openPdf, openWithXfaIfPossible, takeLoaded, writtenMarksRead } from '../../services/pdf/pdfService.js'
import { hideWritten } from '../../services/pdf/shownAnnotations.js'

/**
 * @param {{document: () => object, opened?: (doc: object) => void}} options
 *   opened: called with an XFA document once it is loaded
 */
export function usePdfDocument({ document, opened = () => {} }) {
  let pdf = null
  let pdfData = null
  let pending = null
  let pendingData = null
  let writtenIds = new Set()
  let written = Promise.resolve()
  const state = { destroyed: false }

  async function get() {
    const bytes = toRaw(document().data)
    if (pdf && pdfData === bytes) return pdf
    if (pending && pendingData === bytes) return pending
    if (pdf) {
      const old = pdf
      pdf = null
      pdfData = null
      old.destroy().catch(() => {})
    }
    pendingData = bytes
    const load = (async () => {
      const isXfa = document().isXfa
      const adopted = takeLoaded(bytes)
      const { task } = adopted ? { task: adopted } : isXfa ? await openWithXfaIfPossible(bytes) : { task: openPdf(bytes) }
      const doc = await task.promise
      // A long document read behind the view shows before the marks written
      // into it are known; its pages that hold annotations wait for them.
      const reading = isXfa ? null : writtenMarksRead(bytes)
      written = isXfa
        ? Promise.resolve()
        : (reading ?? Promise.resolve()).then(async () => {
            writtenIds = await hideWritten(doc, bytes)
          })
      written.catch(() => {})
      if (!reading) await written
      if (pendingData !== bytes || state.destroyed) {
        await task.destroy().catch(() => {})
        if (state.destroyed) throw new Error('The viewer is closed')
        return get()
      }
      pdf = doc
      pdfData = bytes
      if (isXfa) opened(doc)
      return doc
    })()
    pending = load
    try {
      return await load
    } finally {
      if (pending === load) {
        pending = null
        pendingData = null
      }
    }
  }

  // The view goes: no later load is kept; answers the document to let go of.
  function close() {
    state.destroyed = true
    const doc = pdf
    pdf = null
    return doc
  }

  return {
    get,
    close,
    current: () => pdf,
    isWritten: (id) => writtenIds.has(id),
    writtenKnown: () => written,
    get destroyed() {
      return state.destroyed
    },
  }
}
