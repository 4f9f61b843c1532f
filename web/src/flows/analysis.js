// The analysis tools: the measurement scale and its calibration, the
// comparison with another document, the accessibility check and its fixes,
// and the faint-writing panel. Comparison and check read copies of the
// document; only an applied fix changes it, as one undo step.
import { errorText } from '../services/messages.js'
import { floating } from '../dialogs/analysis/floating.js'
import { loadEditing } from '../services/pdf/editingLoader.js'

/** @param {import('./context.js').FlowContext & {refuseForXfa: Function, tools?: object, floating?: object, dropRendered?: Function}} ctx */
export function createAnalysisFlow(ctx) {
  const { store, dialogs, messages, t } = ctx
  const tools = () => ctx.tools
  const windows = ctx.floating ?? floating
  const fix = ctx.applyFixes ?? (async (...args) => (await loadEditing()).applyAccessibilityFixes(...args))

  const active = () => {
    const d = store.activeDocument
    return d?.data ? d : null
  }

  // The scale dialog; with a drawn line's length it asks for that length in reality.
  async function openScale(calibrationPts = null) {
    const answer = await dialogs.open('measureScale', { calibrationPts, scale: { ...tools().measureScale } })
    if (answer?.kind === 'use') tools().setMeasureScale(answer.scale)
    else if (answer?.kind === 'calibrate') startCalibration()
    return answer
  }

  function startCalibration() {
    store.setTool('measure-calibrate')
    messages.showInfo(t('measure.calibrateStart'))
  }

  // The viewer reports the calibration line's length in points.
  function calibrated(points) {
    store.setTool('measure-distance')
    return openScale(points)
  }

  // A copy of the document as it stands, marks written, so what is compared is what is seen.
  async function writtenCopy(d) {
    try {
      return (await ctx.pdf.write(d)).bytes
    } catch (err) {
      console.warn('Comparing the document without its unsaved marks:', err)
      return d.data.slice()
    }
  }

  async function openCompare() {
    const d = active()
    if (!d || ctx.refuseForXfa(d)) return false
    windows.compare = { document: { id: d.id, name: d.name, data: await writtenCopy(d) } }
    return true
  }

  // The fixes applied to the document's bytes; its pages and marks stay as they are.
  async function applyFix(id, request) {
    const d = store.documentById(id)
    if (!d?.data) return false
    try {
      const before = store.snapshotDocument(id)
      const bytes = await fix(d.data, request)
      ctx.dropRendered?.(id)
      store.updateDocument(id, { data: bytes })
      store.recordContentChange(id, before, 'history.accessibility')
      return true
    } catch (err) {
      messages.showError(t('accessibility.fixFailed', { error: errorText(err) }))
      return false
    }
  }

  async function openAccessibility() {
    const d = active()
    if (!d || ctx.refuseForXfa(d)) return undefined
    const answer = await dialogs.open('accessibility', {
      documentId: d.id,
      applyFix: (request) => applyFix(d.id, request),
      goToPage: (page) => store.setCurrentPage(d.id, page),
    })
    if (answer === 'open-ocr') ctx.openOcr?.()
    return answer
  }

  function openEnhance() {
    const d = active()
    if (!d) return false
    windows.enhance = d.id
    return true
  }

  return { openScale, startCalibration, calibrated, openCompare, openAccessibility, applyFix, openEnhance }
}
