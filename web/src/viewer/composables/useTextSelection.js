// Selected page text: copying it (read by the line model, not the browser's
// own reading), its menu, and replacing or commenting on it.
import { computed, reactive, watch } from 'vue'
import { isTyping } from '../../services/keys.js'
import { normalRotation } from '../geometry.js'
import { clipboardEntry, selectedText } from '../textLines.js'
import { readingFrame } from '../readingFrame.js'
import { popupPosition } from '../tools/placement.js'
import { boxToStored, linesOver, replaceParagraph, replaceRun, replaceSelection } from '../textReplacement.js'

/**
 * @param {{document: () => object, app: object, tools: object, container: import('vue').Ref, view: object, pdf: () => Promise<object>}} options
 *   view: the page rendering (pages, zoom, textLayers, geometry)
 */
export function useTextSelection({ document: doc, app, tools, container, view, pdf }) {
  const { pages, zoom, textLayers } = view
  const docId = () => doc().id
  let recorded = null
  const menu = reactive({ open: false, x: 0, y: 0, text: '' })

  function pageSelection() {
    const sel = window.getSelection?.()
    if (!sel || sel.isCollapsed || !sel.rangeCount) return null
    if (!sel.toString().trim()) return null
    const start = sel.getRangeAt(0).startContainer
    const span = (start.nodeType === 1 ? start : start.parentElement)?.closest?.('.text-layer-item')
    const frame = span?.closest('.pdf-page-wrapper')
    if (!frame?.dataset.page || !container.value?.contains(frame)) return null
    const text = rangeText(sel.getRangeAt(0)).trim()
    if (!text) return null
    return { sel, text, span, frame }
  }
  // The selected text read by the line model, page after page: the spans
  // themselves sit apart, so the browser's own reading glues lines together.
  function rangeText(range) {
    const byPage = []
    for (const span of container.value.querySelectorAll('.text-layer-item')) {
      if (!range.intersectsNode(span)) continue
      const node = span.firstChild
      const whole = span.textContent
      let from = 0
      let to = whole.length
      if (node && range.startContainer === node) from = range.startOffset
      if (node && range.endContainer === node) to = range.endOffset
      if (range.endContainer === span && range.endOffset === 0) continue
      const n = Number(span.closest('.pdf-page-wrapper')?.dataset.page)
      if (!byPage.length || byPage[byPage.length - 1].n !== n) byPage.push({ n, parts: [] })
      byPage[byPage.length - 1].parts.push({ index: Number(span.dataset.textIndex), text: whole.slice(from, to) })
    }
    return byPage
      .map(({ n, parts }) => {
        const page = pages.value[n - 1]
        const items = page ? (textLayers.get(page.originalPageIndex) ?? []) : []
        const geom = page && view.geomOf(page)
        if (!geom) return parts.map((p) => p.text).join('')
        // Text running across the unturned page is read in the frame it runs along, as its layer is laid out.
        const frame = readingFrame(items, geom, page.rotation, view.unrotatedOf(page))
        return frame ? selectedText(frame.items, frame.geom, parts) : selectedText(items, geom, parts)
      })
      .join('\n')
  }
  function onCopy(e) {
    // A text field, text area, list box or editable text keeps its own copying.
    if (isTyping(e.target, { lists: true }) || isTyping(document.activeElement, { lists: true })) return
    const found = pageSelection()
    if (!found || !e.clipboardData) return
    e.clipboardData.setData('text/plain', found.text)
    e.preventDefault()
  }
  function copyText(text) {
    app.addToClipboard(clipboardEntry(text))
    navigator.clipboard?.writeText(text).catch((err) => console.error('Failed to copy to system clipboard:', err))
  }
  // Ctrl+C copies the selected page text; the key goes on to others too.
  function onKey(e) {
    if ((e.ctrlKey || e.metaKey) && e.key === 'c' && !isTyping(e.target, { lists: true })) {
      const found = pageSelection()
      if (found) copyText(found.text)
    }
    return false
  }
  function onSelectionChange() {
    const found = pageSelection()
    if (!found) return
    const frameBox = found.frame.getBoundingClientRect()
    const rects = [...found.sel.getRangeAt(0).getClientRects()]
    if (!rects.length) return
    const l = Math.min(...rects.map((r) => r.left))
    const t = Math.min(...rects.map((r) => r.top))
    const r = Math.max(...rects.map((x) => x.right))
    const b = Math.max(...rects.map((x) => x.bottom))
    const page = pages.value[Number(found.frame.dataset.page) - 1]
    const item = page ? textLayers.get(page.originalPageIndex)?.[Number(found.span.dataset.textIndex)] : null
    recorded = {
      pageNum: Number(found.frame.dataset.page),
      text: found.text,
      x: (l - frameBox.left) / zoom.value,
      y: (t - frameBox.top) / zoom.value,
      width: (r - l) / zoom.value,
      height: (b - t) / zoom.value,
      fontSize: (parseFloat(found.span.style.fontSize) || 14 * zoom.value) / zoom.value,
      fontName: item?.fontName || undefined,
    }
  }
  function openMenu(e) {
    const found = pageSelection()
    const text = found?.text ?? recorded?.text
    if (!text) return
    e.preventDefault()
    Object.assign(menu, { open: true, x: e.clientX, y: e.clientY, text })
  }
  function closeMenu() {
    menu.open = false
    recorded = null
  }
  // Replacing the selected page text, or its whole paragraph, with a text box.
  async function textContext() {
    return { app, tools, documentId: docId(), pdf: await pdf() }
  }
  function selectionPage(sel) {
    const page = pages.value[sel.pageNum - 1]
    if (!page) return null
    const vp = view.viewportOf(sel.pageNum - 1)
    return { page, rotation: normalRotation(page.rotation), size: view.markSize(page), shown: { width: vp.width / zoom.value, height: vp.height / zoom.value } }
  }
  async function editSelectedText(paragraph = false) {
    const sel = recorded
    closeMenu()
    const at = sel && selectionPage(sel)
    window.getSelection()?.removeAllRanges()
    if (!at) return
    try {
      const ctx = await textContext()
      if (!paragraph) return await replaceSelection(ctx, at.page, sel, at.rotation, at.size.width, at.size.height, at.shown)
      const done = await replaceParagraph(ctx, at.page, textLayers.get(at.page.originalPageIndex) ?? [], sel, at.rotation, at.size.width, at.size.height)
      if (!done) tools.notice = 'viewer.noParagraphHere'
    } catch (err) {
      console.error('Text not replaced:', err)
    }
  }
  function onTextMouseUp() {
    if (app.currentTool === 'edit-text' && pageSelection() && recorded) editSelectedText(false)
  }
  function commentFromMenu() {
    commentOnSelection(menu.x, menu.y)
  }
  function commentOnSelection(x, y) {
    const sel = recorded
    const at = sel && selectionPage(sel)
    closeMenu()
    if (!at) return
    window.getSelection()?.removeAllRanges()
    tools.openPopup({
      kind: 'comment',
      mode: 'selection',
      documentId: docId(),
      pageNumber: at.page.pageNumber,
      ...popupPosition(x, y, window.innerWidth, window.innerHeight),
      quote: sel.text,
      box: boxToStored(sel, at.rotation, at.size.width, at.size.height),
      text: '',
    })
  }
  // Picking a tool acts on the selected page text; leaving select drops the selected mark.
  watch(
    () => app.currentTool,
    (tool, was) => {
      if (was === 'select' && tool !== 'select') tools.select(null)
      const found = pageSelection()
      if (!found || !recorded) return
      if (tool === 'edit-text') editSelectedText(false)
      else if (tool === 'comment') {
        const first = found.sel.getRangeAt(0).getClientRects()[0]
        commentOnSelection((first?.right ?? 0) + 10, first?.top ?? 0)
        app.setTool('select')
      }
    },
  )
  async function replaceTextRun(run) {
    const page = pages.value.find((p) => p.pageNumber === run?.pageNumber)
    if (!page || !run.rect) return null
    return replaceRun(await textContext(), page, run)
  }
  // The fit warning of a replaced paragraph, while its box is the selected one.
  const paragraphExcess = computed(() => {
    const check = tools.fitCheck
    if (!check || tools.selected?.id !== check.id) return 0
    const rec = pages.value.flatMap((p) => p.annotations ?? []).find((a) => a.id === check.id)
    return linesOver(check, rec)
  })
  watch(
    () => tools.selected?.id,
    (id) => {
      if (tools.fitCheck && tools.fitCheck.id !== id) tools.fitCheck = null
    },
  )
  watch(
    () => doc().data,
    () => (tools.fitCheck = null),
  )

  function copyFromMenu() {
    copyText(menu.text)
    window.getSelection()?.removeAllRanges()
    closeMenu()
  }

  function start() {
    window.document.addEventListener('selectionchange', onSelectionChange)
    window.document.addEventListener('copy', onCopy)
  }
  function stop() {
    window.document.removeEventListener('selectionchange', onSelectionChange)
    window.document.removeEventListener('copy', onCopy)
  }

  return {
    menu,
    openMenu,
    closeMenu,
    copyFromMenu,
    editSelectedText,
    commentFromMenu,
    onTextMouseUp,
    onKey,
    replaceTextRun,
    paragraphExcess,
    start,
    stop,
  }
}
