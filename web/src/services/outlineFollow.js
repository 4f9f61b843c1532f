// Bookmarks follow their pages: every page operation answers where each old
// page stands now, and the outline is rewritten through that. A bookmark whose
// page went points at the next page that stayed, or the last page when none
// follows; a bookmark without a destination keeps none.

/**
 * @typedef {{id?: string, title: string, pageNumber: number|null, children?: OutlineNode[], expanded?: boolean}} OutlineNode
 * @typedef {(oldPage: number) => number} PageMap 1-based old page number -> 1-based new one
 */

const hasPage = (n) => Number.isInteger(n)

/**
 * The map for a list of new positions: `moved[i]` is the new 0-based position
 * of old page i + 1, or -1 when it is gone; `count` is the new page count.
 * @returns {PageMap}
 */
export function mapFromPositions(moved, count) {
  const old = moved.length
  return (page) => {
    if (!old || !count) return page
    const i = Math.min(old, Math.max(1, page)) - 1
    for (let k = i; k < old; k++) if (moved[k] >= 0) return moved[k] + 1
    return count
  }
}

/** The map from one page list to another, pages matched by identity (the store keeps its page records). */
export function mapBetween(before, after) {
  const at = new Map(after.map((p, i) => [p, i]))
  return mapFromPositions(
    before.map((p) => at.get(p) ?? -1),
    after.length,
  )
}

/** The map after `added` pages went in before the 0-based position `at` of `count` old pages. */
export function mapInsert(count, at, added) {
  const where = Math.max(0, Math.min(at, count))
  return mapFromPositions(
    Array.from({ length: count }, (_, i) => (i < where ? i : i + added)),
    count + added,
  )
}

/**
 * A new tree with every destination moved through the map; nodes keep their
 * ids, titles, children and folding.
 * @param {OutlineNode[]|null|undefined} outline
 * @param {PageMap} map
 * @returns {OutlineNode[]|null|undefined}
 */
export function followPages(outline, map) {
  if (!Array.isArray(outline)) return outline
  return outline.map((node) => {
    const out = { ...node }
    if (hasPage(node.pageNumber)) out.pageNumber = map(node.pageNumber)
    if (Array.isArray(node.children)) out.children = followPages(node.children, map)
    return out
  })
}
