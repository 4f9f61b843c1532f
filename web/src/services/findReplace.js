// Find and replace in page text: the hits of a term in the document's text
// runs and the lines to set again with the new wording. Only an occurrence
// inside one horizontal run can be replaced; the others are listed, blocked.
import { findMatches } from './patternFinder.js'
import { buildTextIndex } from './pdf/textExtraction.js'
import { shownAt } from './displayNumbers.js'

/**
 * @typedef {{id: string, pageIndex: number, pageNumber: number, runIndex: number, start: number, end: number,
 *   text: string, before: string, after: string, blocked: null|'spansLines'|'notHorizontal'}} ReplaceHit
 * @typedef {{pageIndex: number, pageNumber: number, rect: {x: number, y: number, width: number, height: number},
 *   original: string, replaced: string, fontSize: number, fontName: string}} ReplacementLine
 */

const CONTEXT = 24
const squeeze = (s) => s.replace(/\s+/g, ' ')

function hitOf(page, index, m, n, pageNumber) {
  const runs = new Set()
  for (let k = m.start; k < m.end; k++) if (index.runOf[k] >= 0) runs.add(index.runOf[k])
  const one = runs.size === 1 ? [...runs][0] : -1
  let start = 0
  let end = 0
  if (one >= 0) {
    start = index.posOf[m.start]
    end = index.posOf[m.end - 1] + 1
  }
  const blocked = runs.size > 1 ? 'spansLines' : one >= 0 && !page.runs[one].rect ? 'notHorizontal' : null
  return {
    id: `${page.pageIndex}:${n}`,
    pageIndex: page.pageIndex,
    pageNumber,
    runIndex: one,
    start,
    end,
    text: m.text,
    before: squeeze(index.text.slice(Math.max(0, m.start - CONTEXT), m.start)).trimStart(),
    after: squeeze(index.text.slice(m.end, m.end + CONTEXT)).trimEnd(),
    blocked,
  }
}

/**
 * @param {{pageIndex: number, runs: import('./pdf/textExtraction.js').TextRun[]}[]} pagesRuns from readTextRuns
 * @param {string} term
 * @param {{matchCase?: boolean, wholeWords?: boolean}} options
 * @param {{pageNumber: number, originalPageIndex: number}[]} [pages] records: hits on pages gone are dropped
 * @returns {ReplaceHit[]}
 */
export function findReplaceHits(pagesRuns, term, { matchCase = false, wholeWords = false } = {}, pages) {
  const shown = shownAt(pages)
  const hits = []
  for (const page of pagesRuns) {
    const pageNumber = shown(page.pageIndex)
    if (pageNumber === null) continue
    const index = buildTextIndex(page.runs)
    findMatches(index.text, { terms: [term], matchCase, wholeWords }).forEach((m, n) => hits.push(hitOf(page, index, m, n, pageNumber)))
  }
  return hits.sort((a, b) => a.pageNumber - b.pageNumber)
}

// The ids ticked at first: every hit that can be replaced.
export const replaceableIds = (hits) => new Set(hits.filter((h) => !h.blocked).map((h) => h.id))

// {count, pages}: all hits, blocked ones too, and the pages holding them.
export const hitSummary = (hits) => ({ count: hits.length, pages: new Set(hits.map((h) => h.pageNumber)).size })

// [{pageNumber, hits}] ascending.
export function groupByPage(hits) {
  const groups = new Map()
  for (const h of hits) {
    if (!groups.has(h.pageNumber)) groups.set(h.pageNumber, [])
    groups.get(h.pageNumber).push(h)
  }
  return [...groups].sort((a, b) => a[0] - b[0]).map(([pageNumber, list]) => ({ pageNumber, hits: list }))
}

/**
 * @param {ReplaceHit[]} hits
 * @param {Set<string>} ticked
 * @param {{pageIndex: number, runs: object[]}[]} pagesRuns the runs the hits were found in
 * @param {string} replacement
 * @returns {ReplacementLine[]}
 */
export function replacementLines(hits, ticked, pagesRuns, replacement) {
  const runsOf = new Map(pagesRuns.map((p) => [p.pageIndex, p.runs]))
  const byRun = new Map()
  for (const h of hits) {
    if (!ticked.has(h.id) || h.blocked || h.runIndex < 0) continue
    const key = `${h.pageIndex}:${h.runIndex}`
    if (!byRun.has(key)) byRun.set(key, [])
    byRun.get(key).push(h)
  }
  const lines = []
  for (const list of byRun.values()) {
    const { pageIndex, pageNumber, runIndex } = list[0]
    const run = runsOf.get(pageIndex)?.[runIndex]
    if (!run?.rect) continue
    // From the last occurrence back, so earlier ranges stay where they were.
    let text = run.str
    for (const h of [...list].sort((a, b) => b.start - a.start)) text = text.slice(0, h.start) + String(replacement ?? '') + text.slice(h.end)
    lines.push({ pageIndex, pageNumber, rect: run.rect, original: run.str, replaced: text, fontSize: run.height || 12, fontName: run.fontName })
  }
  return lines.sort((a, b) => a.pageIndex - b.pageIndex || a.rect.y - b.rect.y || a.rect.x - b.rect.x)
}
