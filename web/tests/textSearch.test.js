import { describe, expect, test } from 'vitest'
import { PDFDocument, StandardFonts, degrees } from 'pdf-lib'
import { buildTextIndex, findPagesWithoutText, getDocumentText, getPageText, matchRects, readTextRuns } from '../src/services/pdf/textExtraction.js'
import { findRedactionTargets } from '../src/services/pdf/redaction.js'
import { searchPDF } from '../src/services/pdfSearch.js'
import { usePdfWorker } from './pdfFixtures.js'

usePdfWorker()

// Courier is 0.6 em wide for every character, so boxes can be checked exactly.
async function courierDoc(pages) {
  const doc = await PDFDocument.create()
  const font = await doc.embedFont(StandardFonts.Courier)
  for (const lines of pages) {
    const page = doc.addPage([400, 300])
    lines.forEach((l, i) => page.drawText(l.text, { x: l.x ?? 50, y: l.y ?? 250 - 30 * i, size: 10, font, rotate: degrees(l.rotate ?? 0) }))
  }
  return doc.save()
}

describe('text of a document', () => {
  test('runs, page text, document text and pages without text', async () => {
    const bytes = await courierDoc([[{ text: 'First line' }, { text: 'second line' }], [], [{ text: 'Third' }]])
    const runs = await readTextRuns(bytes)
    expect(runs.map((p) => p.pageIndex)).toEqual([0, 1, 2])
    const first = runs[0].runs.find((r) => r.str === 'First line')
    expect(first.fontName).toBeTruthy()
    // Upright: the box spans the run, 0.95 of its height above the baseline and 0.25 below.
    expect(first.rect.x).toBeCloseTo(50)
    expect(first.rect.width).toBeCloseTo(60)
    expect(first.rect.y).toBeCloseTo(300 - 250 - 9.5)
    expect(first.rect.height).toBeCloseTo(12)
    expect(await getPageText(bytes, 1)).toMatch(/^First line\s+second line$/)
    expect(await getDocumentText(bytes)).toMatch(/^--- Page 1 ---\nFirst line\s+second line\n\n--- Page 2 ---\n\n\n--- Page 3 ---\nThird$/)
    expect(await findPagesWithoutText(bytes)).toEqual([2])
  })

  test('a turned run has no box', async () => {
    const bytes = await courierDoc([[{ text: 'Sideways', rotate: 90 }]])
    const [{ runs }] = await readTextRuns(bytes)
    expect(runs.find((r) => r.str === 'Sideways').rect).toBeUndefined()
  })
})

describe('search', () => {
  test('a hit is boxed around the occurrence, and occurrences may overlap', async () => {
    const bytes = await courierDoc([[{ text: 'xx aaaa yy' }]])
    const hits = await searchPDF(bytes, 'AA')
    expect(hits).toHaveLength(3)
    expect(hits.map((h) => h.x)).toEqual([50 + 3 * 6, 50 + 4 * 6, 50 + 5 * 6].map((v) => expect.closeTo(v, 5)))
    for (const h of hits) {
      expect(h).toMatchObject({ pageNumber: 1, text: 'aa', y: 250 })
      expect(h.width).toBeCloseTo(12)
      expect(h.height).toBeGreaterThan(0)
    }
    expect(await searchPDF(bytes, '   ')).toEqual([])
  })

  // "xx aaaa" at (200, 150), Courier 10 (0.6 em a character): the hit "aaaa"
  // starts 18 along the line and is 24 long; its height h lies on the left of
  // the line's way (above upright text).
  test.each([
    [0, (h) => ({ x: 218, y: 150, width: 24, height: h })],
    [90, (h) => ({ x: 200 - h, y: 168, width: h, height: 24 })],
    [180, (h) => ({ x: 158, y: 150 - h, width: 24, height: h })],
    [270, (h) => ({ x: 200, y: 108, width: h, height: 24 })],
  ])('a hit in a line turned %i degrees is boxed along the line', async (rotate, box) => {
    const [hit] = await searchPDF(await courierDoc([[{ text: 'xx aaaa', x: 200, y: 150, rotate }]]), 'aaaa')
    const h = rotate % 180 ? hit.width : hit.height
    expect(h).toBeGreaterThan(5)
    for (const [k, v] of Object.entries(box(h))) expect(hit[k], k).toBeCloseTo(v, 1)
  })

  test('hits carry the page numbers shown after pages moved; removed pages give none', async () => {
    const bytes = await courierDoc([[{ text: 'alpha here' }], [{ text: 'beta here' }], [{ text: 'gamma here' }]])
    // Shown: page 3 of the bytes first, then page 1; page 2 was deleted.
    const pages = [
      { pageNumber: 1, originalPageIndex: 2 },
      { pageNumber: 2, originalPageIndex: 0 },
    ]
    const hits = await searchPDF(bytes, 'here', pages)
    expect(hits.map((h) => [h.pageNumber, h.text])).toEqual([
      [1, 'here'],
      [2, 'here'],
    ])
    expect(hits[0].x).toBeCloseTo(50 + 6 * 6)
  })
})

describe('redaction targets', () => {
  test('a match inside a run is boxed from the start of its first character to the end of its last', async () => {
    const bytes = await courierDoc([[{ text: 'Mail ada@example.org now' }], [{ text: 'nothing' }], []])
    const { hits, pagesWithoutText } = await findRedactionTargets(bytes, { kinds: ['email'] })
    expect(pagesWithoutText).toEqual([2])
    expect(hits).toHaveLength(1)
    const [hit] = hits
    expect(hit).toMatchObject({ pageIndex: 0, kind: 'email', text: 'ada@example.org' })
    const [r] = hit.rects
    // Characters 5..19 at 6 points each, half a character to spare either side.
    expect(r.x).toBeCloseTo(50 + 5 * 6 - 3)
    expect(r.x + r.width).toBeCloseTo(50 + 20 * 6 + 3)
    expect(r.y).toBeLessThan(300 - 250 - 9)
    expect(r.y + r.height).toBeGreaterThan(300 - 250 + 2)
  })

  test('a phrase over two lines gives one hit with a box per line', async () => {
    const bytes = await courierDoc([[{ text: 'we met in New' }, { text: 'York last year' }]])
    const { hits } = await findRedactionTargets(bytes, { terms: ['new york'], wholeWords: true })
    expect(hits).toHaveLength(1)
    expect(hits[0].rects).toHaveLength(2)
    const [a, b] = hits[0].rects
    expect(a.x).toBeCloseTo(50 + 10 * 6 - 3)
    expect(b.x).toBeCloseTo(50)
    expect(b.y).toBeGreaterThan(a.y)
  })

  test('boxes of a turned run follow the run', () => {
    // A run going up the page from (100, 100), 60 points long.
    const runs = [{ str: 'abcdefghij', transform: [0, 10, -10, 0, 100, 100], width: 60, height: 10, hasEOL: false }]
    const viewport = { convertToViewportPoint: (x, y) => [x, 300 - y] }
    const [r] = matchRects(buildTextIndex(runs), runs, viewport, 2, 4)
    expect(r.height).toBeCloseTo(2 * 6 + 6)
    expect(r.width).toBeCloseTo(13.5)
    expect(r.y + r.height).toBeCloseTo(300 - 100 - 2 * 6 + 3)
  })
})
