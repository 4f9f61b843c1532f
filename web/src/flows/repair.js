// Repair: the document's structure rebuilt by qpdf, as one undo step. The
// marks stay with their pages; a page that could not be recovered is named in
// the result.
import { errorText } from '../services/messages.js'
import { toBytes } from '../services/bytes.js'
import { carryAnnotations } from './pages.js'

/** @param {import('./context.js').FlowContext} ctx */
export function createRepairFlow(ctx) {
  const { store, pdf, messages, t, invoke } = ctx

  async function repair() {
    const d = store.activeDocument
    if (!d?.data || ctx.refuseForXfa?.(d)) return false
    const available = await invoke('is_qpdf_available').then(
      (v) => v === true,
      () => false,
    )
    if (!available) {
      messages.showError(t('app.repair.unavailable'))
      return false
    }
    const yes = await messages.ask(t('app.repair.confirmMessage'), {
      title: t('app.repair.confirmTitle'),
      kind: 'warning',
      okLabel: t('app.repair.repair'),
      cancelLabel: t('common.cancel'),
    })
    if (!yes) return false
    try {
      const before = store.snapshotDocument(d.id)
      let bytes = null
      try {
        bytes = (await pdf.write(d)).bytes
      } catch {
        bytes = null
      }
      const fromOwnBytes = !bytes
      const repaired = toBytes(await invoke('repair_pdf', { data: toBytes(bytes ?? d.data) }))
      const record = await pdf.load(repaired, d.name, d.path)
      // Marks travel by position; from the file's own bytes the pages stand in file order.
      const source = fromOwnBytes ? [...d.pages].sort((a, b) => a.originalPageIndex - b.originalPageIndex) : d.pages
      const pages = carryAnnotations(source, record.pages, record.pages.length, 0)
      const count = d.pageCount
      ctx.dropRendered?.(d.id)
      store.updateDocument(d.id, {
        data: record.data,
        pageCount: record.pageCount,
        pages,
        outline: record.outline,
        currentPage: Math.min(d.currentPage ?? 1, record.pageCount),
        isModified: true,
      })
      store.recordContentChange(d.id, before, 'history.repair')
      messages.showInfo(
        record.pageCount < count
          ? t('app.repair.donePartial', { pages: record.pageCount, before: count })
          : t('app.repair.done', { pages: record.pageCount, count: record.pageCount }),
      )
      return true
    } catch (err) {
      console.error('Repair failed:', err)
      messages.showError(t('app.repair.failed', { error: errorText(err) }))
      return false
    }
  }

  return { repair }
}
