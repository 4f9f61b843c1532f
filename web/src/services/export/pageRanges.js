// Page lists typed by a person: "1-3, 5, 7-10". Items are split at commas; an
// item is a page number or a range "a-b" of them, anything else is left out.
// Yields each item as [a, b], a single page as [n, n].
export function* pageListItems(text) {
  for (const raw of String(text ?? '').split(',')) {
    const item = /^(\d+)(?:\s*-\s*(\d+))?$/.exec(raw.trim())
    if (item) yield [Number(item[1]), Number(item[2] ?? item[1])]
  }
}

// For printing, exporting and text recognition: the pages of the document
// inside the items, sorted, each page once.
export function parsePageRanges(text, pageCount) {
  const pages = new Set()
  for (const [a, b] of pageListItems(text)) for (let n = Math.max(1, a); n <= Math.min(pageCount, b); n++) pages.add(n)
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
