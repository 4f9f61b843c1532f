// The page sidebar's rules, apart from the component: which single move a
// drag made, where a dragged block goes, and what a click selects.

/** Orders a (before) and b (after) as lists of page ids: {from, to} or null. */
export function singleMove(a, b) {
  if (a.length !== b.length) return null
  let t = 0
  while (t < a.length && a[t] === b[t]) t++
  if (t === a.length) return null
  let r = a.length - 1
  while (r > t && a[r] === b[r]) r--
  if (a[t] === b[r] && range(t, r).every((k) => a[k + 1] === b[k])) return { from: t, to: r }
  if (b[t] === a[r] && range(t, r).every((k) => a[k] === b[k + 1])) return { from: r, to: t }
  return null
}
const range = (lo, hi) => Array.from({ length: hi - lo }, (_, i) => lo + i)

/**
 * Where a selected block goes after one of its pages (old position f) was
 * dropped: before the first page after it in the new order that is not in
 * the block, as a position in the old order; the end when there is none.
 */
export function blockTarget(a, b, positions, f) {
  const block = new Set(positions.map((p) => a[p]))
  const at = b.indexOf(a[f])
  if (at < 0) return a.length
  for (let i = at + 1; i < b.length; i++) if (!block.has(b[i])) return a.indexOf(b[i])
  return a.length
}

/**
 * A click on page p: {selection, anchor, current} after it. mods: {ctrl, shift}.
 * current is null when the current page stays.
 */
export function clickSelection({ selection, anchor, current }, p, mods = {}) {
  if (mods.ctrl) {
    const next = new Set(selection)
    if (next.has(p)) next.delete(p)
    else next.add(p)
    return { selection: next, anchor: p, current: null }
  }
  if (mods.shift) {
    const from = anchor ?? current
    const [lo, hi] = from <= p ? [from, p] : [p, from]
    return { selection: new Set(range(lo, hi + 1)), anchor, current: p }
  }
  return { selection: new Set(), anchor: p, current: p }
}

/** The pages an operation on page p works on: the selection when p is in it. */
export const targetsOf = (selection, p) => (selection.has(p) ? [...selection].sort((x, y) => x - y) : [p])

/** Deleting pages from the highest down, while more than one page remains and once the pages are read. */
export function deleteTargets(store, doc, pageNumbers) {
  if (doc.pagesPending || pageNumbers.length >= doc.pageCount) return false
  if (pageNumbers.length === 1) store.deletePage(doc.id, pageNumbers[0])
  else store.deletePages(doc.id, pageNumbers)
  return true
}

const GRID_MIN = 80
const GRID_MAX = 300
export const clampGrid = (n) => Math.max(GRID_MIN, Math.min(GRID_MAX, Math.round(Number(n) || 120)))

/**
 * Where a context menu of the given drawn size opens for a pointer at (x, y),
 * all in window pixels: at the pointer, turned to the pointer's left or above
 * it where the window ends first, and never past the window's edges.
 */
export function menuPlacement(x, y, width, height, winW, winH, margin = 4) {
  const along = (p, size, limit) => {
    if (p + size <= limit - margin) return p
    if (p - size >= margin) return p - size
    return Math.max(margin, limit - margin - size)
  }
  return { x: along(x, width, winW), y: along(y, height, winH) }
}
