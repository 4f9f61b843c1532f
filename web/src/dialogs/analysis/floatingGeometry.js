// Where a floating window sits: kept so that 48 px of its title bar stay
// reachable, opened at its remembered place or centred.
const REACHABLE = 48

/** @param {{x: number, y: number, width: number, height: number}} g @param {{width: number, height: number}} view */
export function keepInView(g, view) {
  const width = Math.min(g.width, view.width)
  const height = Math.min(g.height, view.height)
  const x = Math.min(Math.max(g.x, REACHABLE - width), view.width - REACHABLE)
  const y = Math.min(Math.max(g.y, 0), view.height - REACHABLE)
  return { x, y, width, height }
}

const isNumber = (v) => typeof v === 'number' && Number.isFinite(v)

/** The geometry a window opens with, from what its storage key held (or nothing). */
export function openingGeometry(stored, sizes, view) {
  if (stored && isNumber(stored.w) && isNumber(stored.h)) {
    return keepInView(
      {
        x: isNumber(stored.x) ? stored.x : 0,
        y: isNumber(stored.y) ? stored.y : 0,
        width: Math.max(sizes.minWidth, stored.w),
        height: Math.max(sizes.minHeight, stored.h),
      },
      view,
    )
  }
  const width = Math.min(sizes.defaultWidth, view.width - 32)
  const height = Math.min(sizes.defaultHeight, view.height - 32)
  return { x: Math.max(0, (view.width - width) / 2), y: Math.max(0, (view.height - height) / 2), width, height }
}

/** One step of resizing from a handle ("n", "se", ...) by the pointer's travel since the press. */
export function resized(start, handle, dx, dy, sizes) {
  const g = { ...start }
  if (handle.includes('e')) g.width = Math.max(sizes.minWidth, start.width + dx)
  if (handle.includes('s')) g.height = Math.max(sizes.minHeight, start.height + dy)
  if (handle.includes('w')) {
    g.width = Math.max(sizes.minWidth, start.width - dx)
    g.x = start.x + (start.width - g.width)
  }
  if (handle.includes('n')) {
    g.height = Math.max(sizes.minHeight, start.height - dy)
    g.y = start.y + (start.height - g.height)
  }
  return g
}

export const HANDLES = ['n', 's', 'e', 'w', 'ne', 'nw', 'se', 'sw']
