// Opening the layer's popups: the link address, the stamp picker and the
// comment editor. They live in the tools store, so one is open at a time;
// the open one takes the focus (AnnotationPopups.vue).
import { popupPosition } from './placement.js'

const where = (ctx) => ({ documentId: ctx.docId(), pageNumber: ctx.props.page.pageNumber })
const commentPopupAt = (x, y) => popupPosition(x, y, window.innerWidth, window.innerHeight)

export function openLinkPopup(ctx, boxes) {
  ctx.tools.openPopup({ kind: 'link', ...where(ctx), boxes, url: '' })
}

export function openStampPicker(ctx, p) {
  ctx.tools.openPopup({ kind: 'stamp', ...where(ctx), at: p, custom: false, text: '', color: '#2196F3' })
}

export function openCommentFor(ctx, selection, x, y) {
  ctx.tools.openPopup({ kind: 'comment', mode: 'selection', ...where(ctx), ...commentPopupAt(x, y), quote: selection.text, box: selection.box, text: '' })
}

export function openNote(ctx, p, x, y) {
  ctx.tools.openPopup({ kind: 'comment', mode: 'note', ...where(ctx), ...commentPopupAt(x, y), at: ctx.stored(p), text: '' })
}

export function openExistingComment(ctx, a) {
  const r = ctx.layer.value.getBoundingClientRect()
  const d = ctx.displayOf(a)
  const pos = commentPopupAt(r.left + (d.left + d.width) * ctx.props.zoom + 10, r.top + d.top * ctx.props.zoom)
  ctx.tools.openPopup({ kind: 'comment', mode: 'edit', ...where(ctx), ...pos, id: a.id, quote: a.content, text: a.comment ?? '' })
}
