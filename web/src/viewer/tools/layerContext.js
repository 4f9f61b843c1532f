// What the handlers of one page's annotation layer share: the page, its
// geometry and marks, new records, and the window listeners and frame-paced
// moves of the press being held.
import { computed } from 'vue'
import { useI18n } from 'vue-i18n'
import { useAppStore } from '../../stores/app.js'
import { newId } from '../../services/ids.js'
import { useAnnotationTools } from '../../stores/annotationTools.js'
import { boxToDisplay, normalRotation, toDisplay, toStored } from '../geometry.js'
import { pageTextLines } from '../textLines.js'
import { readingFrames } from '../readingFrame.js'
import { snapLine } from './markup.js'
import { boxToStored, placeCentred } from './transform.js'

export function useLayerContext(props, emit, layer) {
  const app = useAppStore()
  const tools = useAnnotationTools()
  const { locale } = useI18n()

  const docId = () => props.document.id
  const rotation = computed(() => normalRotation(props.page.rotation))
  const W = computed(() => props.unrotated.width)
  const H = computed(() => props.unrotated.height)
  const annotations = computed(() => props.page.annotations ?? [])
  // The page's text lines, built again only when the text or the page
  // geometry really changes (a drag over text holds on to the lines it
  // started on), in the frame the text runs left to right in: the unrotated
  // frame (geom: the page laid out unrotated), or that frame turned the
  // text's way where the text runs up or down it. Each way text runs on the
  // page has its frame and lines, the way most of it runs (the text layer's)
  // first.
  let framesOf = { key: [], frames: [] }
  const textFrames = computed(() => {
    const g = props.geom
    if (!props.items?.length || !g) return [{ quarter: 0, lines: [] }]
    const key = [props.items, g.width, g.height, g.offsetX, g.offsetY, g.zoom, W.value, H.value]
    if (key.length !== framesOf.key.length || key.some((v, i) => v !== framesOf.key[i])) {
      const frames = readingFrames(props.items, g, { width: W.value, height: H.value })
      framesOf = { key, frames: frames.map((f) => ({ quarter: f.quarter, lines: pageTextLines(f.items, f.geom) })) }
    }
    return framesOf.frames
  })
  const lines = computed(() => textFrames.value[0].lines)
  const textTurn = computed(() => textFrames.value[0].quarter)
  const settings = computed(() => app.toolSettings ?? {})

  // Read once per render rather than per mark: a page may hold hundreds.
  const heldHere = computed(() => app.heldBy[props.document.id] ?? {})
  const checkedOut = computed(() => !!app.checkedOutBy[props.document.id])
  const selectedId = computed(() => (tools.selected?.documentId === props.document.id ? tools.selected.id : null))

  const stamp = () => new Date()
  const find = (id) => annotations.value.find((a) => a.id === id) ?? null
  const ctx = {
    props,
    emit,
    layer,
    app,
    tools,
    locale,
    docId,
    rotation,
    W,
    H,
    annotations,
    lines,
    settings,
    stamp,
    find,
    frozen: (a) => !!a.locked || !!heldHere.value[a.id] || checkedOut.value,
    holder: (a) => heldHere.value[a.id] ?? null,
    isSelected: (a) => selectedId.value === a.id,
    make: (fields) => ({ id: newId(), pageNumber: props.page.pageNumber, createdAt: stamp(), updatedAt: stamp(), ...fields }),
    deep: (a) => ({ ...a, points: a.points?.map((p) => ({ ...p })), richContent: a.richContent?.map((s) => ({ ...s })) }),
    pointOf(e) {
      const r = layer.value.getBoundingClientRect()
      return { x: (e.clientX - r.left) / props.zoom, y: (e.clientY - r.top) / props.zoom }
    },
    stored: (p) => toStored(p, rotation.value, W.value, H.value),
    // The way most of the page's text runs in its unrotated frame (quarter
    // turns anticlockwise, 0 along its lines); a shown point in the frame text
    // running a way (that one unless told) runs left to right in, and boxes
    // between that frame and the stored one.
    textTurn,
    textPoint: (p, turn = textTurn.value) => toDisplay(toStored(p, rotation.value, W.value, H.value), turn, W.value, H.value),
    storedFromText: (b, turn = textTurn.value) => boxToStored(b, turn, W.value, H.value),
    textFromStored: (b, turn = textTurn.value) => {
      const d = boxToDisplay(b, turn, W.value, H.value)
      return { x: d.left, y: d.top, width: d.width, height: d.height }
    },
    // The frame of the text a press at a shown point lies on, and its lines:
    // on a page whose text runs more than one way, the one whose line is
    // nearest the point, else the way most of it runs.
    textFrameAt(p) {
      const frames = textFrames.value
      let best = frames[0]
      let distance = Infinity
      if (frames.length > 1) {
        for (const f of frames) {
          const q = toDisplay(toStored(p, rotation.value, W.value, H.value), f.quarter, W.value, H.value)
          const line = snapLine(f.lines, q)
          const d = line ? Math.abs(q.y - (line.y + line.height / 2)) + Math.max(0, line.minX - q.x, q.x - line.maxX) : Infinity
          if (d < distance) [best, distance] = [f, d]
        }
      }
      return best
    },
    storedBox: (b) => boxToStored(b, rotation.value, W.value, H.value),
    centred: (p, w, h, turns = false) => placeCentred(p, w, h, rotation.value, W.value, H.value, turns),
    // A stored box as drawn on the displayed page, in page units.
    displayOf(a) {
      const x = a.x + Math.min(0, a.width)
      const y = a.y + Math.min(0, a.height)
      const w = Math.abs(a.width)
      const h = Math.abs(a.height)
      const r = rotation.value
      if (r === 90) return { left: H.value - y - h, top: x, width: h, height: w }
      if (r === 180) return { left: W.value - x - w, top: H.value - y - h, width: w, height: h }
      if (r === 270) return { left: y, top: W.value - x - w, width: h, height: w }
      return { left: x, top: y, width: w, height: h }
    },
  }

  // The press being held takes the window's moves and its release.
  let held = null // {move(e, p), up(e, p)}
  const onMove = (e) => held?.move(e, ctx.pointOf(e))
  function onUp(e) {
    const gesture = held
    ctx.unlisten()
    gesture?.up(e, ctx.pointOf(e))
  }
  ctx.listen = (gesture) => {
    if (!held) {
      window.addEventListener('mousemove', onMove)
      window.addEventListener('mouseup', onUp)
    }
    held = gesture
  }
  ctx.unlisten = () => {
    held = null
    window.removeEventListener('mousemove', onMove)
    window.removeEventListener('mouseup', onUp)
  }
  ctx.listening = () => !!held

  // Pointer moves are applied once per frame: the latest one wins.
  let frameRequest = 0
  let frameJob = null
  ctx.onFrame = (job) => {
    frameJob = job
    if (!frameRequest) frameRequest = requestAnimationFrame(ctx.flushFrame)
  }
  ctx.flushFrame = () => {
    if (frameRequest) cancelAnimationFrame(frameRequest)
    frameRequest = 0
    const job = frameJob
    frameJob = null
    job?.()
  }
  ctx.dispose = () => {
    ctx.unlisten()
    if (frameRequest) cancelAnimationFrame(frameRequest)
    frameRequest = 0
  }
  return ctx
}
