// Text markup and link targets snapped to the page's text lines, the duplicate
// rule, and markup made from a text selection. Points and boxes are in page
// units of the frame the page's text runs left to right in (its unrotated
// frame, or that frame turned the text's way); a segment is {start, end, y,
// height} (end may be left of start).
import { findTextLine, textLinesBetween } from '../textLines.js'

export const SNAP_FACTOR = 1.5
export const SNAP_MIN = 25
export const BOUNDARY_MIN = 10
export const BOUNDARY_FACTOR = 0.5
export const NO_LINE_HEIGHT = 14
export const MIN_SEGMENT = 5
export const COVERAGE = 0.7

const SAME_LINE = 5

export function snapLine(lines, p) {
  const line = findTextLine(lines, p.y, null, p.x)
  if (!line) return null
  return Math.abs(p.y - (line.y + line.height / 2)) > Math.max(SNAP_FACTOR * line.height, SNAP_MIN) ? null : line
}

function boundsOf(y, height) {
  const m = Math.max(BOUNDARY_MIN, BOUNDARY_FACTOR * height)
  return { top: y - m, bottom: y + height + m }
}

export function startMarkup(lines, p) {
  const line = snapLine(lines, p)
  const seg = line ? { start: p.x, end: p.x, y: line.y, height: line.height } : { start: p.x, end: p.x, y: p.y, height: NO_LINE_HEIGHT }
  return { anchor: line, anchorX: p.x, segments: [seg], bounds: boundsOf(seg.y, seg.height), direction: null }
}

function followEnd(state, x) {
  const segs = state.segments
  if (segs.length === 1) segs[0].end = x
  else if (state.direction === 'up') segs[0].start = x
  else segs[segs.length - 1].end = x
}

// One pointer move; the state is changed in place and returned.
export function dragMarkup(state, lines, p) {
  if (p.y >= state.bounds.top && p.y <= state.bounds.bottom) {
    followEnd(state, p.x)
    return state
  }
  const anchor = state.anchor
  const segs = state.segments
  const preferred = state.direction === 'up' || segs.length === 1 ? segs[0].y : segs[segs.length - 1].y
  // A line the pointer is inside wins over the preferred one: with tall type the
  // preference alone would keep the mark on its first line over the next.
  const inside = lines.filter((l) => p.y >= l.y && p.y <= l.y + l.height)
  const line = !anchor ? null : inside.length ? findTextLine(inside, p.y, null, state.anchorX) : findTextLine(lines, p.y, preferred, state.anchorX)
  if (!line) {
    followEnd(state, p.x)
    return state
  }
  if (Math.abs(line.y - anchor.y) <= SAME_LINE) {
    state.segments = [{ start: state.anchorX, end: p.x, y: anchor.y, height: anchor.height }]
    state.direction = null
    state.bounds = boundsOf(anchor.y, anchor.height)
    return state
  }
  const down = line.y > anchor.y
  state.direction = down ? 'down' : 'up'
  const between = textLinesBetween(lines, anchor.y, line.y, anchor.minX, anchor.maxX).sort((a, b) => a.y - b.y || a.minX - b.minX)
  const out = []
  for (const l of between) {
    const isAnchor = Math.abs(l.y - anchor.y) <= SAME_LINE
    const isPointer = Math.abs(l.y - line.y) <= SAME_LINE
    if (isAnchor && l !== anchor) continue
    if (isPointer && !isAnchor && l !== line) continue
    let start = l.minX
    let end = l.maxX
    if (isAnchor) [start, end] = down ? [state.anchorX, l.maxX] : [l.minX, state.anchorX]
    else if (isPointer) [start, end] = down ? [l.minX, p.x] : [p.x, l.maxX]
    out.push({ start, end, y: l.y, height: l.height })
  }
  if (out.length) state.segments = out
  state.bounds = boundsOf(line.y, line.height)
  return state
}

export const segmentBox = (s) => ({ x: Math.min(s.start, s.end), y: s.y, width: Math.abs(s.end - s.start), height: s.height })

function overlapArea(a, b) {
  const w = Math.min(a.x + a.width, b.x + Math.abs(b.width)) - Math.max(a.x, b.x)
  const h = Math.min(a.y + a.height, b.y + Math.abs(b.height)) - Math.max(a.y, b.y)
  return w > 0 && h > 0 ? w * h : 0
}

// The duplicate rule: an existing mark of the type covering 70% of the box.
export function isCovered(box, type, existing) {
  const area = box.width * box.height
  if (!(area > 0)) return false
  return existing.some((a) => a.type === type && overlapArea(box, a) / area >= COVERAGE)
}

// The boxes to keep from a finished drag (or selection), in order: long
// enough along their line, in the frame the text runs left to right in, and
// not covered by a mark of the type once in the stored frame (toStored).
export function keptBoxes(boxes, type, existing, toStored = (b) => b) {
  return boxes
    .filter((b) => b.width > MIN_SEGMENT)
    .map(toStored)
    .filter((b) => !isCovered(b, type, existing))
}

// Client rectangles of a selection (page units) merged into lines.
export function selectionLines(rects, zoom) {
  const near = Math.max(8, 12 / zoom)
  const joins = (a, b) => {
    const overlap = Math.min(a.y + a.height, b.y + b.height) - Math.max(a.y, b.y)
    return overlap > 0.5 * Math.min(a.height, b.height) || Math.abs(a.y - b.y) < near
  }
  const grow = (l, r) => {
    const x2 = Math.max(l.x + l.width, r.x + r.width)
    const y2 = Math.max(l.y + l.height, r.y + r.height)
    l.x = Math.min(l.x, r.x)
    l.y = Math.min(l.y, r.y)
    l.width = x2 - l.x
    l.height = y2 - l.y
  }
  let lines = []
  for (const r of rects) {
    if (!(r.width >= 1) || !(r.height >= 1)) continue
    const line = lines.find((l) => joins(l, r))
    if (line) grow(line, r)
    else if (r.width > 2) lines.push({ x: r.x, y: r.y, width: r.width, height: r.height })
  }
  let merged = true
  while (merged) {
    merged = false
    outer: for (let i = 0; i < lines.length; i++) {
      for (let j = i + 1; j < lines.length; j++) {
        if (joins(lines[i], lines[j])) {
          grow(lines[i], lines[j])
          lines.splice(j, 1)
          merged = true
          break outer
        }
      }
    }
  }
  lines = lines.sort((a, b) => a.y - b.y)
  return lines
}

// The ascent of the page's text line at a box's height, else its height.
export function ascentFor(box, pageLines) {
  const line = (pageLines ?? []).find((l) => Math.abs(l.y - box.y) <= 2 && Math.abs(l.height - box.height) <= 2 && l.ascent > 0 && l.ascent <= box.height)
  return line ? line.ascent : box.height
}
