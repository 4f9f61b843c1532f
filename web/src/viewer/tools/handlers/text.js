// The text tool: a press on a text box edits it; a drag elsewhere (or a
// click) makes a new box sized to the drag and starts editing it.
import { computed, nextTick, shallowRef } from 'vue'
import { textBoxFromDrag } from '../placement.js'

export default function textHandler(ctx, { editing }) {
  const drag = shallowRef(null) // {start, end}

  function topmostAt(p) {
    const s = ctx.stored(p)
    const list = ctx.annotations.value
    for (let i = list.length - 1; i >= 0; i--) {
      const a = list[i]
      const x = a.x + Math.min(0, a.width)
      const y = a.y + Math.min(0, a.height)
      if (s.x >= x && s.x <= x + Math.abs(a.width) && s.y >= y && s.y <= y + Math.abs(a.height)) return a
    }
    return null
  }
  function down(e, p) {
    editing.flushEditing()
    const el = e.target.closest?.('.annotation-text')
    const hit = el ? ctx.find(el.dataset.annotationId) : topmostAt(p)
    if (hit?.type === 'text') {
      ctx.tools.select(ctx.docId(), hit.id)
      ctx.app.setTool('select')
      nextTick(() => editing.startEditing(hit))
      return
    }
    e.preventDefault()
    drag.value = { start: p, end: p }
    ctx.listen(gesture)
  }
  function move(e, p) {
    if (drag.value) drag.value = { ...drag.value, end: p }
  }
  function up() {
    const d = drag.value
    if (!d) return
    drag.value = null
    const settings = ctx.settings.value
    const fontSize = Number(settings.fontSize) || 14
    const where = ctx.storedBox(textBoxFromDrag(d.start, d.end, fontSize))
    const rec = ctx.make({
      type: 'text',
      ...where,
      color: settings.textColor || '#000000',
      opacity: 1,
      content: '',
      fontSize,
      fontFamily: settings.fontFamily || 'Arial',
    })
    // Recorded as one step when it is left with text in it.
    ctx.app.addAnnotation(ctx.docId(), rec, false)
    editing.adoptNew(rec.id)
    ctx.tools.select(ctx.docId(), rec.id)
    ctx.app.setTool('select')
    nextTick(() => setTimeout(() => editing.startEditing(ctx.find(rec.id)), 10))
  }

  const preview = computed(() => {
    const d = drag.value
    if (!d) return null
    const z = ctx.props.zoom
    return {
      left: `${Math.min(d.start.x, d.end.x) * z}px`,
      top: `${Math.min(d.start.y, d.end.y) * z}px`,
      width: `${Math.abs(d.end.x - d.start.x) * z}px`,
      height: `${Math.abs(d.end.y - d.start.y) * z}px`,
    }
  })

  const gesture = { move, up }
  return { down, move, up, key: () => false, preview }
}
