// Page lists typed by a person, for printing and exporting: "1-3, 5, 7-10".
// Items are split at commas; a range takes the pages of the document inside it,
// a number is kept when it names a page. Sorted, each page once.
export function parsePageRanges(text, pageCount) {
  const pages = new Set()
  for (const raw of String(text ?? '').split(',')) {
    const item = raw.trim()
    if (!item) continue
    const range = /^(\d+)\s*-\s*(\d+)$/.exec(item)
    if (range) {
      const from = Math.max(1, Number(range[1]))
      const to = Math.min(pageCount, Number(range[2]))
      for (let n = from; n <= to; n++) pages.add(n)
    } else if (/^\d+$/.test(item)) {
      const n = Number(item)
      if (n >= 1 && n <= pageCount) pages.add(n)
    }
  }
  return [...pages].sort((a, b) => a - b)
}

/** True when the list is every page in order, or empty: the whole document. */
export const isWholeDocument = (pages, pageCount) => !pages.length || (pages.length === pageCount && pages.every((n, i) => n === i + 1))

/** The pages of a dialog's choice: "all", "current" (kept inside the document) or "custom" typed text. */
export function chosenPages(choice, custom, currentPage, pageCount) {
  if (choice === 'all') return Array.from({ length: pageCount }, (_, i) => i + 1)
  if (choice === 'custom') return parsePageRanges(custom, pageCount)
  return [Math.min(Math.max(1, currentPage), pageCount)]
}
