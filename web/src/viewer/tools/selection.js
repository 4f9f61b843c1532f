// The page's text selection, and the marks a markup or link tool makes of it
// when picked while text is selected.
import { newId } from '../../services/ids.js'
import { ascentFor, keptBoxes, selectionLines } from './markup.js'
import { linkLines } from './placement.js'
import { openLinkPopup } from './popups.js'

// The selection on this page, its rectangles in the page's unrotated frame
// (rects) and in the frame its text runs left to right in (textRects).
export function pageSelectionHere(ctx) {
  const sel = window.getSelection?.()
  if (!sel || sel.isCollapsed || !sel.rangeCount) return null
  const frame = ctx.layer.value?.parentElement
  const textLayer = frame?.querySelector('.text-layer')
  if (!textLayer || !frame.contains(sel.anchorNode)) return null
  const { zoom } = ctx.props
  // The text layer turns with the page: on screen it covers the page as shown.
  const lr = textLayer.getBoundingClientRect()
  const shownWidth = (ctx.rotation.value % 180 ? ctx.H.value : ctx.W.value) * zoom
  const ratio = shownWidth && Math.abs(lr.width / shownWidth - 1) > 0.01 ? shownWidth / lr.width : 1
  const shown = (x, y) => ({ x: ((x - lr.left) * ratio) / zoom, y: ((y - lr.top) * ratio) / zoom })
  const rects = [...sel.getRangeAt(0).getClientRects()].map((r) => {
    const a = ctx.stored(shown(r.left, r.top))
    const b = ctx.stored(shown(r.right, r.bottom))
    return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(b.x - a.x), height: Math.abs(b.y - a.y) }
  })
  // Lines are found where the text runs left to right: on text running up or
  // down the unrotated page its lines stand side by side there.
  return { sel, text: sel.toString(), rects, textRects: rects.map(ctx.textFromStored), first: sel.getRangeAt(0).getClientRects()[0] }
}

export function markupFromSelection(ctx, type) {
  const found = pageSelectionHere(ctx)
  if (!found) return false
  const lines = selectionLines(found.textRects, ctx.props.zoom).filter((b) => b.width > 5)
  found.sel.removeAllRanges()
  const kept = lines.flatMap((line) => keptBoxes([line], type, ctx.annotations.value, ctx.storedFromText).map((box) => ({ line, box })))
  if (!kept.length) return true
  const groupId = kept.length > 1 ? newId() : undefined
  const settings = ctx.settings.value
  const turn = ctx.textTurn.value ? { textTurn: ctx.textTurn.value } : {}
  const list = kept.map(({ line, box }) =>
    ctx.make({
      type,
      ...box,
      color: settings.color,
      opacity: settings.opacity ?? 1,
      textAscent: ascentFor(line, ctx.lines.value),
      ...turn,
      ...(groupId ? { groupId } : {}),
    }),
  )
  ctx.app.addAnnotations(ctx.docId(), list)
  return true
}

export function linkFromSelection(ctx) {
  const found = pageSelectionHere(ctx)
  if (!found) return false
  const boxes = linkLines(found.textRects).map(ctx.storedFromText)
  found.sel.removeAllRanges()
  if (boxes.length) openLinkPopup(ctx, boxes)
  return true
}
