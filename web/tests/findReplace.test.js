import { describe, expect, test } from 'vitest'
import { PDFDocument, StandardFonts, degrees } from 'pdf-lib'
import { findReplaceHits, groupByPage, hitSummary, replaceableIds, replacementLines } from '../src/services/findReplace.js'
import { canSearch, listFindings, markedCount, marksForHits, termsOf } from '../src/services/redactSearch.js'
import { readTextRuns } from '../src/services/pdf/textExtraction.js'
import { usePdfWorker } from './pdfFixtures.js'

usePdfWorker()

const box = (y, x = 10) => ({ x, y, width: 100, height: 12 })
const run = (str, extra = {}) => ({
  str,
  transform: [10, 0, 0, 10, 0, 0],
  width: str.length * 6,
  height: 10,
  hasEOL: false,
  fontName: 'g_d0_f1',
  rect: box(0),
  ...extra,
})

describe('find and replace', () => {
  test('a phrase in one run is replaceable; across runs it is blocked, and turned text too', () => {
    const pages = [
      { pageIndex: 0, runs: [run('I love new  york'), run('We left New', { hasEOL: true, rect: box(20) }), run('York behind', { rect: box(40) })] },
      { pageIndex: 1, runs: [run('new york, sideways', { rect: undefined })] },
    ]
    const hits = findReplaceHits(pages, 'New York', {})
    expect(hits.map((h) => [h.id, h.runIndex, h.start, h.end, h.text, h.blocked])).toEqual([
      ['0:0', 0, 7, 16, 'new  york', null],
      ['0:1', -1, 0, 0, 'New\nYork', 'spansLines'],
      ['1:0', 0, 0, 8, 'new york', 'notHorizontal'],
    ])
    expect([...replaceableIds(hits)]).toEqual(['0:0'])
    expect(hitSummary(hits)).toEqual({ count: 3, pages: 2 })
    expect(groupByPage(hits).map((g) => [g.pageNumber, g.hits.length])).toEqual([
      [1, 2],
      [2, 1],
    ])
  })

  test('the context is up to 24 characters each side, white space squeezed, outer sides trimmed', () => {
    const pages = [{ pageIndex: 0, runs: [run('   a long    stretch of words before the   target and after it all the way on')] }]
    const [hit] = findReplaceHits(pages, 'target', {})
    expect(hit.before).toBe('h of words before the ')
    expect(hit.after).toBe(' and after it all the wa')
  })

  test.each([
    ['whole words', 'cat', { wholeWords: true }, 'concatenate cat5 (cat) cat.', ['cat', 'cat']],
    ['case folded', 'é', {}, 'É é', ['É', 'é']],
    ['case kept', 'é', { matchCase: true }, 'É é', ['é']],
    ['nothing', 'dog', {}, 'cat', []],
  ])('%s', (_, term, options, text, want) => {
    expect(findReplaceHits([{ pageIndex: 0, runs: [run(text)] }], term, options).map((h) => h.text)).toEqual(want)
  })

  test('two hits in one run give one line; lines go by page, top, left; unticked and gone hits stay', () => {
    const pages = [
      {
        pageIndex: 1,
        runs: [run('a-b-a', { rect: box(50), hasEOL: true }), run('top a', { rect: box(10, 300), hasEOL: true }), run('left a', { rect: box(10, 5) })],
      },
      { pageIndex: 0, runs: [run('a here', { rect: box(90) })] },
      { pageIndex: 2, runs: [run('a on a deleted page')] },
    ]
    const records = [
      { pageNumber: 1, originalPageIndex: 0 },
      { pageNumber: 2, originalPageIndex: 1 },
    ]
    const hits = findReplaceHits(pages, 'a', { wholeWords: true }, records)
    expect(hits.every((h) => h.pageIndex !== 2)).toBe(true)
    const ticked = replaceableIds(hits)
    ticked.delete(hits.find((h) => h.pageIndex === 0).id)
    const lines = replacementLines(hits, ticked, pages, 'xyz')
    expect(lines.map((l) => [l.pageIndex, l.original, l.replaced, l.rect.x])).toEqual([
      [1, 'left a', 'left xyz', 5],
      [1, 'top a', 'top xyz', 300],
      [1, 'a-b-a', 'xyz-b-xyz', 10],
    ])
    expect(lines[0]).toMatchObject({ pageNumber: 2, fontSize: 10, fontName: 'g_d0_f1' })
    expect(replacementLines(hits, ticked, pages, '').map((l) => l.replaced)).toContain('-b-')
  })

  test('on a real page: the run, its box and the font size come from the document', async () => {
    const doc = await PDFDocument.create()
    const font = await doc.embedFont(StandardFonts.Helvetica)
    const page = doc.addPage([300, 300])
    page.drawText('Invoice for ACME Ltd', { x: 20, y: 250, size: 14, font })
    page.drawText('ACME upside down', { x: 200, y: 100, size: 14, font, rotate: degrees(180) })
    const runs = await readTextRuns(await doc.save())
    const hits = findReplaceHits(runs, 'acme', { wholeWords: true })
    expect(hits.map((h) => h.blocked)).toEqual([null, 'notHorizontal'])
    const [line] = replacementLines(hits, replaceableIds(hits), runs, 'Brevane')
    expect(line.replaced).toBe('Invoice for Brevane Ltd')
    expect(line.fontSize).toBeCloseTo(14)
    expect(line.rect.x).toBeCloseTo(20)
  })
})

