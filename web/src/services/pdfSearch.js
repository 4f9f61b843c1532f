// Plain text search over a document's pages with pdf.js: one hit per
// occurrence, boxed around the occurrence itself.
import { eachPage, withPdf } from './pdf/textExtraction.js'
import { displayNumbers } from './displayNumbers.js'

/** @typedef {{pageNumber: number, text: string, x: number, y: number, width: number, height: number}} SearchHit */

// Occurrences without regard to case; each search starts one character after
// the previous match, so "aa" is found twice in "aaa".
export function occurrences(text, needle) {
  const hay = text.toLowerCase()
  const out = []
  for (let at = hay.indexOf(needle); at >= 0; at = hay.indexOf(needle, at + 1)) out.push(at)
  return out
}

// x and y are the occurrence's origin in PDF coordinates (y the baseline from the bottom).
function runHits(item, needle) {
  const text = item.str ?? ''
  if (!text) return []
  const a = item.width / text.length
  const [, , , , x, y] = item.transform
  return occurrences(text, needle).map((at) => ({
    text: text.slice(at, at + needle.length),
    x: x + at * a,
    y,
    width: needle.length * a || item.width,
    height: item.height || 12,
  }))
}

/**
 * @param {Uint8Array} bytes
 * @param {string} query
 * @param {{pageNumber: number, originalPageIndex: number}[]} [pages] the document's page records
 * @returns {Promise<SearchHit[]>}
 */
export async function searchPDF(bytes, query, pages) {
  const needle = String(query ?? '')
    .trim()
    .toLowerCase()
  if (!needle) return []
  const shown = displayNumbers(pages)
  const hits = []
  await withPdf(bytes, (pdf) =>
    eachPage(pdf, async (page, index) => {
      const numbers = shown(index)
      if (!numbers.length) return
      const content = await page.getTextContent()
      for (const item of content.items) {
        if (typeof item.str !== 'string') continue
        for (const hit of runHits(item, needle)) {
          for (const pageNumber of numbers) hits.push({ pageNumber, ...hit })
        }
      }
    }),
  )
  // Stable: within a page the hits keep their reading order.
  return hits.sort((a, b) => a.pageNumber - b.pageNumber)
}

export const searchText = searchPDF
