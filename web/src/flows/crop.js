// The viewer's crop box applied to the chosen pages, as one undoable step.
import { errorText } from '../services/messages.js'

/** @param {import('./context.js').FlowContext & {dropRendered: (id: string) => void}} ctx */
export function createCropFlow(ctx) {
  const { store, pdf, messages, t } = ctx

  function enterCropMode() {
    const d = store.activeDocument
    if (!d || ctx.refuseForXfa(d)) return
    return ctx.viewer()?.enterCropMode()
  }

  async function cropPages(margins, pageNumbers) {
    const d = store.activeDocument
    if (!d?.data) return
    try {
      const before = store.snapshotDocument(d.id)
      const { bytes } = await pdf.write(d)
      const cropped = await pdf.crop(bytes, pageNumbers, margins)
      const record = await pdf.load(cropped, d.name, d.path)
      // Page images of the old bytes would show the uncropped pages.
      ctx.dropRendered(d.id)
      store.updateDocument(d.id, { data: record.data, pageCount: record.pageCount, pages: record.pages, outline: record.outline })
      store.recordContentChange(d.id, before, 'history.crop')
    } catch (err) {
      messages.showError(t('app.errors.crop', { error: errorText(err) }))
    }
  }

  return { enterCropMode, cropPages }
}
