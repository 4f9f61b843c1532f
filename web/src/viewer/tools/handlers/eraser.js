// The eraser: marks under the pointer go, strokes lose the stretch it crosses.
import { eraseAt } from '../eraser.js'

export default function eraserHandler(ctx) {
  function erase(p) {
    const { app } = ctx
    const id = ctx.docId()
    const candidates = ctx.annotations.value.filter((a) => !app.heldByOther(id, a.id))
    const out = eraseAt(candidates, ctx.stored(p), (fields) => ctx.make(fields))
    if (out.deletes.length) app.deleteAnnotations(id, out.deletes)
    if (out.updates.length)
      app.updateAnnotations(
        id,
        out.updates.map((a) => ({ ...a, updatedAt: ctx.stamp() })),
      )
    if (out.adds.length) app.addAnnotations(id, out.adds)
  }
  function down(e, p) {
    e.preventDefault()
    erase(p)
    ctx.listen(gesture)
  }
  const gesture = { move: (e, p) => erase(p), up: () => {} }
  return { down, move: gesture.move, up: gesture.up, key: () => false }
}
