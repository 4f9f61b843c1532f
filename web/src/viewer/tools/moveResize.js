// Moving and resizing a mark with the select tool. While a mark is dragged it
// stays as it is in the store and is carried on screen by an offset that only
// its own item reads, so a move re-renders that one mark and repaints nothing
// else; the store hears the release, as one undo step.
import { reactive, shallowRef } from 'vue'
import { displayBox, dragCorner, movedTo, resizeBox } from './transform.js'

export function useMoveResize(ctx) {
  const { app } = ctx
  let moving = null // {id, before, offset, press, corner}
  let resizing = null // {handle, press, before, box}
  const carried = reactive({ id: null, x: 0, y: 0, resizing: false })
  // A resized mark is drawn from a live copy only its own item reads.
  const resized = shallowRef(null)
  // The click that ends a drag opens nothing.
  let suppressClick = false

  function commitDrag(before, after, verb, key) {
    suppressClick = true
    const id = ctx.docId()
    const kept = ctx.deep(after)
    app.updateAnnotation(id, after, false)
    app.pushHistory(id, {
      type: 'annotation',
      description: `${verb} ${before.type}`,
      label: { key, annotation: before.type },
      undo: () => app.updateAnnotation(id, ctx.deep(before), false),
      redo: () => app.updateAnnotation(id, ctx.deep(kept), false),
    })
  }

  function applyMove(p) {
    const m = moving
    if (!m) return
    const rotation = ctx.rotation.value
    const W = ctx.W.value
    const H = ctx.H.value
    const corner = m.corner ? { x: ctx.stored(p).x - m.offset.x, y: ctx.stored(p).y - m.offset.y } : dragCorner(m.press, p, m.offset, rotation, W, H)
    if (!corner) return
    m.corner = corner
    const from = displayBox(m.before, rotation, W, H)
    const to = displayBox({ ...m.before, ...corner }, rotation, W, H)
    carried.x = (to.left - from.left) * ctx.props.zoom
    carried.y = (to.top - from.top) * ctx.props.zoom
    carried.id = m.id
  }
  function endMove() {
    ctx.flushFrame()
    const m = moving
    moving = null
    const c = m.corner
    if (c && ctx.find(m.id) && (c.x !== m.before.x || c.y !== m.before.y)) commitDrag(m.before, movedTo(m.before, c.x, c.y), 'Move', 'history.move')
    carried.id = null
  }
  const move = { move: (e, p) => ctx.onFrame(() => applyMove(p)), up: endMove }

  function applyResize(p) {
    const r = resizing
    if (!r) return
    r.box = resizeBox(r.before, r.handle, p.x - r.press.x, p.y - r.press.y, ctx.rotation.value, r.before.type)
    if (!resized.value) {
      resized.value = reactive(ctx.deep(r.before))
      Object.assign(carried, { id: r.before.id, x: 0, y: 0, resizing: true })
    }
    Object.assign(resized.value, r.box)
  }
  function endResize() {
    ctx.flushFrame()
    const r = resizing
    resizing = null
    const b = r.before
    const box = r.box
    if (box && ctx.find(b.id) && (box.x !== b.x || box.y !== b.y || box.width !== b.width || box.height !== b.height)) {
      commitDrag(b, { ...ctx.deep(b), ...box, updatedAt: ctx.stamp() }, 'Update', 'history.update')
    }
    resized.value = null
    Object.assign(carried, { id: null, resizing: false })
  }
  const resize = { move: (e, p) => ctx.onFrame(() => applyResize(p)), up: endResize }

  function onItemPress(e, a) {
    suppressClick = false
    if (ctx.props.tool !== 'select' || e.button !== 0 || resizing) return
    if (ctx.frozen(a) || app.editingTextAnnotationId === a.id) return
    e.preventDefault()
    if (document.activeElement?.classList?.contains('text-annotation-editor')) document.activeElement.blur()
    const p = ctx.pointOf(e)
    const s = ctx.stored(p)
    moving = { id: a.id, before: ctx.deep(a), offset: { x: s.x - a.x, y: s.y - a.y }, press: p, corner: null }
    ctx.listen(move)
  }
  function onHandle(e, a, handle) {
    if (e.button !== 0 || ctx.frozen(a)) return
    e.preventDefault()
    resizing = { handle, press: ctx.pointOf(e), before: ctx.deep(a), box: null }
    ctx.listen(resize)
  }
  // Whether this click ends a drag (and so opens nothing); asked once per click.
  function clickEndsDrag() {
    const was = suppressClick
    suppressClick = false
    return was
  }
  return { carried, resized, onItemPress, onHandle, clickEndsDrag }
}
