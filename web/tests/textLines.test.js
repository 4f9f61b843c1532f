import { describe, expect, test } from 'vitest'
import { caretIndex, clipboardEntry, findTextLine, pageTextLines, textLinesBetween, wordAt } from '../src/viewer/textLines.js'

// A page 600 high at zoom 1; items placed by their top-left in page units.
const geom = { height: 600, width: 600, zoom: 1, offsetX: 0, offsetY: 0 }
const item = (str, x, top, width, fs = 10) => ({ str, transform: [fs, 0, 0, fs, x, 600 - top - 0.75 * fs], width, height: fs, fontName: 'F1' })

function twoColumns(rows = 6) {
  const items = []
  for (let r = 0; r < rows; r++) {
    items.push(item(`left ${r}`, 50, 100 + r * 20, 200))
    items.push(item(`right ${r}`, 350, 100 + r * 20, 200))
  }
  return items
}

describe('text lines', () => {
  test('two columns become two pieces per line', () => {
    const lines = pageTextLines(twoColumns(), geom)
    expect(lines).toHaveLength(12)
    expect(lines[0].items.map((i) => i.str)).toEqual(['left 0'])
    expect(lines[1].items.map((i) => i.str)).toEqual(['right 0'])
    expect(lines[0].maxX).toBe(250)
    expect(lines[1].minX).toBe(350)
  })

  test('one large gap in fewer than three lines is not a gutter', () => {
    const items = [item('name', 50, 100, 50), item('value', 400, 100, 50), item('name', 50, 120, 50), item('value', 400, 120, 50)]
    const lines = pageTextLines(items, geom)
    expect(lines).toHaveLength(2)
    expect(lines[0].items).toHaveLength(2)
  })

  test('items within the tolerance share a line', () => {
    const lines = pageTextLines([item('a', 50, 100, 10), item('b', 70, 103, 10), item('c', 50, 140, 10)], geom)
    expect(lines.map((l) => l.items.length)).toEqual([2, 1])
  })

  test('a drag down from the left column stays in the left column', () => {
    const lines = pageTextLines(twoColumns(), geom)
    const anchor = findTextLine(lines, 102, null, 60)
    expect(anchor.items[0].str).toBe('left 0')
    const between = textLinesBetween(lines, anchor.y, lines[6].y, anchor.minX, anchor.maxX)
    expect(between.map((l) => l.items[0].str)).toEqual(['left 0', 'left 1', 'left 2', 'left 3'])
  })

  test('finding lines: inside, near, preferred and nothing', () => {
    const lines = pageTextLines(twoColumns(6), geom)
    expect(findTextLine(lines, 104, null, 400).items[0].str).toBe('right 0')
    expect(findTextLine(lines, 95, null, 60).items[0].str).toBe('left 0')
    // The preferred line holds while the pointer stays within its reach.
    expect(findTextLine(lines, 128, lines[2].y, 60).items[0].str).toBe('left 1')
    expect(findTextLine(lines, 112, lines[0].y, 60).items[0].str).toBe('left 0')
    expect(findTextLine(lines, 400, null, 60)).toBeNull()
  })

  test('a drag down through tight lines of large type reaches the line under the pointer', () => {
    // 18-point lines 22 apart: the held line's reach overlaps the next line.
    const items = [0, 1, 2, 3, 4].map((r) => item(`line ${r}`, 50, 100 + r * 22, 200, 18))
    const lines = pageTextLines(items, geom)
    let held = findTextLine(lines, 108, null, 60)
    for (const r of [1, 2, 3, 4]) {
      held = findTextLine(lines, 100 + r * 22 + 8, held.y, 60)
      expect(held.items[0].str).toBe(`line ${r}`)
    }
    // Between two lines the held one stays.
    expect(findTextLine(lines, 100 + 22 * 3 - 2, lines[2].y, 60).items[0].str).toBe('line 2')
  })

  test.each([
    ['quick brown fox', 7, 'brown'],
    ['quick brown fox', 6, 'brown'],
    ['quick brown fox', 5, 'quick'],
    ['quick brown fox', 0, 'quick'],
    ['quick brown fox', 15, 'fox'],
    ['Größe 42-mal', 2, 'Größe'],
    ['Größe 42-mal', 7, '42'],
    ['a, b', 1, 'a'],
    ['a ,b', 2, ','],
  ])('the word of %j at %i is %j', (text, offset, word) => {
    const [from, to] = wordAt(text, offset)
    expect(text.slice(from, to)).toBe(word)
  })

  test('carets: before, inside, after and in gaps', () => {
    const items = [item('hello', 50, 100, 50), item('world', 150, 100, 50)]
    const y = pageTextLines(items, geom)[0].y
    expect(caretIndex(items, geom, y, 10)).toEqual({ index: 0, offset: 0 })
    expect(caretIndex(items, geom, y, 70)).toEqual({ index: 0, offset: 2 })
    expect(caretIndex(items, geom, y, 110)).toEqual({ index: 0, offset: 5 })
    expect(caretIndex(items, geom, y, 140)).toEqual({ index: 1, offset: 0 })
    expect(caretIndex(items, geom, y, 500)).toEqual({ index: 1, offset: 5 })
    expect(caretIndex(items, geom, y + 50, 70)).toBeNull()
  })

  test('clipboard entries are trimmed with a short preview', () => {
    expect(clipboardEntry('  hi  ')).toEqual({ type: 'text', content: 'hi', preview: 'hi' })
    const long = 'x'.repeat(150)
    expect(clipboardEntry(long).preview).toBe(`${'x'.repeat(100)}...`)
  })
})
