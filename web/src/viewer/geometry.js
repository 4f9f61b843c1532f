// Page geometry of the viewer, kept free of the DOM: the one rotation mapping
// between the displayed page and the stored (unrotated) frame, the current-page
// choice, the render queue plan, eviction and the spread layout.

import { clampZoom } from '../services/view.js'
// The rotation mapping is the one the writers of the file use too.
import { boxToDisplay, normalRotation, toDisplay, toStored } from '../services/pageFrame.js'

export { boxToDisplay, normalRotation, toDisplay, toStored }

export const NEIGHBOURS = 2
export const RENDER_DEBOUNCE_MS = 80
export const RENDERS_IN_FLIGHT = 2
export const KEPT_WINDOW = 3
export const EVICTION_THRESHOLD = 3
export const SCROLL_SETTLE_MS = 500
export const FIT_MARGIN = 8
export const FIT_TOLERANCE = 0.005
export const OBSERVER_MARGIN_PX = 200
export const OBSERVER_MARGIN = `${OBSERVER_MARGIN_PX}px 0px`
// Pages observed beyond those within the observer's margin, on either side.
export const OBSERVED_SPARE = 8
export const OBSERVER_THRESHOLDS = [0, 0.25, 0.5, 0.75, 1]
export const HYSTERESIS = 0.05
export const DEFAULT_PAGE = { width: 612, height: 792 }

const turned = (rotation) => normalRotation(rotation) % 180 !== 0

// Size of the page in page units as shown, and unrotated, from its viewport at zoom.
function displaySize(viewport, zoom) {
  return { width: viewport.width / zoom, height: viewport.height / zoom }
}

export function unrotatedSize(viewport, zoom, rotation) {
  const d = displaySize(viewport, zoom)
  return turned(rotation) ? { width: d.height, height: d.width } : d
}

// ratios: [pageNumber, ratio] pairs. A later page must beat the best so far by
// more than the hysteresis; none qualifying keeps the current page (null).
export function chooseCurrentPage(ratios) {
  let best = 0
  let winner = null
  for (const [page, ratio] of [...ratios].sort((a, b) => a[0] - b[0])) {
    if (ratio > best + HYSTERESIS) {
      best = ratio
      winner = page
    }
  }
  return winner
}

// Positions (indexes into the page list) to render next: the visible ones and
// their neighbours, without those that already have an image.
export function renderPlan(visiblePositions, count, hasImage) {
  const out = []
  const seen = new Set()
  for (const p of [...visiblePositions].sort((a, b) => a - b)) {
    for (let q = p - NEIGHBOURS; q <= p + NEIGHBOURS; q++) {
      if (q < 0 || q >= count || seen.has(q)) continue
      seen.add(q)
      if (!hasImage(q)) out.push(q)
    }
  }
  // The visible pages first, then their neighbours.
  const visible = new Set(visiblePositions)
  return [...out.filter((q) => visible.has(q)), ...out.filter((q) => !visible.has(q))]
}

// Positions whose image and text may go: none in short documents.
export function evictable(visiblePositions, count, renderedPositions) {
  if (count <= EVICTION_THRESHOLD || !visiblePositions.length) return []
  const keep = (q) => visiblePositions.some((p) => Math.abs(p - q) <= KEPT_WINDOW)
  return renderedPositions.filter((q) => !keep(q))
}

// Rows of the layout: single pages, or spreads with page 1 alone on the right.
export function layoutRows(count, spread) {
  const rows = []
  if (!spread) {
    for (let i = 0; i < count; i++) rows.push([i])
    return rows
  }
  if (count > 0) rows.push([null, 0])
  for (let i = 1; i < count; i += 2) rows.push([i, i + 1 < count ? i + 1 : null])
  return rows
}

// The fit zoom before clamping, or null without sizes.
export function fitRatio(mode, pageSize, area, spread) {
  const width = pageSize.width * (spread ? 2 : 1)
  const availW = area.width - FIT_MARGIN - (spread ? 2 : 0)
  const availH = area.height - FIT_MARGIN
  if (!(width > 0) || !(pageSize.height > 0) || !(availW > 0)) return null
  const rw = availW / width
  if (mode === 'width') return rw
  if (mode === 'page') return availH > 0 ? Math.min(rw, availH / pageSize.height) : null
  return null
}

