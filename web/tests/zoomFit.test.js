// The fit computation settles, zoom anchors keep their point in view, and
// copied page text keeps its lines and word gaps.
import { describe, expect, test } from 'vitest'
import { reactive } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { useAppStore } from '../src/stores/app.js'
import { anchorAt, fitZoomFor, scrollForAnchor } from '../src/viewer/geometry.js'
import { usePageGeometry } from '../src/viewer/composables/usePageGeometry.js'
import { selectedText } from '../src/viewer/textLines.js'

const A4 = { width: 595.28, height: 841.89 }
const AREA = { width: 1200, height: 800 }

describe('fitZoomFor', () => {
  test.each([
    // mode, page, area, spread, current zoom, expected
    ['width', A4, AREA, false, 1, 2],
    ['width', A4, AREA, false, 2, null], // already fitted: nothing to do
    ['width', A4, AREA, false, 2.004, null], // within the tolerance
    ['page', A4, AREA, false, 1, 0.94],
    ['page', { width: A4.height, height: A4.width }, AREA, false, 0.94, 1.33], // the page turned
    ['width', A4, AREA, true, 0.5, 1], // two pages side by side
    ['width', A4, { width: 5, height: 800 }, false, 1, null], // no room
    ['width', A4, { width: 100000, height: 800 }, false, 1, 4], // clamped
    ['page', { width: 0, height: 0 }, AREA, false, 1, null],
    [undefined, A4, AREA, false, 1, null],
  ])('%s fit of %j in %j (spread %s) from %s gives %s', (mode, page, area, spread, current, expected) => {
    expect(fitZoomFor(mode, page, area, spread, current)).toBe(expected)
  })

  test('a fit applied once asks for nothing more, whatever the rotation', () => {
    for (const page of [A4, { width: A4.height, height: A4.width }, { width: 300, height: 2000 }]) {
      for (const mode of ['width', 'page']) {
        const first = fitZoomFor(mode, page, AREA, false, 1) ?? 1
        expect(fitZoomFor(mode, page, AREA, false, first)).toBeNull()
      }
    }
  })
})

describe('zoom anchors', () => {
  // Three pages in a column, 20 px apart, at zoom 1 and then at zoom 2.
  const column = (z) => [0, 1, 2].map((pos) => ({ pos, left: 20, top: 20 + pos * (800 * z + 20), width: 600 * z, height: 800 * z }))

  test.each([
    // point in content coordinates, scroll, expected anchor
    [
      { x: 320, y: 1240 },
      { left: 0, top: 1000 },
      { pos: 1, fx: 0.5, fy: 0.5, viewX: 320, viewY: 240 },
    ],
    [
      { x: 20, y: 20 },
      { left: 0, top: 0 },
      { pos: 0, fx: 0, fy: 0, viewX: 20, viewY: 20 },
    ],
    // In the gap between pages: the nearest page, at its edge.
    [
      { x: 320, y: 830 },
      { left: 0, top: 500 },
      { pos: 0, fx: 0.5, fy: 1, viewX: 320, viewY: 330 },
    ],
    // Beside the pages: clamped to the page's side.
    [
      { x: 900, y: 1670 },
      { left: 300, top: 1400 },
      { pos: 2, fx: 1, fy: 0.0125, viewX: 600, viewY: 270 },
    ],
  ])('anchorAt %j scrolled %j', (point, scroll, expected) => {
    const a = anchorAt(column(1), point, scroll)
    expect(a.pos).toBe(expected.pos)
    for (const k of ['fx', 'fy', 'viewX', 'viewY']) expect(a[k]).toBeCloseTo(expected[k], 6)
  })

  test.each([
    ['the view centre', { x: 400, y: 400 }],
    ['a pointer near the top left', { x: 50, y: 30 }],
    ['a pointer near the bottom right', { x: 780, y: 590 }],
  ])('zooming about %s keeps that point of the page where it was', (_, view) => {
    const scroll = { left: 0, top: 1500 }
    const point = { x: view.x + scroll.left, y: view.y + scroll.top }
    const before = column(1)
    const a = anchorAt(before, point, scroll)
    const after = column(2)
    const to = scrollForAnchor(a, after[a.pos])
    // The same page fraction lies under the same view point after the zoom.
    const frame = after[a.pos]
    expect(to.left + view.x).toBeCloseTo(Math.max(view.x, frame.left + a.fx * frame.width), 6)
    expect(to.top + view.y).toBeCloseTo(frame.top + a.fy * frame.height, 6)
  })

  test('an anchor never asks for a negative scroll', () => {
    const a = anchorAt(column(1), { x: 30, y: 30 }, { left: 0, top: 0 })
    expect(scrollForAnchor({ ...a, viewX: 500, viewY: 500 }, column(0.5)[0])).toEqual({ left: 0, top: 0 })
  })
})

