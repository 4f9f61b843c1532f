// The page sidebar's drop and selection rules, and annotations carried over inserted pages.
import { describe, expect, test } from 'vitest'
import { blockTarget, clickSelection, menuPlacement, singleMove, targetsOf } from '../src/panels/pageRules.js'
import { flatRows, renamed, ageOf } from '../src/panels/outlineRules.js'
import { carryAnnotations } from '../src/flows/pages.js'
import { splitBase } from '../src/services/fileNames.js'

describe('drop rules', () => {
  test.each([
    ['page 2 down to 5', [0, 1, 2, 3, 4, 5], [0, 2, 3, 4, 1, 5], { from: 1, to: 4 }],
    ['and back up', [0, 2, 3, 4, 1, 5], [0, 1, 2, 3, 4, 5], { from: 4, to: 1 }],
    ['page 5 to the front', [0, 1, 2, 3, 4, 5], [4, 0, 1, 2, 3, 5], { from: 4, to: 0 }],
    ['dropped where it was', [0, 1, 2], [0, 1, 2], null],
    ['two pages swapped far apart is no single move', [0, 1, 2, 3], [3, 1, 2, 0], null],
    ['lengths differ', [0, 1], [0], null],
  ])('%s', (_, a, b, want) => expect(singleMove(a, b)).toEqual(want))

  test('a selected block goes before the page that followed the drop place in the old order', () => {
    // Pages 2, 3 and 6 selected (positions 1, 2, 5); page 3 dragged to just after page 4.
    const a = [0, 1, 2, 3, 4, 5]
    const b = [0, 1, 3, 2, 4, 5]
    expect(singleMove(a, b)).toEqual({ from: 2, to: 3 })
    expect(blockTarget(a, b, [1, 2, 5], 2)).toBe(4)
    // Dropped last: the block goes to the end.
    expect(blockTarget(a, [0, 3, 4, 5, 1, 2], [1, 2], 2)).toBe(6)
  })
})

describe('selection', () => {
  const none = { selection: new Set(), anchor: null, current: 3 }
  test.each([
    ['plain click', none, 5, {}, [[], 5, 5]],
    ['Shift without anchor runs from the current page', none, 1, { shift: true }, [[1, 2, 3], null, 1]],
    ['Shift from the anchor', { selection: new Set(), anchor: 4, current: 4 }, 6, { shift: true }, [[4, 5, 6], 4, 6]],
    ['Ctrl toggles and keeps the current page', { selection: new Set([2]), anchor: 2, current: 2 }, 5, { ctrl: true }, [[2, 5], 5, null]],
    ['Ctrl on a selected page drops it', { selection: new Set([2, 5]), anchor: 5, current: 2 }, 2, { ctrl: true }, [[5], 2, null]],
  ])('%s', (_, state, p, mods, [sel, anchor, current]) => {
    const got = clickSelection(state, p, mods)
    expect([[...got.selection].sort(), got.anchor, got.current]).toEqual([sel, anchor, current])
  })
  test('an operation on a selected page takes the whole selection, else the page alone', () => {
    expect(targetsOf(new Set([5, 2, 3]), 3)).toEqual([2, 3, 5])
    expect(targetsOf(new Set([5, 2]), 4)).toEqual([4])
  })
})

describe('outline and clipboard rules', () => {
  const tree = [
    { id: 'a', title: 'A', pageNumber: 1, children: [{ id: 'b', title: 'B', pageNumber: 2, children: [] }] },
    { id: 'c', title: 'C', pageNumber: 3, expanded: false, children: [{ id: 'd', title: 'D', pageNumber: 4 }] },
  ]
  test('rows depth first, folded children hidden; renames that change nothing are none', () => {
    expect(flatRows(tree).map((r) => [r.item.id, r.depth])).toEqual([
      ['a', 0],
      ['b', 1],
      ['c', 0],
    ])
    expect([renamed(tree[0], '   '), renamed(tree[0], ' A '), renamed(tree[0], ' New ')]).toEqual([null, null, 'New'])
  })
  test.each([
    [30 * 1000, { key: 'clipboard.justNow' }],
    [59 * 60000, { key: 'clipboard.minutesAgo', params: { count: 59 } }],
    [5 * 3600000, { key: 'clipboard.hoursAgo', params: { count: 5 } }],
    [7 * 86400000, null],
  ])('a clipping %i ms old', (age, want) => expect(ageOf(new Date(1e12 - age), 1e12)).toEqual(want))
})

test('three pages before page 2 of five: old pages 2-5 keep their marks as pages 5-8', () => {
  const old = [1, 2, 3, 4, 5].map((n) => ({ pageNumber: n, annotations: [{ id: `m${n}`, pageNumber: n }] }))
  const fresh = Array.from({ length: 8 }, (_, i) => ({ pageNumber: i + 1, annotations: [] }))
  const got = carryAnnotations(old, fresh, 1, 3)
  expect(got.map((p) => p.annotations.map((a) => `${a.id}@${a.pageNumber}`))).toEqual([['m1@1'], [], [], [], ['m2@5'], ['m3@6'], ['m4@7'], ['m5@8']])
  expect(splitBase('report.pdf')).toBe('report')
})

describe('the page menu in the window', () => {
  // A 1400 x 900 window, a menu drawn 300 x 180.
  test.each([
    ['room right and below: at the pointer', 600, 300, { x: 600, y: 300 }],
    ['near the right edge: to the left of the pointer', 1250, 300, { x: 950, y: 300 }],
    ['near the bottom: above the pointer', 600, 800, { x: 600, y: 620 }],
    ['in the bottom right corner: up and to the left', 1390, 890, { x: 1090, y: 710 }],
  ])('%s', (_, x, y, want) => {
    expect(menuPlacement(x, y, 300, 180, 1400, 900)).toEqual(want)
  })

  test.each([
    ['room on neither side: against the far edge', 250, 150, 500, 300, { x: 196, y: 116 }],
    ['larger than the window: its top left corner inside', 100, 50, 250, 150, { x: 4, y: 4 }],
  ])('%s', (_, x, y, w, h, want) => {
    expect(menuPlacement(x, y, 300, 180, w, h)).toEqual(want)
  })
})
