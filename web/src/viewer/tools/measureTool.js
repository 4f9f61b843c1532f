// The measuring tools: lines, polylines, calibration and the records they make.
import { measureLabel } from '../../services/measure.js'
import { toStored } from '../geometry.js'

export const MEASURE_COLOR = '#1A5FD6'
export const CALIBRATION_COLOR = '#c01c28'
export const MIN_DISTANCE = 3

// The end of a distance line, held to an axis with Shift.
export function lineEnd(start, p, shift) {
  if (!shift) return p
  return Math.abs(p.x - start.x) >= Math.abs(p.y - start.y) ? { x: p.x, y: start.y } : { x: start.x, y: p.y }
}

export function dedupePoints(points) {
  const out = []
  for (const p of points) {
    const last = out[out.length - 1]
    if (!last || Math.hypot(p.x - last.x, p.y - last.y) >= 1) out.push(p)
  }
  return out
}

// The points a finished polyline keeps, or null when too few.
export function finishPolyline(points, kind) {
  const kept = dedupePoints(points)
  return kept.length >= (kind === 'area' ? 3 : 2) ? kept : null
}

// A distance drag: null when too short.
export function finishLine(start, end) {
  return Math.hypot(end.x - start.x, end.y - start.y) < MIN_DISTANCE ? null : [start, end]
}

// The record of a measurement; points in the displayed frame.
export function measureRecord(points, kind, scale, locale, rotation, W, H) {
  const stored = points.map((p) => toStored(p, rotation, W, H))
  const xs = stored.map((p) => p.x)
  const ys = stored.map((p) => p.y)
  const x = Math.min(...xs)
  const y = Math.min(...ys)
  const measure = { kind, scale: { ...scale } }
  return {
    type: 'measure',
    x,
    y,
    width: Math.max(...xs) - x || 1,
    height: Math.max(...ys) - y || 1,
    color: MEASURE_COLOR,
    opacity: 1,
    strokeWidth: 1.5,
    points: stored,
    measure,
    content: measureLabel(stored, measure, locale),
  }
}
