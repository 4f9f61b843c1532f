// Moving, resizing and drawing marks under page rotation. Records are stored in
// the page's unrotated frame; pointers arrive in the displayed frame.
import { boxToDisplay, normalRotation, toStored } from '../geometry.js'

export const MIN_RESIZE = 10
export const MOVE_THRESHOLD = 2
export const STROKE_STEPS = [1, 1.5, 2, 3, 4, 6, 8, 12]
export const SELECTABLE = ['rectangle', 'circle', 'stamp', 'image', 'signature', 'redaction', 'text', 'arrow', 'formfield']
export const WHOLE_IMAGE = ['signature', 'stamp', 'image']
export const HANDLES = ['nw', 'ne', 'sw', 'se', 'n', 's', 'w', 'e']

export const isCover = (a) => a.type === 'rectangle' && a.fillStyle === 'solid' && (!!a.locked || String(a.color).toUpperCase() === '#FFFFFF')

// A displacement on screen as a displacement in the stored frame.
export function turnDelta(dx, dy, rotation) {
  switch (normalRotation(rotation)) {
    case 90:
      return { dx: dy, dy: -dx }
    case 180:
      return { dx: -dx, dy: -dy }
    case 270:
      return { dx: -dy, dy: dx }
    default:
      return { dx, dy }
  }
}

const LETTER_TURNS = {
  90: { n: 'w', e: 'n', s: 'e', w: 's' },
  180: { n: 's', e: 'w', s: 'n', w: 'e' },
  270: { n: 'e', e: 's', s: 'w', w: 'n' },
}

// A handle as seen on screen, as the edges of the stored box it moves.
export function turnHandle(handle, rotation) {
  const map = LETTER_TURNS[normalRotation(rotation)]
  if (!map) return handle
  const letters = [...handle].map((c) => map[c])
  const v = letters.filter((c) => c === 'n' || c === 's')
  const h = letters.filter((c) => c === 'e' || c === 'w')
  return [...v, ...h].join('')
}

// The box after dragging a handle (screen letters) by a screen displacement.
export function resizeBox(before, handle, sdx, sdy, rotation, type) {
  const { dx, dy } = turnDelta(sdx, sdy, rotation)
  const edges = turnHandle(handle, rotation)
  const arrow = type === 'arrow'
  let x = arrow ? before.x + Math.min(0, before.width) : before.x
  let y = arrow ? before.y + Math.min(0, before.height) : before.y
  let w = Math.abs(before.width)
  let h = Math.abs(before.height)
  if (edges.includes('w')) {
    const right = x + w
    w -= dx
    x += dx
    if (w < MIN_RESIZE) {
      w = MIN_RESIZE
      x = right - MIN_RESIZE
    }
  } else if (edges.includes('e')) w = Math.max(MIN_RESIZE, w + dx)
  if (edges.includes('n')) {
    const bottom = y + h
    h -= dy
    y += dy
    if (h < MIN_RESIZE) {
      h = MIN_RESIZE
      y = bottom - MIN_RESIZE
    }
  } else if (edges.includes('s')) h = Math.max(MIN_RESIZE, h + dy)
  if (!arrow) return { x, y, width: w, height: h }
  const sw = before.width < 0 ? -1 : 1
  const sh = before.height < 0 ? -1 : 1
  return { x: sw < 0 ? x + w : x, y: sh < 0 ? y + h : y, width: sw * w, height: sh * h }
}

// The record with its corner at (x, y); points move with it.
export function movedTo(before, x, y) {
  const dx = x - before.x
  const dy = y - before.y
  const out = { ...before, x, y }
  if (before.points) out.points = before.points.map((p) => ({ x: p.x + dx, y: p.y + dy }))
  return out
}

export const movedBy = (before, dx, dy) => movedTo(before, before.x + dx, before.y + dy)

// The corner for a pointer (displayed frame) given the offset taken at the
// press; null until the pointer has moved far enough.
export function dragCorner(press, pointer, offset, rotation, W, H) {
  const a = toStored(press, rotation, W, H)
  const b = toStored(pointer, rotation, W, H)
  if (Math.abs(b.x - a.x) < MOVE_THRESHOLD && Math.abs(b.y - a.y) < MOVE_THRESHOLD) return null
  return { x: b.x - offset.x, y: b.y - offset.y }
}

export function normalBox(a) {
  return { x: a.x + Math.min(0, a.width), y: a.y + Math.min(0, a.height), width: Math.abs(a.width), height: Math.abs(a.height) }
}

// The box of a record as shown, in page units of the displayed frame.
export function displayBox(a, rotation, W, H) {
  return boxToDisplay(normalBox(a), rotation, W, H)
}

