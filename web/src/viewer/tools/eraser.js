// The eraser: what a point hits, and strokes split where it passes.
export const ERASER_REACH = 10

export function segmentDistance(p, a, b) {
  const dx = b.x - a.x
  const dy = b.y - a.y
  const len2 = dx * dx + dy * dy
  const t = len2 > 0 ? Math.max(0, Math.min(1, ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2)) : 0
  return Math.hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy))
}

export function hits(a, p, reach = ERASER_REACH) {
  if (a.type === 'freehand' && a.points?.length >= 2) {
    for (let i = 1; i < a.points.length; i++) if (segmentDistance(p, a.points[i - 1], a.points[i]) <= reach) return true
    return false
  }
  const x = a.x + Math.min(0, a.width)
  const y = a.y + Math.min(0, a.height)
  return p.x >= x - reach && p.x <= x + Math.abs(a.width) + reach && p.y >= y - reach && p.y <= y + Math.abs(a.height) + reach
}

// The runs of a stroke that survive the eraser at p.
export function splitStroke(points, p, reach = ERASER_REACH) {
  const runs = []
  let run = []
  const close = () => {
    if (run.length >= 2) runs.push(run)
    run = []
  }
  points.forEach((pt, i) => {
    if (Math.hypot(pt.x - p.x, pt.y - p.y) <= reach) {
      close()
      return
    }
    run.push(pt)
    const next = points[i + 1]
    if (next && segmentDistance(p, pt, next) <= reach && run.length >= 2) close()
  })
  close()
  return runs
}

export function pointsBox(points) {
  const xs = points.map((q) => q.x)
  const ys = points.map((q) => q.y)
  const x = Math.min(...xs)
  const y = Math.min(...ys)
  return { x, y, width: Math.max(1, Math.max(...xs) - x), height: Math.max(1, Math.max(...ys) - y) }
}

// What erasing at p does to a page's annotations: ids to delete, records to
// update, records to add (newRecord(base) gives a fresh id and dates).
export function eraseAt(annotations, p, newRecord, reach = ERASER_REACH) {
  const out = { deletes: [], updates: [], adds: [] }
  for (const a of annotations) {
    if (!hits(a, p, reach)) continue
    if (a.type !== 'freehand') {
      out.deletes.push(a.id)
      continue
    }
    const runs = splitStroke(a.points, p, reach)
    if (!runs.length) out.deletes.push(a.id)
    else if (runs.length === 1) {
      if (runs[0].length < a.points.length) out.updates.push({ ...a, points: runs[0], ...pointsBox(runs[0]) })
    } else {
      out.updates.push({ ...a, points: runs[0], ...pointsBox(runs[0]) })
      for (const r of runs.slice(1)) {
        out.adds.push(
          newRecord({ type: 'freehand', pageNumber: a.pageNumber, color: a.color, strokeWidth: a.strokeWidth, opacity: a.opacity, points: r, ...pointsBox(r) }),
        )
      }
    }
  }
  return out
}
