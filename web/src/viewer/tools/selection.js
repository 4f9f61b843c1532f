// The page's text selection, and the marks a markup or link tool makes of it
// when picked while text is selected.
import { newId } from '../../services/ids.js'
import { ascentFor, keptBoxes, selectionLines } from './markup.js'
import { linkLines } from './placement.js'
import { openLinkPopup } from './popups.js'

// The selection on this page, in page units of the displayed frame.
export function pageSelectionHere(ctx) {
  const sel = window.getSelection?.()
  if (!sel || sel.isCollapsed || !sel.rangeCount) return null
  const frame = ctx.layer.value?.parentElement
  const textLayer = frame?.querySelector('.text-layer')
  if (!textLayer || !frame.contains(sel.anchorNode)) return null
  const { zoom, geom } = ctx.props
  const lr = textLayer.getBoundingClientRect()
  const ratio = geom?.width && Math.abs(lr.width / geom.width - 1) > 0.01 ? geom.width / lr.width : 1
  const rects = [...sel.getRangeAt(0).getClientRects()].map((r) => ({
    x: ((r.left - lr.left) * ratio) / zoom,
    y: ((r.top - lr.top) * ratio) / zoom,
    width: (r.width * ratio) / zoom,
    height: (r.height * ratio) / zoom,
  }))
  return { sel, text: sel.toString(), rects, first: sel.getRangeAt(0).getClientRects()[0] }
}

export function markupFromSelection(ctx, type) {
  const found = pageSelectionHere(ctx)
  if (!found) return false
  const boxes = selectionLines(found.rects, ctx.props.zoom).filter((b) => b.width > 5)
  const kept = keptBoxes(boxes.map(ctx.storedBox), type, ctx.annotations.value)
  found.sel.removeAllRanges()
  if (!kept.length) return true
  const groupId = kept.length > 1 ? newId() : undefined
  const settings = ctx.settings.value
  const list = kept.map((b, i) =>
    ctx.make({
      type,
      ...b,
      color: settings.color,
      opacity: settings.opacity ?? 1,
      textAscent: ascentFor(boxes[i] ?? b, ctx.lines.value),
      ...(groupId ? { groupId } : {}),
    }),
  )
  ctx.app.addAnnotations(ctx.docId(), list)
  return true
}

export function linkFromSelection(ctx) {
  const found = pageSelectionHere(ctx)
  if (!found) return false
  const boxes = linkLines(found.rects).map(ctx.storedBox)
  found.sel.removeAllRanges()
  if (boxes.length) openLinkPopup(ctx, boxes)
  return true
}
