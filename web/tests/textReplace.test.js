import { describe, expect, test } from 'vitest'
import {
  detectParagraphs,
  fontForRun,
  paragraphAt,
  paragraphRegion,
  replacementRecords,
  sampleColours,
  samplingPlan,
  selectionRegion,
} from '../src/viewer/tools/textReplace.js'

// A text item at (x, baseline) in PDF units.
const it = (str, x, baseline, width, size = 10, fontName = 'g_d0_f1') => ({ str, transform: [size, 0, 0, size, x, baseline], width, height: size, fontName })

describe('colours behind and in the text', () => {
  const pixels = (list) => new Uint8ClampedArray(list.flatMap(([r, g, b, a = 255]) => [r, g, b, a]))
  test.each([
    { name: 'dark text on a light background', px: [...Array(30).fill([250, 250, 240]), ...Array(10).fill([20, 30, 200])], bg: '#FAFAF0', fg: '#141EC8' },
    { name: 'a blank region has no foreground', px: Array(20).fill([255, 255, 255]), bg: '#FFFFFF', fg: '' },
    { name: 'near colours are not text', px: [...Array(20).fill([200, 200, 200]), ...Array(5).fill([210, 210, 210])], bg: '#C8C8C8', fg: '' },
  ])('$name', ({ px, bg, fg }) => {
    expect(sampleColours(pixels(px))).toEqual({ background: bg, foreground: fg })
  })
  test('transparent pixels only give nothing; sampling is limited to 3x and 1600 px', () => {
    expect(sampleColours(pixels([[0, 0, 0, 0]]))).toBeNull()
    expect(samplingPlan({ x: 0, y: 0, width: 10, height: 10 })).toMatchObject({ x: 0, y: 0, scale: 3, pxW: 36 })
    expect(samplingPlan({ x: 5, y: 5, width: 998, height: 100 }).scale).toBeCloseTo(1.6)
  })
})

describe('regions and records', () => {
  test('a selection region is kept inside the page', () => {
    expect(
      selectionRegion(
        [
          { x: -5, y: 10, width: 100, height: 20 },
          { x: 500, y: 770, width: 200, height: 40 },
        ],
        612,
        792,
      ),
    ).toEqual({ x: 0, y: 10, width: 612, height: 782 })
  })
  test('a cover and a box; 4-point text gives size 8', () => {
    const { cover, box } = replacementRecords(
      { x: 1, y: 2, width: 3, height: 4 },
      'hi',
      4,
      { family: 'Georgia', bold: true, italic: false },
      { background: '#EEEEEE', foreground: '' },
    )
    expect(cover).toEqual({ type: 'rectangle', x: 1, y: 2, width: 3, height: 4, color: '#EEEEEE', fillStyle: 'solid', opacity: 1, locked: true })
    expect(box).toMatchObject({ type: 'text', color: '#000000', fontSize: 8, fontFamily: 'Georgia', fontWeight: 'bold', content: 'hi' })
    expect(box.fontStyle).toBeUndefined()
  })
  test('a run font is found by its id or by its ending', () => {
    const map = { g_d0_f3: { family: 'Georgia' } }
    expect(fontForRun(map, 'g_d0_f3').family).toBe('Georgia')
    expect(fontForRun(map, 'g_d9_f3').family).toBe('Georgia')
    expect(fontForRun(map, 'other').family).toBe('Arial')
  })
})

describe('paragraphs', () => {
  // Two paragraphs of 10-point text with a leading of 12 and a gap between them.
  const items = [
    it('First paragraph line one', 72, 700, 300),
    it('continues on line two', 72, 688, 300),
    it('and ends short here', 72, 676, 120),
    it('Second paragraph begins', 72, 640, 300),
    it('and has a second line.', 72, 628, 280),
  ]
  test('lines group into paragraphs by gap and short endings', () => {
    const ps = detectParagraphs(items)
    expect(ps.map((p) => [p.lines.length, p.startedBecause])).toEqual([
      [3, 'start'],
      [2, 'gap'],
    ])
    expect(ps[0]).toMatchObject({
      top: 700,
      bottom: 676,
      leading: 12,
      fontSize: 10,
      left: 72,
      right: 372,
      text: 'First paragraph line one continues on line two and ends short here',
    })
  })
  test('a change of size starts a paragraph; one line has leading equal to its size', () => {
    const ps = detectParagraphs([it('A short line', 72, 700, 60), it('A long line that runs on', 72, 688, 300), it('Alone', 300, 676, 40, 14)])
    expect(ps.map((p) => [p.lines.length, p.startedBecause])).toEqual([
      [2, 'start'],
      [1, 'size'],
    ])
    const alone = ps.find((p) => p.text === 'Alone')
    expect(alone.leading).toBe(14)
  })
  test('the paragraph at a point, and its region', () => {
    const ps = detectParagraphs(items)
    const p = paragraphAt(ps, 150, 690)
    expect(p.top).toBe(700)
    expect(paragraphAt(ps, 150, 400)).toBeNull()
    const r = paragraphRegion(p, 792)
    expect(r.x).toBe(72)
    expect(r.y).toBeCloseTo(792 - 709)
    expect(r.height).toBeCloseTo(709 - 673)
  })
})
