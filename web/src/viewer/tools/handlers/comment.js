// The comment tool lets presses through to the page's text: a release over a
// selection comments on it, anywhere else it opens a note at the pointer.
import { openCommentFor, openNote } from '../popups.js'
import { pageSelectionHere } from '../selection.js'

export default function commentHandler(ctx) {
  // A release on the page frame, outside the marks and popups.
  function up(e) {
    const found = pageSelectionHere(ctx)
    if (found?.text.trim()) {
      const l = Math.min(...found.rects.map((r) => r.x))
      const t = Math.min(...found.rects.map((r) => r.y))
      const r = Math.max(...found.rects.map((q) => q.x + q.width))
      const b = Math.max(...found.rects.map((q) => q.y + q.height))
      const box = { x: l, y: t, width: r - l, height: b - t }
      const first = found.first
      openCommentFor(ctx, { text: found.text, box }, (first?.right ?? e.clientX) + 10, first?.top ?? e.clientY)
    } else openNote(ctx, ctx.pointOf(e), e.clientX + 10, e.clientY + 10)
    ctx.app.setTool('select')
  }
  const none = () => false
  return { down: none, move: none, up, key: none, frameUp: up }
}