// The zoom a fit asks for, or null when it leaves the zoom as it is. The page
// size is in page units (independent of the zoom) and the area is the view's
// inner size, which the zoom does not change: so a fit, once applied, asks
// for the same zoom again and settles.
export function fitZoomFor(mode, pageSize, area, spread, currentZoom) {
  const ratio = pageSize && area ? fitRatio(mode, pageSize, area, spread) : null
  if (ratio == null) return null
  const next = clampZoom(ratio)
  return Math.abs(next - currentZoom) > FIT_TOLERANCE ? next : null
}

// Zoom anchors. frames: page frames in the scrolled content's coordinates
// ({pos, left, top, width, height}); point: a content point. The anchor is
// the frame the point lies on (or the nearest one) and the point's place in
// it as fractions, with where the point sat in the view.
export function anchorAt(frames, point, scroll) {
  let best = null
  for (const f of frames) {
    const dx = Math.max(f.left - point.x, 0, point.x - (f.left + f.width))
    const dy = Math.max(f.top - point.y, 0, point.y - (f.top + f.height))
    const d = Math.hypot(dx, dy)
    if (!best || d < best.d) best = { f, d }
  }
  if (!best) return null
  const { f } = best
  const frac = (v, start, size) => (size > 0 ? Math.min(1, Math.max(0, (v - start) / size)) : 0)
  return { pos: f.pos, fx: frac(point.x, f.left, f.width), fy: frac(point.y, f.top, f.height), viewX: point.x - scroll.left, viewY: point.y - scroll.top }
}

// A box of the size `inner` (pixels; the frame's own when absent), placed so
// that, turned by `turn` degrees about its centre, it covers `frame`.
export function turnedBox(frame, inner, turn) {
  const width = inner?.width ?? frame.width
  const height = inner?.height ?? frame.height
  return { left: (frame.width - width) / 2, top: (frame.height - height) / 2, width, height, turn: normalRotation(turn) }
}

// The scroll position that puts the anchored point back where it was in the view.
export function scrollForAnchor(anchor, frame) {
  return {
    left: Math.max(0, frame.left + anchor.fx * frame.width - anchor.viewX),
    top: Math.max(0, frame.top + anchor.fy * frame.height - anchor.viewY),
  }
}

// Search result (the page's PDF coordinates, y from the bottom) as a box in
// viewer pixels; frame: the view box's lower left and the page's user unit.
export function searchBox(result, viewportHeight, zoom, { offsetX = 0, offsetY = 0, unit = 1 } = {}) {
  const k = zoom * (unit || 1)
  return {
    left: (result.x - offsetX) * k,
    top: viewportHeight - (result.y + result.height - offsetY) * k,
    width: result.width * k,
    height: result.height * k,
  }
}

// How far down the shown page a point in the page's own space lies, in page
// units; frame: the page's unrotated size, rotation, view box foot and user unit.
export function pointDepth({ x = 0, y }, { width, height, rotation, offsetX = 0, offsetY = 0, unit = 1 }) {
  const stored = { x: (x - offsetX) * (unit || 1), y: height - (y - offsetY) * (unit || 1) }
  return toDisplay(stored, rotation, width, height).y
}

export const enhanceFilterId = (documentId) => `enhance-${String(documentId).replace(/[^A-Za-z0-9_-]/g, '')}`

// Text items as the viewer keeps them. On a page whose user unit is not a
// point (page: the renderer's page, with its view box and user unit) they are
// scaled about the view box's lower left, so one of their units is a page
// unit like everything else the viewer places.
export function keepTextItems(items, page = null) {
  const u = page?.userUnit > 0 ? page.userUnit : 1
  const [x0, y0] = page?.view ?? [0, 0]
  const scaled = (t) => (u === 1 || !Array.isArray(t) ? t : [t[0] * u, t[1] * u, t[2] * u, t[3] * u, x0 + (t[4] - x0) * u, y0 + (t[5] - y0) * u])
  const out = []
  for (const item of items ?? []) {
    if (typeof item?.str !== 'string' || !item.str) continue
    const transform = scaled(item.transform)
    const fs = Math.abs(transform?.[0] ?? 0) || 12
    const height = (item.height || 0) * u
    const h = height > 0 && height < 3 * fs ? height : fs
    out.push({ str: item.str, transform, width: (item.width || 0) * u, height: h, fontName: item.fontName || '' })
  }
  return out
}

// A link annotation's rectangle in page units of the displayed page.
export function linkRect(rect, viewport, zoom) {
  const [x1, y1, x2, y2] = viewport.convertToViewportRectangle(rect)
  return {
    x: Math.min(x1, x2) / zoom,
    y: Math.min(y1, y2) / zoom,
    width: Math.abs(x2 - x1) / zoom,
    height: Math.abs(y2 - y1) / zoom,
  }
}