describe('find and redact listing', () => {
  test('search needs bytes, no running search, and a kind or a term', () => {
    expect(canSearch({ hasBytes: true, searching: false, kinds: [], termsText: ' \n ' })).toBe(false)
    expect(canSearch({ hasBytes: true, searching: false, kinds: [], termsText: 'Smith' })).toBe(true)
    expect(canSearch({ hasBytes: true, searching: true, kinds: ['email'], termsText: '' })).toBe(false)
    expect(canSearch({ hasBytes: false, searching: false, kinds: ['email'], termsText: '' })).toBe(false)
    expect(termsOf('Smith\r\n\nACME')).toEqual(['Smith', '', 'ACME'])
  })

  test('findings map to the pages as shown; a hit over two lines makes two marks of one group', () => {
    const r = (y) => ({ x: 1, y, width: 2, height: 3 })
    const found = {
      hits: [
        { pageIndex: 2, kind: 'term', text: 'New\nYork', rects: [r(1), r(2)] },
        { pageIndex: 0, kind: 'email', text: 'a@b.cd', rects: [r(5)] },
        { pageIndex: 1, kind: 'email', text: 'gone@b.cd', rects: [r(6)] },
      ],
      pagesWithoutText: [1, 3],
    }
    const records = [
      { pageNumber: 1, originalPageIndex: 2 },
      { pageNumber: 2, originalPageIndex: 0 },
      { pageNumber: 3, originalPageIndex: 3 },
    ]
    const { hits, pagesWithoutText } = listFindings(found, records)
    expect(hits.map((h) => [h.pageNumber, h.text])).toEqual([
      [1, 'New\nYork'],
      [2, 'a@b.cd'],
    ])
    expect(pagesWithoutText).toEqual([3])
    let n = 0
    const now = new Date(5)
    const marks = marksForHits(hits, { now, uuid: () => `u${n++}` })
    expect(marks.map((m) => [m.id, m.pageNumber, m.groupId, m.y])).toEqual([
      ['u1', 1, 'u0', 1],
      ['u2', 1, 'u0', 2],
      ['u3', 2, undefined, 5],
    ])
    expect(marks.every((m) => m.type === 'redaction' && m.color === '#000000' && m.opacity === 1 && m.createdAt === now && m.updatedAt === now)).toBe(true)
    expect(markedCount(marks)).toBe(2)
    expect(markedCount([])).toBe(0)
  })
})
