// Reading the text of a document with pdf.js: positioned runs per page, page
// and document text, pages without text, and the character index that maps
// matches in a page's text back to boxes on the page.
import { openPdf } from './pdfService.js'

/**
 * @typedef {{str: string, transform: number[], width: number, height: number, hasEOL: boolean,
 *   fontName: string, rect?: {x: number, y: number, width: number, height: number}}} TextRun
 * @typedef {{x: number, y: number, width: number, height: number}} Box  page units, origin top-left
 */

// Opens its own renderer document from a copy of the bytes and always releases it.
export async function withPdf(bytes, work) {
  const task = openPdf(bytes)
  try {
    return await work(await task.promise)
  } finally {
    await task.destroy().catch(() => {})
  }
}

// The page at scale 1 without rotation: the frame marks are kept in.
const flatViewport = (page) => page.getViewport({ scale: 1, rotation: 0 })

function runHeight(item) {
  const [, , c, d] = item.transform
  return item.height || Math.hypot(c, d) || 12
}

function bounds(points) {
  const xs = points.map((p) => p[0])
  const ys = points.map((p) => p[1])
  const x = Math.min(...xs)
  const y = Math.min(...ys)
  return { x, y, width: Math.max(...xs) - x, height: Math.max(...ys) - y }
}

/** @returns {TextRun} */
function runRecord(item, viewport) {
  const [a, b, c, , e, f] = item.transform
  const h = runHeight(item)
  const run = { str: item.str, transform: item.transform, width: item.width, height: h, hasEOL: Boolean(item.hasEOL), fontName: item.fontName }
  const upright = a > 0 && Math.abs(b) < 0.01 * a && Math.abs(c) < 0.01 * a
  if (upright && item.str) {
    run.rect = bounds([viewport.convertToViewportPoint(e, f + 0.95 * h), viewport.convertToViewportPoint(e + item.width, f - 0.25 * h)])
  }
  return run
}

export async function pageRuns(page) {
  const viewport = flatViewport(page)
  const content = await page.getTextContent()
  const runs = content.items.filter((i) => typeof i.str === 'string').map((i) => runRecord(i, viewport))
  return { runs, viewport }
}

export const hasText = (runs) => runs.some((r) => r.str.trim() !== '')

// Walks the pages one at a time.
export async function eachPage(pdf, visit) {
  for (let i = 0; i < pdf.numPages; i++) {
    const page = await pdf.getPage(i + 1)
    try {
      await visit(page, i)
    } finally {
      page.cleanup()
    }
  }
}

/** @returns {Promise<{pageIndex: number, runs: TextRun[]}[]>} */
export function readTextRuns(bytes) {
  return withPdf(bytes, async (pdf) => {
    const out = []
    await eachPage(pdf, async (page, pageIndex) => out.push({ pageIndex, runs: (await pageRuns(page)).runs }))
    return out
  })
}

const joined = (runs) => runs.map((r) => r.str).join(' ')

export function getPageText(bytes, pageNumber) {
  return withPdf(bytes, async (pdf) => joined((await pageRuns(await pdf.getPage(pageNumber))).runs))
}

export function getDocumentText(bytes) {
  return withPdf(bytes, async (pdf) => {
    const parts = []
    await eachPage(pdf, async (page, i) => parts.push(`--- Page ${i + 1} ---\n${joined((await pageRuns(page)).runs)}`))
    return parts.join('\n\n')
  })
}

// 1-based numbers of the pages without a non-blank run.
export function findPagesWithoutText(bytes) {
  return withPdf(bytes, async (pdf) => {
    const out = []
    await eachPage(pdf, async (page, i) => {
      if (!hasText((await pageRuns(page)).runs)) out.push(i + 1)
    })
    return out
  })
}

// The page's text with one line break after each run that ends a line; for
// every character its run and its place in the run (-1 for the added breaks).
export function buildTextIndex(runs) {
  let text = ''
  const runOf = []
  const posOf = []
  runs.forEach((r, n) => {
    for (let i = 0; i < r.str.length; i++) {
      runOf.push(n)
      posOf.push(i)
    }
    text += r.str
    if (r.hasEOL) {
      text += '\n'
      runOf.push(-1)
      posOf.push(-1)
    }
  })
  return { text, runOf, posOf }
}

// Per run touched by [start, end): the first and last character it covers.
function runSpans(index, start, end) {
  const spans = new Map()
  for (let k = start; k < end; k++) {
    const run = index.runOf[k]
    if (run < 0) continue
    const pos = index.posOf[k]
    const s = spans.get(run)
    if (!s) spans.set(run, { from: pos, to: pos })
    else {
      s.from = Math.min(s.from, pos)
      s.to = Math.max(s.to, pos)
    }
  }
  return spans
}

// One box per run the match touches, in the run's own direction. The span runs
// to the end of its last character with half a character to spare each side,
// so an average character width that is a little off leaves nothing showing.
/** @returns {Box[]} */
export function matchRects(index, runs, viewport, start, end) {
  const rects = []
  for (const [n, { from, to }] of runSpans(index, start, end)) {
    const run = runs[n]
    if (!run.transform) {
      // Words laid over the page (a replaced run): their box, in even steps.
      const box = run.shown ?? run.rect
      const cw = run.str.length ? box.width / run.str.length : 0
      const x0 = Math.max(0, from * cw - cw / 2)
      const x1 = Math.min(box.width, (to + 1) * cw + cw / 2)
      rects.push({ x: box.x + x0, y: box.y, width: x1 - x0, height: box.height })
      continue
    }
    const [a, b, c, d, e, f] = run.transform
    const sx = Math.hypot(a, b) || 1
    const sy = Math.hypot(c, d) || 1
    const u = [a / sx, b / sx]
    const v = [c / sy, d / sy]
    const h = run.height || sy
    const cw = run.str.length ? run.width / run.str.length : 0
    const x0 = Math.max(0, from * cw - cw / 2)
    const x1 = Math.min(run.width, (to + 1) * cw + cw / 2)
    const corners = [
      [x0, -0.3 * h],
      [x1, -0.3 * h],
      [x0, 1.05 * h],
      [x1, 1.05 * h],
    ].map(([X, Y]) => viewport.convertToViewportPoint(e + u[0] * X + v[0] * Y, f + u[1] * X + v[1] * Y))
    rects.push(bounds(corners))
  }
  return rects
}
