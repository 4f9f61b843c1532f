import { describe, expect, test } from 'vitest'
import {
  boxToDisplay,
  chooseCurrentPage,
  enhanceFilterId,
  evictable,
  fitRatio,
  keepTextItems,
  layoutRows,
  pointDepth,
  renderPlan,
  searchBox,
  toDisplay,
  toStored,
  turnedBox,
  unrotatedSize,
} from '../src/viewer/geometry.js'
import { nearRange } from '../src/viewer/nearObserver.js'

// A 200 x 100 page (unrotated), as its display frame shows it at each rotation.
const W = 200
const H = 100

describe('rotation mapping', () => {
  test.each([
    [0, { x: 30, y: 10 }, { x: 30, y: 10 }],
    [90, { x: 30, y: 10 }, { x: 10, y: 70 }],
    [180, { x: 30, y: 10 }, { x: 170, y: 90 }],
    [270, { x: 30, y: 10 }, { x: 190, y: 30 }],
    [-90, { x: 30, y: 10 }, { x: 190, y: 30 }],
    [450, { x: 30, y: 10 }, { x: 10, y: 70 }],
  ])('rotation %i maps display %o to stored %o and back', (rotation, display, stored) => {
    expect(toStored(display, rotation, W, H)).toEqual(stored)
    expect(toDisplay(stored, rotation, W, H)).toEqual(display)
  })

  test.each([
    [0, { left: 20, top: 10, width: 40, height: 30 }],
    [90, { left: 60, top: 20, width: 30, height: 40 }],
    [180, { left: 140, top: 60, width: 40, height: 30 }],
    [270, { left: 10, top: 140, width: 30, height: 40 }],
  ])('a stored box at rotation %i shows where its corners map', (rotation, expected) => {
    const stored = { x: 20, y: 10, width: 40, height: 30 }
    const box = boxToDisplay(stored, rotation, W, H)
    expect(box).toEqual(expected)
    // Every corner of the display box maps back onto a corner of the stored box.
    const corners = [
      [box.left, box.top],
      [box.left + box.width, box.top],
      [box.left, box.top + box.height],
      [box.left + box.width, box.top + box.height],
    ]
    const back = corners.map(([x, y]) => toStored({ x, y }, rotation, W, H))
    expect(Math.min(...back.map((p) => p.x))).toBe(20)
    expect(Math.max(...back.map((p) => p.x))).toBe(60)
    expect(Math.min(...back.map((p) => p.y))).toBe(10)
    expect(Math.max(...back.map((p) => p.y))).toBe(40)
  })

  test('negative sizes are shown with their absolute size', () => {
    expect(boxToDisplay({ x: 5, y: 6, width: -10, height: -20 }, 0, W, H)).toEqual({ left: 5, top: 6, width: 10, height: 20 })
  })

  test('the unrotated size swaps back for quarter turns', () => {
    expect(unrotatedSize({ width: 200, height: 400 }, 2, 90)).toEqual({ width: 200, height: 100 })
    expect(unrotatedSize({ width: 400, height: 200 }, 2, 180)).toEqual({ width: 200, height: 100 })
  })

  // The unrotated layers of a page (and a picture drawn before a turn) turned
  // about their centre land exactly on the shown frame, and a point of them
  // lands where the rotation mapping puts it.
  test.each([
    [0, { width: 200, height: 100 }],
    [90, { width: 100, height: 200 }],
    [180, { width: 200, height: 100 }],
    [270, { width: 100, height: 200 }],
    [-90, { width: 100, height: 200 }],
  ])('turned %i°, a 200 x 100 box covers the frame %o', (turn, frame) => {
    const b = turnedBox(frame, { width: W, height: H }, turn)
    const cx = b.left + b.width / 2
    const cy = b.top + b.height / 2
    const rad = (b.turn * Math.PI) / 180
    // A point of the box, turned clockwise (CSS rotate) about the box's centre.
    const shown = (x, y) => ({
      x: Math.round(cx + (x - cx) * Math.cos(rad) - (y - cy) * Math.sin(rad)) + 0,
      y: Math.round(cy + (x - cx) * Math.sin(rad) + (y - cy) * Math.cos(rad)) + 0,
    })
    const corners = [shown(b.left, b.top), shown(b.left + W, b.top + H)]
    expect(Math.min(...corners.map((p) => p.x))).toBe(0)
    expect(Math.min(...corners.map((p) => p.y))).toBe(0)
    expect(Math.max(...corners.map((p) => p.x))).toBe(frame.width)
    expect(Math.max(...corners.map((p) => p.y))).toBe(frame.height)
    const p = shown(b.left + 30, b.top + 10)
    expect(toStored(p, turn, W, H)).toEqual({ x: 30, y: 10 })
  })

  test('without a size of its own the box is the frame', () => {
    expect(turnedBox({ width: 50, height: 70 }, null, 0)).toEqual({ left: 0, top: 0, width: 50, height: 70, turn: 0 })
  })

  // A point 100 up from the foot and 30 in from the left of a 600 x 800 page.
  test.each([
    [0, {}, 700],
    [180, {}, 100],
    [90, {}, 30],
    [270, {}, 570],
    [0, { offsetY: 50 }, 750],
    [0, { unit: 2 }, 600],
  ])('a point of the page lies %i° turned at the depth %o → %d', (rotation, extra, depth) => {
    expect(pointDepth({ x: 30, y: 100 }, { width: 600, height: 800, rotation, ...extra })).toBe(depth)
  })
})

