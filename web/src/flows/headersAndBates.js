// Bates numbers and headers and footers stamped into the pages of the
// document as it stands, each as one undo step.
import { loadEditing } from '../services/pdf/editingLoader.js'
import { errorText } from '../services/messages.js'
import { withoutPdf } from '../services/fileNames.js'

/** @param {import('./context.js').FlowContext & {dropRendered: (id: string) => void, refuseForXfa: Function}} ctx */
export function createPageNumberingFlow(ctx) {
  const { store, dialogs, messages, pdf, t } = ctx

  // Saves the edits, stamps, and makes the result the document's content. Answers whether it worked.
  async function stamp(d, work, label, errorKey) {
    try {
      const before = store.snapshotDocument(d.id)
      const { bytes } = await pdf.write(d)
      const out = await work(bytes)
      const record = await pdf.load(out, d.name, d.path)
      ctx.dropRendered(d.id)
      store.updateDocument(d.id, { data: record.data, pageCount: record.pageCount, pages: record.pages, outline: record.outline })
      store.recordContentChange(d.id, before, label)
      return true
    } catch (err) {
      messages.showError(t(errorKey, { error: errorText(err) }))
      return false
    }
  }

  const applyBates = (d, options) =>
    stamp(d, async (bytes) => (await (await loadEditing()).applyBatesNumbers(bytes, options)).bytes, 'history.bates', 'bates.error')
  const applyBands = (d, settings, context) =>
    stamp(d, async (bytes) => (await loadEditing()).applyHeaderFooter(bytes, settings, context), 'history.headerFooter', 'headerFooter.error')

  function activeDoc() {
    const d = store.activeDocument
    return d?.data && !ctx.refuseForXfa(d) ? d : null
  }

  function openBates() {
    const d = activeDoc()
    if (!d) return undefined
    return dialogs.open('bates', { pageCount: d.pageCount, apply: (options) => applyBates(d, options) })
  }

  // The title the tokens give: the document's own, else its file name.
  async function titleOf(d) {
    try {
      const { extractPDFMetadata } = await loadEditing()
      const title = String((await extractPDFMetadata(d.data))?.title ?? '').trim()
      if (title) return title
    } catch {
      // An unreadable information dictionary leaves the file name.
    }
    return withoutPdf(d.name)
  }

  async function openHeaderFooter() {
    const d = activeDoc()
    if (!d) return undefined
    return dialogs.open('headerFooter', {
      pageCount: d.pageCount,
      title: await titleOf(d),
      fileName: d.name,
      apply: (settings, context) => applyBands(d, settings, context),
    })
  }

  return { openBates, openHeaderFooter, applyBates, applyBands, titleOf }
}
