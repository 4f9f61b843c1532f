// Plain text search over a document's pages: one hit per occurrence, boxed
// around the occurrence itself. The pages are read from the page in view
// onwards, wrapping round to the first, and each page's hits are handed on as
// soon as it is read, so the nearest hit shows without waiting for the rest.
// The text read is kept for the next query (pageTexts.js).
import { pageTexts } from './pdf/pageTexts.js'
import { measured } from './timings.js'

/** @typedef {{pageNumber: number, text: string, x: number, y: number, width: number, height: number}} SearchHit */

// Occurrences without regard to case; each search starts one character after
// the previous match, so "aa" is found twice in "aaa".
export function occurrences(text, needle) {
  const hay = text.toLowerCase()
  const out = []
  for (let at = hay.indexOf(needle); at >= 0; at = hay.indexOf(needle, at + 1)) out.push(at)
  return out
}

// The box of each occurrence in PDF coordinates (x, y its lower left corner;
// for upright text y is the baseline). A run may go any way across its page:
// the recognised text of a scan turned upright by the page's turn runs up or
// down its unturned page; its occurrences are boxed along its own direction.
function runHits(run, needle) {
  const text = run.str
  if (!text) return []
  const a = run.width / text.length
  const [m0, m1, m2, m3, x, y] = run.transform
  const along = Math.hypot(m0, m1) || 1
  const up = Math.hypot(m2, m3) || 1
  const [ux, uy, vx, vy] = [m0 / along, m1 / along, m2 / up, m3 / up]
  const height = run.height || 12
  return occurrences(text, needle).map((at) => {
    const start = at * a
    const length = needle.length * a || run.width
    const xs = [start, start + length].flatMap((s) => [x + s * ux, x + s * ux + height * vx])
    const ys = [start, start + length].flatMap((s) => [y + s * uy, y + s * uy + height * vy])
    const left = Math.min(...xs)
    const bottom = Math.min(...ys)
    return { text: text.slice(at, at + needle.length), x: left, y: bottom, width: Math.max(...xs) - left, height: Math.max(...ys) - bottom }
  })
}

/**
 * The pages as shown, from display page `from` to the last and then from the
 * first: [{pageNumber, index}], index the page's place in the bytes.
 * @param {{pageNumber: number, originalPageIndex: number}[]|undefined} pages
 * @param {number} pageCount pages in the bytes, for a document without records
 * @param {number} from
 */
export function readingOrder(pages, pageCount, from = 1) {
  const shown = pages
    ? [...pages].sort((a, b) => a.pageNumber - b.pageNumber).map((p) => ({ pageNumber: p.pageNumber, index: p.originalPageIndex }))
    : Array.from({ length: pageCount }, (_, i) => ({ pageNumber: i + 1, index: i }))
  const start = Math.max(
    0,
    shown.findIndex((p) => p.pageNumber >= from),
  )
  return [...shown.slice(start), ...shown.slice(0, start)]
}

/**
 * @param {Uint8Array} bytes
 * @param {string} query
 * @param {{pageNumber: number, originalPageIndex: number}[]} [pages] the document's page records
 * @param {{from?: number, onHits?: (hits: SearchHit[], pageNumber: number) => void, signal?: AbortSignal}} [options]
 *   from: the display page to start at; onHits: each page's hits, in the order read; signal: stops the search
 * @returns {Promise<SearchHit[]>} every hit, by page number
 */
export async function searchPDF(bytes, query, pages, options = {}) {
  const needle = String(query ?? '')
    .trim()
    .toLowerCase()
  if (!needle) return []
  return measured('search/searched', () => searchPages(bytes, needle, pages, options))
}

async function searchPages(bytes, needle, pages, { from = 1, onHits, signal }) {
  const texts = pageTexts(bytes)
  const order = readingOrder(pages, pages ? 0 : await texts.count(), from)
  const byPage = []
  let at = 0
  const search = (runs) => {
    const { pageNumber } = order[at++]
    const hits = []
    for (const run of runs) for (const hit of runHits(run, needle)) hits.push({ pageNumber, ...hit })
    byPage.push(hits)
    if (hits.length) onHits?.(hits, pageNumber)
  }
  // The pages read already (by an earlier query, or ahead while this one was
  // typed) are searched in one go, without the promise steps of a page
  // asked for: on a long document those were most of the search's own time.
  // The rest come in as they are read.
  for (let text; at < order.length && !signal?.aborted && (text = texts.readNow(order[at].index));) search(text.runs)
  if (at < order.length && !signal?.aborted) {
    for await (const { runs } of texts.inOrder(
      order.slice(at).map((p) => p.index),
      { signal },
    ))
      search(runs)
  }
  // Within a page the hits keep their reading order.
  return byPage.flat().sort((a, b) => a.pageNumber - b.pageNumber)
}

// The one reading ahead, with what stops it.
let preparing = null

/**
 * Reads ahead while a query is still being typed: from the page in view on,
 * every page the search will read, so that by the time it runs much of the
 * text is at hand. A reading of other bytes (the document was edited or
 * another one is in front) is stopped first.
 */
export async function prepareSearch(bytes, pages, from = 1) {
  if (preparing?.bytes === bytes) return
  preparing?.controller.abort()
  const mine = { bytes, controller: new AbortController() }
  preparing = mine
  try {
    const texts = pageTexts(bytes)
    const order = readingOrder(pages, pages ? 0 : await texts.count(), from)
    if (preparing !== mine) return
    await texts.readAhead(
      order.map((p) => p.index),
      mine.controller.signal,
    )
  } finally {
    // The bytes are not held once their reading is over.
    if (preparing === mine) preparing = null
  }
}

/** Stops the reading ahead, if any: its bytes are no longer the document's, or the query went. */
export function stopReadingAhead() {
  preparing?.controller.abort()
  preparing = null
}

export const searchText = searchPDF
