// The frame of the text layer of a page whose text reads upright only once
// the page is turned: there the text runs left to right, and shown turned by
// what is left of the page's turn, every point lies where the page shows it.
import { describe, expect, test } from 'vitest'
import { readingFrame, readingFrames, readingQuarter } from '../src/viewer/readingFrame.js'
import { toDisplay } from '../src/services/pageFrame.js'

// An item of text at (x, y) in the page's own space, running `angle` degrees anticlockwise, 12 points high.
const item = (str, x, y, angle) => {
  const r = (angle * Math.PI) / 180
  const [c, s] = [Math.cos(r), Math.sin(r)].map((v) => (Math.abs(v) < 1e-9 ? 0 : v))
  return { str, transform: [12 * c, 12 * s, -12 * s, 12 * c, x, y], width: 40, height: 12 }
}
const W = 300
const H = 500
const geom = { width: W * 2, height: H * 2, zoom: 2, offsetX: 10, offsetY: 20 }

describe('the reading frame of a text layer', () => {
  test.each([
    ['text along the page', [item('along', 50, 60, 0), item('up', 50, 60, 90)], 0],
    ['most characters up the page', [item('up the page', 50, 60, 90), item('across', 50, 60, 0)], 90],
    ['text turned a bit is not counted', [item('tilted text', 50, 60, 30), item('down', 50, 60, 270)], 270],
  ])('%s', (_, items, quarter) => {
    expect(readingQuarter(items)).toBe(quarter)
  })

  test('text along the unturned page keeps the page frame', () => {
    expect(readingFrame([item('along', 50, 60, 0)], geom, 90, { width: W, height: H })).toBeNull()
  })

  // Page turns with the text turned to read upright on it, and one more
  // (text upside down on a page turned a quarter).
  test.each([
    [90, 90],
    [180, 180],
    [270, 270],
    [90, 180],
  ])('on a page turned %i with text running %i degrees the text runs left to right and lies where it is shown', (turn, angle) => {
    const [x, y] = [110, 320]
    const frame = readingFrame([item('words here', x, y, angle)], geom, turn, { width: W, height: H })
    const [t] = frame.items
    expect(t.transform.slice(0, 4).map((v) => Math.round(v) + 0)).toEqual([12, 0, 0, 12])
    expect(frame.rotation).toBe((turn - angle + 360) % 360)
    expect(frame.geom).toMatchObject({ width: frame.size.width * 2, height: frame.size.height * 2, offsetX: 0, offsetY: 0 })
    const shown = toDisplay({ x: x - geom.offsetX, y: H - (y - geom.offsetY) }, turn, W, H)
    const inFrame = toDisplay({ x: t.transform[4], y: frame.size.height - t.transform[5] }, frame.rotation, frame.size.width, frame.size.height)
    expect(inFrame.x).toBeCloseTo(shown.x)
    expect(inFrame.y).toBeCloseTo(shown.y)
    // A mark kept in the unturned frame covers the same place on screen.
    const mark = { x: 40, y: 70, width: 30, height: 10 }
    const b = frame.box(mark)
    const corner = (p, r, w, h) => toDisplay(p, r, w, h)
    const a = [corner({ x: mark.x, y: mark.y }, turn, W, H), corner({ x: mark.x + 30, y: mark.y + 10 }, turn, W, H)]
    const c = [
      corner({ x: b.x, y: b.y }, frame.rotation, frame.size.width, frame.size.height),
      corner({ x: b.x + b.width, y: b.y + b.height }, frame.rotation, frame.size.width, frame.size.height),
    ]
    const box = (ps) => [Math.min(ps[0].x, ps[1].x), Math.min(ps[0].y, ps[1].y), Math.max(ps[0].x, ps[1].x), Math.max(ps[0].y, ps[1].y)]
    box(c).forEach((v, i) => expect(v).toBeCloseTo(box(a)[i]))
  })

  // A page of lines across with a label up its margin and a word slanted.
  test('text running several ways: a frame for each way, the way most runs first, each running left to right', () => {
    const items = [item('lines across the page', 50, 400, 0), item('label', 280, 60, 90), item('slanted', 50, 100, 30), item('more lines', 50, 380, 0)]
    const frames = readingFrames(items, geom, { width: W, height: H })
    expect(frames.map((f) => [f.quarter, f.items.map((i) => i.str)])).toEqual([
      [0, ['lines across the page', 'slanted', 'more lines']],
      [90, ['label']],
    ])
    const [label] = frames[1].items
    expect(label.transform.slice(0, 4).map((v) => v + 0)).toEqual([12, 0, 0, 12])
    // Where the label starts: on the page as shown when it is turned to read upright.
    const shown = toDisplay({ x: 280 - geom.offsetX, y: H - (60 - geom.offsetY) }, 90, W, H)
    expect([label.transform[4], frames[1].geom.height / geom.zoom - label.transform[5]]).toEqual([shown.x, shown.y])
  })
})
