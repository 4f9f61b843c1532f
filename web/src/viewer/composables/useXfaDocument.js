// An XFA form in the view: its laid-out pages, the storage pdf.js keeps
// their typed values in, its repeatable sections, and what was typed kept
// or saved.
import { markRaw, reactive, ref, shallowRef, toRaw, watch } from 'vue'
import { getXfaPageViewport } from 'pdfjs-dist'

/**
 * @param {{document: () => object, app: object, emit: Function, pdfDoc: object}} options
 */
export function useXfaDocument({ document, app, emit, pdfDoc }) {
  const pages = reactive(new Map())
  const storage = shallowRef(null)
  // How many repeatable sections the form has; the banner offers them only when there are some.
  const sectionCount = ref(0)
  const data = () => toRaw(document().data)

  watch(
    () => [data(), document().isXfa],
    async ([bytes, isXfa]) => {
      sectionCount.value = 0
      if (!isXfa || !bytes) return
      try {
        const xfa = await import('../xfa/xfaSections.js')
        const packets = await xfa.readXfaPackets(bytes)
        const count = packets ? xfa.listSections(packets.template, packets.datasets).length : 0
        if (data() === bytes) sectionCount.value = count
      } catch {
        // no sections to offer
      }
    },
    { immediate: true },
  )

  // The loaded form's typing marks the document changed.
  function opened(doc) {
    doc.annotationStorage.onSetModified = () => emit('xfa-filled')
    storage.value = doc.annotationStorage
  }

  // A page is its layout's markup: no picture, text, marks, links or fields.
  // Answers the page's viewport, or null when it has no markup.
  async function layOut(proxy, z) {
    const markup = await proxy.getXfa?.()
    return markup ? { markup: markRaw(markup), viewport: getXfaPageViewport(markup, { scale: z }) } : null
  }

  const shows = (id) => id === document().id && document().isXfa && !pdfDoc.destroyed

  // The form's bytes with what was typed, from the document shown; null when nothing was typed.
  async function saveFilled(id) {
    if (!shows(id)) return null
    const doc = await pdfDoc.get().catch(() => null)
    if (!doc || !doc.annotationStorage.size) return null
    const filled = await doc.saveDocument()
    // The next typing marks the document changed again.
    doc.annotationStorage.resetModified()
    return filled
  }

  async function printable(id, indexes) {
    if (!shows(id)) return null
    const doc = await pdfDoc.get()
    const { renderXfaForPrint } = await import('../xfa/xfaPrint.js')
    return renderXfaForPrint(doc, indexes ?? null)
  }

  // What was typed into the form stays with the document when its view goes;
  // answers once that is done.
  function keepTyped(doc, stillOpen) {
    const d = document()
    if (!(stillOpen && d.isXfa && doc?.annotationStorage.size > 0)) return Promise.resolve()
    const id = d.id
    // Values already saved to the file leave the document unchanged.
    const isModified = !!d.isModified
    return doc.saveDocument().then(
      (filled) => app.updateDocument(id, { data: filled, isModified }),
      (err) => console.error('Could not keep what was typed into this form:', err),
    )
  }

  return { pages, storage, sectionCount, opened, layOut, saveFilled, printable, keepTyped }
}
