// Reads of the document's bytes name pages by their index in the bytes; the
// page records say where each is shown now (pages move, repeat and go).

/**
 * @param {{pageNumber: number, originalPageIndex: number}[]} [pages]
 * @returns {(pageIndex: number) => number[]} the display numbers of a page of the bytes, ascending
 */
export function displayNumbers(pages) {
  if (!pages) return (i) => [i + 1]
  const map = new Map()
  for (const p of pages) {
    if (!map.has(p.originalPageIndex)) map.set(p.originalPageIndex, [])
    map.get(p.originalPageIndex).push(p.pageNumber)
  }
  for (const list of map.values()) list.sort((a, b) => a - b)
  return (i) => map.get(i) ?? []
}

// Where a finding of a page of the bytes is listed: its first display position, or null when gone.
export function shownAt(pages) {
  const numbers = displayNumbers(pages)
  return (i) => numbers(i)[0] ?? null
}