describe('current page', () => {
  test.each([
    [
      'the most visible page wins',
      [
        [1, 0.2],
        [2, 0.9],
      ],
      2,
    ],
    [
      'an earlier page keeps a near-tie',
      [
        [1, 0.5],
        [2, 0.54],
      ],
      1,
    ],
    [
      'a later page must beat it by more than 0.05',
      [
        [1, 0.5],
        [2, 0.56],
      ],
      2,
    ],
    [
      'exactly 0.05 more is not enough',
      [
        [1, 0.25],
        [2, 0.3],
      ],
      1,
    ],
    [
      'ratios of 0.05 or less never qualify',
      [
        [3, 0.05],
        [4, 0.01],
      ],
      null,
    ],
    [
      'order is by page number, not by report',
      [
        [2, 0.6],
        [1, 0.6],
      ],
      1,
    ],
    ['nothing visible', [], null],
  ])('%s', (_, ratios, expected) => {
    expect(chooseCurrentPage(new Map(ratios))).toBe(expected)
  })
})

describe('render queue and eviction', () => {
  test('visible pages first, then two neighbours each side, without rendered ones', () => {
    expect(renderPlan([5], 10, () => false)).toEqual([5, 3, 4, 6, 7])
    expect(renderPlan([0], 10, (q) => q === 1)).toEqual([0, 2])
    expect(renderPlan([9], 10, () => false)).toEqual([9, 7, 8])
    expect(renderPlan([4, 5], 10, (q) => q === 4)).toEqual([5, 2, 3, 6, 7])
  })

  test('pages beyond three positions of every visible page lose their image', () => {
    expect(evictable([10], 20, [5, 6, 7, 10, 13, 14])).toEqual([5, 6, 14])
    expect(evictable([0, 19], 20, [3, 4, 16, 15])).toEqual([4, 15])
  })

  test('short documents and reports without visible pages evict nothing', () => {
    expect(evictable([0], 3, [0, 1, 2])).toEqual([])
    expect(evictable([], 50, [1, 2])).toEqual([])
  })
})

describe('layout', () => {
  test('spreads put page 1 alone on the right, then pairs', () => {
    expect(layoutRows(4, true)).toEqual([
      [null, 0],
      [1, 2],
      [3, null],
    ])
    expect(layoutRows(3, true)).toEqual([
      [null, 0],
      [1, 2],
    ])
    expect(layoutRows(3, false)).toEqual([[0], [1], [2]])
    expect(layoutRows(0, true)).toEqual([])
  })

  test('fit ratios leave the margin, and two pages in spreads', () => {
    expect(fitRatio('width', { width: 612, height: 792 }, { width: 620, height: 400 }, false)).toBeCloseTo(1)
    expect(fitRatio('page', { width: 612, height: 792 }, { width: 620, height: 404 }, false)).toBeCloseTo(0.5)
    expect(fitRatio('width', { width: 300, height: 400 }, { width: 610, height: 400 }, true)).toBeCloseTo(1)
    expect(fitRatio('width', { width: 0, height: 400 }, { width: 610, height: 400 }, false)).toBeNull()
    expect(fitRatio(undefined, { width: 10, height: 10 }, { width: 610, height: 400 }, false)).toBeNull()
  })

  test('search results are boxes measured from the page top', () => {
    expect(searchBox({ x: 10, y: 700, width: 50, height: 12 }, 1584, 2)).toEqual({ left: 20, top: 160, width: 100, height: 24 })
  })

  test('the enhancement filter id keeps only safe characters', () => {
    expect(enhanceFilterId('a b/c"d_e-1')).toBe('enhance-abcd_e-1')
  })

  test('text items keep their text, with the height bounded by the font size', () => {
    const kept = keepTextItems([
      { str: '', transform: [10, 0, 0, 10, 0, 0] },
      { str: 'a', transform: [10, 0, 0, 10, 0, 0], width: 5, height: 50 },
      { str: 'b', transform: [0, 0, 0, 0, 0, 0], height: 8 },
    ])
    expect(kept).toEqual([
      { str: 'a', transform: [10, 0, 0, 10, 0, 0], width: 5, height: 10, fontName: '' },
      { str: 'b', transform: [0, 0, 0, 0, 0, 0], width: 0, height: 8, fontName: '' },
    ])
  })
})

describe('the part of a long list near the view', () => {
  // A column of 100-pixel rows with 10 pixels between, and a grid of three
  // cells a row (same rows): the boxes of each index.
  const column = (i) => ({ top: i * 110, bottom: i * 110 + 100 })
  const grid = (i) => column(Math.floor(i / 3))
  test.each([
    ['the first rows', column, 50, 0, 150, [0, 1]],
    ['rows in the middle, edges touching', column, 50, 220, 430, [2, 3]],
    ['a gap between rows meets none', column, 50, 101, 109, [1, 0]],
    ['past the end', column, 50, 6000, 7000, [50, 49]],
    ['before the start', column, 50, -500, -10, [0, -1]],
    ['every cell of the rows in a grid', grid, 30, 115, 300, [3, 8]],
    ['an empty list', column, 0, 0, 500, [0, -1]],
  ])('%s', (_, boxOf, count, top, bottom, want) => {
    expect(nearRange(count, boxOf, top, bottom)).toEqual(want)
  })
  test('a 2,000-entry list is searched, not walked', () => {
    let reads = 0
    nearRange(2000, (i) => (reads++, column(i)), 110 * 1500, 110 * 1502)
    expect(reads).toBeLessThan(30)
  })
})
