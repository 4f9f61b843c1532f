// Find and replace and find and redact search the text as a person sees it:
// a line replaced before is found by its new words, never by the covered old
// ones, and replacing it again changes its one box instead of stacking a
// second cover and box over it. Real page text read by pdf.js.
import { beforeAll, describe, expect, test } from 'vitest'
import { createPinia } from 'pinia'
import { PDFDocument, StandardFonts } from 'pdf-lib'
import { readTextRuns } from '../src/services/pdf/textExtraction.js'
import { findRedactionTargets } from '../src/services/pdf/redaction.js'
import { findReplaceHits, replacementLines } from '../src/services/findReplace.js'
import { marksByIndex, seenPages } from '../src/services/seenText.js'
import { replacementRecords, DEFAULT_FONT } from '../src/viewer/tools/textReplace.js'
import { replaceRun } from '../src/viewer/textReplacement.js'
import { useAppStore } from '../src/stores/app.js'
import { usePdfWorker } from './pdfFixtures.js'

usePdfWorker()

let bytes = null
let runs = null
beforeAll(async () => {
  const doc = await PDFDocument.create()
  const font = await doc.embedFont(StandardFonts.Helvetica)
  const page = doc.addPage([400, 300])
  page.drawText('The red fox ran', { x: 40, y: 250, size: 14, font })
  page.drawText('A red hen', { x: 40, y: 200, size: 14, font })
  bytes = await doc.save()
  runs = await readTextRuns(bytes)
})

const firstLine = () => runs[0].runs.find((r) => r.str.startsWith('The'))
// The page record with this region of page 1 replaced by these words, as the viewer lays it.
function replaced(words, region = firstLine().rect) {
  const { cover, box } = replacementRecords(region, words, 14, DEFAULT_FONT, null)
  return {
    pageNumber: 1,
    originalPageIndex: 0,
    rotation: 0,
    annotations: [
      { ...cover, id: 'c1', pageNumber: 1 },
      { ...box, id: 'b1', pageNumber: 1 },
    ],
  }
}
const hitsOf = (pages, term) => findReplaceHits(seenPages(runs, pages), term, { wholeWords: true }, pages)

describe('find and replace over a line replaced before', () => {
  test.each([
    ['the new words of the replaced line', 'blue', [['The blue fox ran', null]]],
    ['the covered old word only where it still shows', 'red', [['A red hen', null]]],
    ['a word the line kept', 'fox', [['The blue fox ran', null]]],
  ])('finds %s', (_, term, want) => {
    const page = replaced('The blue fox ran')
    const seen = seenPages(runs, [page])
    const hits = hitsOf([page], term)
    expect(hits.map((h) => [seen[0].runs[h.runIndex].str, h.blocked])).toEqual(want)
  })

  test('without a replacement the page text is searched as it is, also under a rectangle the person drew', () => {
    const page = replaced('The blue fox ran')
    expect(hitsOf([{ ...page, annotations: [] }], 'red')).toHaveLength(2)
    // A filled rectangle alone hides nothing from the search: the words are still in the file.
    expect(hitsOf([{ ...page, annotations: [{ ...page.annotations[0], locked: false }] }], 'red')).toHaveLength(2)
    expect(hitsOf([{ ...page, annotations: [page.annotations[0]] }], 'red')).toHaveLength(2)
  })

  test('a second replace on the line updates its one box: one cover, one box, the last words', async () => {
    const pinia = createPinia()
    const app = useAppStore(pinia)
    const page = replaced('The blue fox ran')
    app.openDocument({ id: 'd', name: 'd.pdf', path: null, data: bytes, pageCount: 1, currentPage: 1, zoom: 1, isModified: false, pages: [page], outline: [] })
    const record = app.activeDocument.pages[0]
    const seen = seenPages(runs, [record])
    const hits = hitsOf([record], 'blue')
    const [line] = replacementLines(hits, new Set(hits.map((h) => h.id)), seen, 'green')
    expect(line.replaced).toBe('The green fox ran')
    const ctx = { app, tools: { select: () => {} }, documentId: 'd', pdf: null }
    await replaceRun(ctx, record, { pageNumber: 1, rect: line.rect, text: line.replaced, fontSize: line.fontSize, fontName: line.fontName })
    const marks = app.activeDocument.pages[0].annotations
    expect(marks.map((m) => [m.type, m.content ?? ''])).toEqual([
      ['rectangle', ''],
      ['text', 'The green fox ran'],
    ])
    expect(hitsOf([app.activeDocument.pages[0]], 'blue')).toHaveLength(0)
  })
})

describe('find and redact over a line replaced before', () => {
  test('marks the new word where its box shows it, and finds the covered old word nowhere on that line', async () => {
    const page = replaced('The blue fox ran')
    const [cover, box] = page.annotations
    const found = await findRedactionTargets(bytes, { terms: ['blue', 'red'], wholeWords: true }, marksByIndex([page]))
    expect(found.hits.map((h) => h.text)).toEqual(['blue', 'red'])
    const [blue, red] = found.hits
    const [r] = blue.rects
    expect(r.x).toBeGreaterThanOrEqual(box.x)
    expect(r.x + r.width).toBeLessThanOrEqual(box.x + box.width)
    expect([r.y, r.height]).toEqual([box.y, box.height])
    // The red still seen is the second line's, below the cover.
    expect(red.rects[0].y).toBeGreaterThan(cover.y + cover.height)
  })

  test('a cover on one word of a line (a selection set again) hides that word only', async () => {
    const line = firstLine()
    const cw = line.rect.width / line.str.length
    const page = replaced('blue', { x: line.rect.x + 4 * cw, y: line.rect.y, width: 3 * cw, height: line.rect.height })
    const found = await findRedactionTargets(bytes, { terms: ['red', 'fox', 'blue'], wholeWords: true }, marksByIndex([page]))
    const lineOf = (h) => (h.rects[0].y < line.rect.y + line.rect.height ? 'first' : 'second')
    expect(found.hits.map((h) => [h.text, lineOf(h)])).toEqual([
      ['fox', 'first'],
      ['blue', 'first'],
      ['red', 'second'],
    ])
  })
})