function cornersToStored(x1, y1, x2, y2, rotation, W, H) {
  const a = toStored({ x: x1, y: y1 }, rotation, W, H)
  const b = toStored({ x: x2, y: y2 }, rotation, W, H)
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.max(1, Math.abs(b.x - a.x)), height: Math.max(1, Math.abs(b.y - a.y)) }
}

// A record drawn in the displayed frame, in the stored frame.
export function drawnToStored(r, rotation, W, H) {
  const rot = normalRotation(rotation)
  if (r.type === 'freehand' || r.type === 'measure') {
    const points = rot ? r.points.map((p) => toStored(p, rot, W, H)) : r.points
    const xs = points.map((p) => p.x)
    const ys = points.map((p) => p.y)
    const x = Math.min(...xs)
    const y = Math.min(...ys)
    return { ...r, points, x, y, width: Math.max(1, Math.max(...xs) - x), height: Math.max(1, Math.max(...ys) - y) }
  }
  if (!rot) return r
  if (r.type === 'arrow') {
    const a = toStored({ x: r.x, y: r.y }, rot, W, H)
    const b = toStored({ x: r.x + r.width, y: r.y + r.height }, rot, W, H)
    return { ...r, x: a.x, y: a.y, width: b.x - a.x, height: b.y - a.y }
  }
  return { ...r, ...cornersToStored(r.x, r.y, r.x + r.width, r.y + r.height, rot, W, H) }
}

// A box drawn on the page as shown ({x, y, width, height}), in the stored
// frame: its place only, whatever kind of record it becomes.
export function boxToStored(b, rotation, W, H) {
  if (!normalRotation(rotation)) return { x: b.x, y: b.y, width: b.width, height: b.height }
  return cornersToStored(b.x, b.y, b.x + b.width, b.y + b.height, normalRotation(rotation), W, H)
}

// A box of w x h centred on a displayed point, in the stored frame; text boxes
// turn with the page, pictures keep their size.
export function placeCentred(p, w, h, rotation, W, H, turnsWithPage = false) {
  const rot = normalRotation(rotation)
  const turned = rot === 90 || rot === 270
  const a = toStored({ x: p.x - w / 2, y: p.y - h / 2 }, rot, W, H)
  const b = toStored({ x: p.x + w / 2, y: p.y + h / 2 }, rot, W, H)
  const swap = turnsWithPage && turned
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: swap ? h : w, height: swap ? w : h }
}

// Points of a record relative to its display box, in pixels.
export function localPoints(a, rotation, zoom) {
  const { x, y } = a
  const w = Math.abs(a.width)
  const h = Math.abs(a.height)
  const map =
    {
      90: (p) => [y + h - p.y, p.x - x],
      180: (p) => [w - (p.x - x), h - (p.y - y)],
      270: (p) => [p.y - y, x + w - p.x],
    }[normalRotation(rotation)] ?? ((p) => [p.x - x, p.y - y])
  return (a.points ?? []).map((p) => {
    const [u, v] = map(p)
    return { x: u * zoom, y: v * zoom }
  })
}

export const pathOf = (pts) => pts.map((p, i) => `${i ? 'L' : 'M'}${p.x.toFixed(2)} ${p.y.toFixed(2)}`).join(' ')

// The arrow as a line inside its display box (pixels w x h).
export function arrowLine(a, rotation, w, h) {
  let dx = a.width
  let dy = a.height
  switch (normalRotation(rotation)) {
    case 90:
      ;[dx, dy] = [a.height, -a.width]
      break
    case 180:
      ;[dx, dy] = [-a.width, -a.height]
      break
    case 270:
      ;[dx, dy] = [-a.height, a.width]
      break
  }
  const x1 = dx >= 0 ? 0 : w
  const y1 = dy >= 0 ? 0 : h
  return { x1, y1, x2: w - x1, y2: h - y1 }
}

// Where a strike bar sits, as a percentage of the box from the top.
export function strikeTop(h, ascent) {
  if (!(h > 0)) return '68%'
  const s = ascent > 0 && ascent <= h ? h - ascent + ascent / 3 : 0.32 * h
  return `${((h - s) / h) * 100}%`
}

// The next stroke width up or down; a width off the list snaps to it first.
export function strokeStep(width, up) {
  const at = STROKE_STEPS.indexOf(width)
  if (at >= 0) return STROKE_STEPS[Math.max(0, Math.min(STROKE_STEPS.length - 1, at + (up ? 1 : -1)))]
  let i = 0
  for (let k = 1; k < STROKE_STEPS.length; k++) if (Math.abs(STROKE_STEPS[k] - width) < Math.abs(STROKE_STEPS[i] - width)) i = k
  return STROKE_STEPS[i]
}
