import { describe, expect, test } from 'vitest'
import { fitCheck, fontMatch, genericOf, inStandardSet, layoutRuns, underlineStrokes, wordWrap } from '../src/services/pdf/fonts.js'

// Every character is 10 wide.
const measure = (t) => t.length * 10
const fakeFont = { widthOfTextAtSize: (t, size) => t.length * size * 0.5 }

describe('font choice and matching', () => {
  test.each([
    ['Grüße € – „Zitat“ ™ Œuvre', true],
    ['Łódź', false],
    ['日本', false],
    ['Ωmega', false],
    ['', true],
  ])('%s fits the standard fonts: %s', (text, fits) => {
    expect(inStandardSet(text)).toBe(fits)
  })

  test.each([
    [['ABCDEF+Arial-BoldMT', undefined], { family: 'Arial', generic: 'sans-serif', bold: true, italic: false }],
    [['NotoSerifDisplay', undefined], { family: 'Times New Roman', generic: 'serif', bold: false, italic: false }],
    [['DejaVuSansMono-Oblique', undefined], { family: 'Consolas', generic: 'monospace', bold: false, italic: true }],
    [['Zorblax', 'monospace'], { family: 'Courier New', generic: 'monospace', bold: false, italic: false }],
    [['Zorblax', 'cursive'], { family: 'Arial', generic: 'sans-serif', bold: false, italic: false }],
    [['TimesNewRomanPS-BoldItalicMT', undefined], { family: 'Times New Roman', generic: 'serif', bold: true, italic: true }],
    [[undefined, undefined], { family: 'Arial', generic: 'sans-serif', bold: false, italic: false }],
  ])('%j matches %j', ([name, fallback], want) => {
    expect(fontMatch(name, fallback)).toEqual(want)
  })

  test('generic of editor families', () => {
    expect([genericOf('Courier New'), genericOf('Georgia'), genericOf(''), genericOf('Fancy Script')]).toEqual([
      'monospace',
      'serif',
      'sans-serif',
      'sans-serif',
    ])
  })
})

describe('text layout', () => {
  test('a word wider than the box stays whole; blank lines stay', () => {
    expect(wordWrap('x'.repeat(30), 100, measure)).toEqual(['x'.repeat(30)])
    expect(wordWrap('one\n\ntwo', 100, measure)).toEqual(['one', '', 'two'])
    expect(wordWrap('aa bb cc dd', 50, measure)).toEqual(['aa bb', 'cc dd'])
    expect(wordWrap('', 50, measure)).toEqual([''])
  })

  test('fit check counts the lines over', () => {
    expect(fitCheck({ text: 'aa bb cc dd ee', maxWidth: 50, leading: 12, maxHeight: 12 }, measure)).toEqual({
      lines: ['aa bb', 'cc dd', 'ee'],
      fits: false,
      neededHeight: 24,
      linesAvailable: 2,
      linesOver: 1,
    })
  })

  test('runs are laid out in pieces, wrapped at the width, with underline strokes', () => {
    const runs = [
      { text: 'Big word ', size: 20, color: '#000', choice: {}, underline: false },
      { text: 'tiny\nnext', size: 10, color: '#f00', choice: {}, underline: true },
    ]
    const lines = layoutRuns(runs, () => fakeFont, 100)
    expect(lines.map((l) => [l.size, l.runs.map((p) => [p.text, p.x])])).toEqual([
      [20, [['Big word ', 0]]],
      [10, [['tiny', 0]]],
      [10, [['next', 0]]],
    ])
    const strokes = underlineStrokes(lines)
    expect(strokes).toEqual([
      { x1: 0, x2: 20, y: 20 + 12 + 1.2, width: 0.6, color: '#f00' },
      { x1: 0, x2: 20, y: 20 + 12 + 12 + 1.2, width: 0.6, color: '#f00' },
    ])
  })
})
