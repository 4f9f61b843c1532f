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
import { readingFrame } from '../readingFrame.js'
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
  // The frame the page's text runs left to right in: its unrotated frame, or
  // that frame turned the text's way when the text runs up or down it (as the
  // text layer is laid out). Text markup snaps and merges lines there.
  let readingOf = { key: [], frame: null }
  const reading = computed(() => {
    const g = props.geom
    if (!props.items?.length || !g) return null
    const key = [props.items, g.width, g.height, g.offsetX, g.offsetY, g.zoom, W.value, H.value]
    if (key.length !== readingOf.key.length || key.some((v, i) => v !== readingOf.key[i])) {
      const r = readingFrame(props.items, g, 0, { width: W.value, height: H.value })
      readingOf = { key, frame: r && { quarter: r.quarter, lines: pageTextLines(r.items, r.geom) } }
    }
    return readingOf.frame
  })
  const textTurn = computed(() => reading.value?.quarter ?? 0)
  // The page's text lines in that frame (geom: the page laid out unrotated),
  // built again only when the text or the page geometry really changes: a drag
  // over text holds on to the lines it started on.
  let linesOf = { key: [], lines: [] }
  const lines = computed(() => {
    const g = props.geom
    if (!props.items?.length || !g) return []
    if (reading.value) return reading.value.lines
    const key = [props.items, g.width, g.height, g.offsetX, g.offsetY, g.zoom]
    if (key.length !== linesOf.key.length || key.some((v, i) => v !== linesOf.key[i])) linesOf = { key, lines: pageTextLines(props.items, g) }
    return linesOf.lines
  })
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
    // The way the page's text runs in its unrotated frame (quarter turns
    // anticlockwise, 0 along its lines), a shown point in the frame it runs
    // left to right in, and a box of that frame in the stored one.
    textTurn,
    textPoint: (p) => toDisplay(toStored(p, rotation.value, W.value, H.value), textTurn.value, W.value, H.value),
    storedFromText: (b) => boxToStored(b, textTurn.value, W.value, H.value),
    textFromStored: (b) => {
      const d = boxToDisplay(b, textTurn.value, W.value, H.value)
      return { x: d.left, y: d.top, width: d.width, height: d.height }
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
