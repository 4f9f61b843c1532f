// The measuring tools: a distance (or the calibration length) is dragged, a
// perimeter or area is clicked point by point and ended with a double click
// or Enter; Escape drops it.
import { computed, shallowRef, triggerRef } from 'vue'
import { keys } from '../../../services/keys.js'
import { measureLabel } from '../../../services/measure.js'
import { finishLine, finishPolyline, lineEnd, measureRecord } from '../measureTool.js'

export default function measureHandler(ctx) {
  const measuring = shallowRef(null) // {mode: 'line'|'poly', kind, calibrate, start, end, points, cursor}
  let stopKeys = null
  const record = (points, kind) => ctx.make(measureRecord(points, kind, ctx.tools.measureScale, ctx.locale.value, ctx.rotation.value, ctx.W.value, ctx.H.value))

  function down(e, p, tool) {
    if (tool.measureShape === 'line') {
      measuring.value = { mode: 'line', kind: tool.measure, calibrate: !!tool.calibrate, start: p, end: p }
      ctx.listen(gesture)
      return
    }
    const m = measuring.value
    if (!m || m.mode !== 'poly' || m.kind !== tool.measure) {
      measuring.value = { mode: 'poly', kind: tool.measure, points: [p], cursor: p }
      stopKeys?.()
      stopKeys = keys.on('viewer', key, { whileTyping: true })
      return
    }
    if (e.detail >= 2) return finishPoly()
    m.points.push(p)
    triggerRef(measuring)
  }
  function move(e, p) {
    const m = measuring.value
    if (!m) return
    if (m.mode === 'line') m.end = lineEnd(m.start, p, e.shiftKey)
    else m.cursor = p
    triggerRef(measuring)
  }
  // The polyline's cursor point follows the pointer without a press.
  function hover(e) {
    if (measuring.value?.mode !== 'poly') return
    measuring.value.cursor = ctx.pointOf(e)
    triggerRef(measuring)
  }
  function up() {
    const m = measuring.value
    if (m?.mode !== 'line') return
    measuring.value = null
    const line = finishLine(m.start, m.end)
    if (!line) return
    if (m.calibrate) {
      ctx.emit('calibrate', Math.hypot(m.end.x - m.start.x, m.end.y - m.start.y))
      return
    }
    ctx.app.addAnnotation(ctx.docId(), record(line, m.kind))
  }
  function finishPoly() {
    const m = measuring.value
    dropped()
    const pts = m && finishPolyline(m.points, m.kind)
    if (pts) ctx.app.addAnnotation(ctx.docId(), record(pts, m.kind))
  }
  function dropped() {
    measuring.value = null
    stopKeys?.()
    stopKeys = null
  }
  function key(e) {
    if (!measuring.value) return false
    if (e.key === 'Enter') {
      e.preventDefault()
      finishPoly()
      return true
    }
    if (e.key === 'Escape') {
      e.preventDefault()
      dropped()
      return true
    }
    return false
  }

  const preview = computed(() => {
    const m = measuring.value
    if (!m) return null
    const z = ctx.props.zoom
    const scale = ctx.tools.measureScale
    if (m.mode === 'line') {
      const label = m.calibrate ? null : measureLabel([m.start, m.end], { kind: 'distance', scale }, ctx.locale.value)
      return { line: { x1: m.start.x * z, y1: m.start.y * z, x2: m.end.x * z, y2: m.end.y * z }, calibrate: m.calibrate, label, at: m.end }
    }
    const pts = [...m.points, m.cursor]
    return {
      poly: pts.map((p) => `${p.x * z},${p.y * z}`).join(' '),
      area: m.kind === 'area',
      label: measureLabel(pts, { kind: m.kind, scale }, ctx.locale.value),
      at: m.cursor,
    }
  })

  const gesture = { move, up }
  return { down, move, up, key, hover, dropped, dispose: dropped, preview }
}
