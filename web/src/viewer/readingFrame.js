// The frame a page's text layer is laid out in. The layer's lines, carets and
// spans take text to run left to right; on most pages it does so in the
// page's unturned frame. Text that reads upright on a turned page (a scan
// turned upright and recognised, a landscape page drawn turned) runs up or
// down that frame instead: the layer is then laid out in the unturned frame
// turned a quarter (or half) the text's way, where the text runs left to
// right, and shown turned by what is left of the page's turn.
import { boxToDisplay, normalRotation } from './geometry.js'

const quarterOf = (t) => {
  const angle = (Math.atan2(t[1], t[0]) * 180) / Math.PI
  const q = Math.round(angle / 90) * 90
  return Math.abs(angle - q) < 1 ? normalRotation(q) : null
}

// The way most of the text runs (by characters), in quarter turns
// anticlockwise in the page's own space; 0 when none wins.
export function readingQuarter(items) {
  const weight = new Map()
  for (const item of items ?? []) {
    const q = Array.isArray(item?.transform) ? quarterOf(item.transform) : null
    if (q !== null) weight.set(q, (weight.get(q) ?? 0) + (item.str?.length ?? 0))
  }
  let best = 0
  for (const [q, w] of weight) if (w > (weight.get(best) ?? 0)) best = q
  return best
}

// A vector of the page's own space (y up) in the turned frame.
const VECTORS = { 90: (a, b) => [b, -a], 180: (a, b) => [-a, -b], 270: (a, b) => [-b, a] }

/**
 * The text layer's frame when the text does not run along the unturned page,
 * else null. items: the page's text items (page units, y up); geom: the
 * unturned frame (width, height in pixels, zoom, offsetX, offsetY); rotation:
 * the page's turn as shown; size: its unturned size in page units.
 * Answers the items and geom in the turned frame, its size in page units, the
 * turn it is shown at, the quarter it is turned from the unturned frame, and
 * a stored box (unturned, from the top left) in it.
 */
export function readingFrame(items, geom, rotation, size) {
  const quarter = readingQuarter(items)
  if (!quarter || !geom || !size) return null
  return turnedFrame(items, geom, rotation, size, quarter)
}

/**
 * The page's text items by the way they run, each group in the frame it runs
 * left to right in ({quarter, items, geom} as above; quarter 0: the unturned
 * frame itself), the way most text runs first. Items that run no quarter
 * turn (slanted text) go with that first group.
 */
export function readingFrames(items, geom, size) {
  const first = readingQuarter(items)
  const groups = new Map([[first, []]])
  for (const item of items ?? []) {
    const q = (Array.isArray(item?.transform) ? quarterOf(item.transform) : null) ?? first
    if (!groups.has(q)) groups.set(q, [])
    groups.get(q).push(item)
  }
  return [...groups].map(([q, list]) => (q ? turnedFrame(list, geom, 0, size, q) : { quarter: 0, items: list, geom }))
}

function turnedFrame(items, geom, rotation, size, quarter) {
  const { width: W, height: H } = size
  const ox = geom.offsetX ?? 0
  const oy = geom.offsetY ?? 0
  const vector = VECTORS[quarter]
  const point = { 90: (x, y) => [y, W - x], 180: (x, y) => [W - x, H - y], 270: (x, y) => [H - y, x] }[quarter]
  const turned = quarter === 180 ? { width: W, height: H } : { width: H, height: W }
  return {
    quarter,
    size: turned,
    rotation: normalRotation(rotation - quarter),
    geom: { ...geom, width: turned.width * geom.zoom, height: turned.height * geom.zoom, offsetX: 0, offsetY: 0 },
    items: items.map((item) => {
      const t = item.transform
      return { ...item, transform: [...vector(t[0], t[1]), ...vector(t[2], t[3]), ...point(t[4] - ox, t[5] - oy)] }
    }),
    box(b) {
      const d = boxToDisplay(b, quarter, W, H)
      return { ...b, x: d.left, y: d.top, width: d.width, height: d.height }
    },
  }
}