// A page frame has the page's size as shown whether or not its viewport was
// taken: under a fit mode that size sets the zoom, and a size that changes
// with the zoom redraws the view for ever.
describe('page frames', () => {
  const portrait = () => reactive({ zoom: 2, pages: [{ pageNumber: 1, originalPageIndex: 0, width: 612, height: 792, rotation: 0 }] })
  const shown = (g) => {
    const vp = g.viewportOf(0)
    return [vp.width / 2, vp.height / 2]
  }

  // Also in a view made afresh (its tab shown again), which saw no turn.
  test('a page turned before it was drawn shows turned, and its marks keep the page unturned', () => {
    setActivePinia(createPinia())
    const app = useAppStore()
    const doc = app.openDocument({ id: 'd', name: 'd.pdf', data: new Uint8Array(1), pageCount: 1, currentPage: 1, outline: [], ...portrait() })
    const g = usePageGeometry(() => doc)
    app.rotatePage('d', 1, 90)
    for (const view of [g, usePageGeometry(() => doc)]) {
      expect(shown(view)).toEqual([792, 612])
      expect(view.markSize(doc.pages[0])).toEqual({ width: 612, height: 792 })
    }
    app.rotatePage('d', 1, 90)
    expect(shown(g)).toEqual([612, 792])
    expect(g.markSize(doc.pages[0])).toEqual({ width: 612, height: 792 })
    app.undo()
    expect(shown(usePageGeometry(() => doc))).toEqual([792, 612])
    // Sizes read afresh hold for the page as it is now.
    Object.assign(doc.pages[0], { width: 700, height: 500, rotation: 90 })
    expect(shown(g)).toEqual([700, 500])
  })

  test('a viewport taken at one zoom keeps its page size at another', () => {
    const doc = portrait()
    const g = usePageGeometry(() => doc)
    doc.pages[0].rotation = 90
    g.storeViewport(doc.pages[0], { width: 1584, height: 1224, viewBox: [0, 0, 612, 792] }, 2)
    doc.zoom = 0.5
    g.rescaleViewports(0.5)
    expect(g.viewportOf(0)).toMatchObject({ width: 396, height: 306, zoom: 0.5 })
    expect(g.unrotatedOf(doc.pages[0])).toEqual({ width: 612, height: 792 })
  })
})

describe('selectedText', () => {
  const geom = { height: 792, zoom: 1, offsetX: 0, offsetY: 0 }
  const item = (str, x, y, width, size = 12) => ({ str, transform: [size, 0, 0, size, x, y], width, height: size, fontName: 'F1' })
  const items = [
    item('The quick brown fox jumps over the', 72, 700, 190),
    item('lazy dog.', 265, 700, 50),
    item('Lorem', 72, 684, 33),
    item('ipsum', 108, 684, 32), // a gap with no space character
    item('dolor', 140, 684, 28), // no gap: one word with the last
  ]
  const all = items.map((it, index) => ({ index, text: it.str }))

  test.each([
    ['two lines', all, 'The quick brown fox jumps over the lazy dog.\nLorem ipsumdolor'],
    [
      'part of each line',
      [
        { index: 1, text: 'dog.' },
        { index: 2, text: 'Lor' },
      ],
      'dog.\nLor',
    ],
    ['one line', all.slice(0, 2), 'The quick brown fox jumps over the lazy dog.'],
    [
      'an item with its own space',
      [
        { index: 2, text: 'Lorem ' },
        { index: 3, text: 'ipsum' },
      ],
      'Lorem ipsum',
    ],
    [
      'empty parts skipped',
      [
        { index: 0, text: '' },
        { index: 4, text: 'dolor' },
      ],
      'dolor',
    ],
  ])('%s', (_, parts, expected) => {
    expect(selectedText(items, geom, parts)).toBe(expected)
  })
})
