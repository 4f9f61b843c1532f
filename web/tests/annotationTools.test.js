import { describe, expect, test } from 'vitest'
import { pageTextLines } from '../src/viewer/textLines.js'
import { dragMarkup, isCovered, keptBoxes, segmentBox, selectionLines, snapLine, startMarkup, ascentFor } from '../src/viewer/tools/markup.js'
import { eraseAt, hits, splitStroke } from '../src/viewer/tools/eraser.js'
import { dedupePoints, finishLine, finishPolyline, lineEnd, measureRecord } from '../src/viewer/tools/measureTool.js'
import {
  arrowLine,
  displayBox,
  dragCorner,
  drawnToStored,
  localPoints,
  movedBy,
  placeCentred,
  resizeBox,
  strikeTop,
  strokeStep,
  turnDelta,
  turnHandle,
} from '../src/viewer/tools/transform.js'
import { plainText, richTextFromHtml, richTextToHtml, safeColor, safeFamily } from '../src/viewer/tools/richText.js'
import { customStampLayout, formFieldProps, linkAddress, linkLines, newFieldName, pasteBox, textBoxFromDrag } from '../src/viewer/tools/placement.js'
import { toDisplay } from '../src/viewer/geometry.js'

const geom = { height: 600, width: 600, zoom: 1, offsetX: 0, offsetY: 0 }
const item = (str, x, top, width, fs = 10) => ({ str, transform: [fs, 0, 0, fs, x, 600 - top - 0.75 * fs], width, height: fs, fontName: 'F1' })
// Three lines of text 20 apart, from x 50 to 250; line tops at 100, 120, 140.
const lines = pageTextLines([item('first line', 50, 100, 200), item('second line', 50, 120, 200), item('third line', 50, 140, 200)], geom)

describe('markup snapping', () => {
  test('a press snaps to the line under it, or makes a 14-high segment away from text', () => {
    const on = startMarkup(lines, { x: 80, y: 104 })
    expect(on.segments).toEqual([{ start: 80, end: 80, y: lines[0].y, height: lines[0].height }])
    const off = startMarkup(lines, { x: 80, y: 400 })
    expect(off.anchor).toBeNull()
    expect(off.segments[0]).toMatchObject({ y: 400, height: 14 })
    expect(snapLine(lines, { x: 80, y: 300 })).toBeNull()
  })

  const cases = [
    { name: 'along one line', to: [{ x: 200, y: 105 }], segs: [[80, 200]] },
    {
      name: 'down across two lines',
      to: [{ x: 150, y: 124 }],
      segs: [
        [80, 250],
        [50, 150],
      ],
    },
    {
      name: 'down across three lines',
      to: [{ x: 120, y: 144 }],
      segs: [
        [80, 250],
        [50, 250],
        [50, 120],
      ],
    },
    {
      name: 'up one line from the second',
      from: { x: 150, y: 124 },
      to: [{ x: 90, y: 104 }],
      segs: [
        [90, 250],
        [50, 150],
      ],
    },
    {
      name: 'down and back collapses to one segment',
      to: [
        { x: 150, y: 124 },
        { x: 60, y: 104 },
      ],
      segs: [[80, 60]],
    },
    {
      name: 'then along the last line',
      to: [
        { x: 150, y: 124 },
        { x: 170, y: 126 },
      ],
      segs: [
        [80, 250],
        [50, 170],
      ],
    },
  ]
  test.each(cases)('drag $name', ({ from = { x: 80, y: 104 }, to, segs }) => {
    const s = startMarkup(lines, from)
    for (const p of to) dragMarkup(s, lines, p)
    expect(s.segments.map((g) => [g.start, g.end])).toEqual(segs)
  })

  test('with tall type a drag to the middle of the next line takes that line', () => {
    // 18-point lines 24 apart, as a person types them
    const tall = pageTextLines([item('The quick brown fox', 72, 74, 225, 18), item('the lazy dog', 72, 98, 205, 18)], geom)
    const s = startMarkup(tall, { x: 75, y: 84 })
    dragMarkup(s, tall, { x: 166, y: 107 })
    expect(s.segments.map((g) => [g.start, g.end])).toEqual([
      [75, 297],
      [72, 166],
    ])
  })

  test('the duplicate rule skips boxes 70% covered by the same type only', () => {
    const existing = [{ type: 'highlight', x: 50, y: 100, width: 100, height: 10 }]
    const table = [
      [{ x: 50, y: 100, width: 100, height: 10 }, 'highlight', true],
      [{ x: 80, y: 100, width: 100, height: 10 }, 'highlight', true], // exactly 70%
      [{ x: 81, y: 100, width: 100, height: 10 }, 'highlight', false],
      [{ x: 50, y: 100, width: 100, height: 10 }, 'underline', false],
    ]
    for (const [box, type, covered] of table) expect(isCovered(box, type, existing)).toBe(covered)
    expect(
      keptBoxes(
        [
          { x: 0, y: 0, width: 5, height: 10 },
          { x: 300, y: 0, width: 6, height: 10 },
        ],
        'highlight',
        existing,
      ),
    ).toHaveLength(1)
    expect(segmentBox({ start: 90, end: 40, y: 3, height: 9 })).toEqual({ x: 40, y: 3, width: 50, height: 9 })
  })

  test('selection rectangles merge into lines, and take the ascent of the text line', () => {
    const rects = [
      { x: 50, y: 100, width: 40, height: 10 },
      { x: 95, y: 101, width: 60, height: 9 },
      { x: 50, y: 120, width: 80, height: 10 },
      { x: 10, y: 200, width: 2, height: 10 }, // too narrow to start a line
      { x: 10, y: 300, width: 0.5, height: 10 },
    ]
    const out = selectionLines(rects, 1)
    expect(out).toEqual([
      { x: 50, y: 100, width: 105, height: 10 },
      { x: 50, y: 120, width: 80, height: 10 },
    ])
    expect(ascentFor({ y: lines[0].y, height: lines[0].height }, lines)).toBe(lines[0].ascent)
    expect(ascentFor({ y: 400, height: 12 }, lines)).toBe(12)
  })
})

describe('eraser', () => {
  const stroke = (xs) => xs.map((x) => ({ x, y: 50 }))
  const table = [
    {
      name: 'across the middle leaves two runs',
      pts: [0, 20, 40, 60, 80, 100, 120],
      at: 60,
      runs: [
        [0, 20, 40],
        [80, 100, 120],
      ],
    },
    { name: 'at an end shortens the stroke', pts: [0, 20, 40, 60], at: 0, runs: [[20, 40, 60]] },
    { name: 'its only points deletes it', pts: [0, 5], at: 2, runs: [] },
    {
      name: 'between two far points cuts the segment',
      pts: [0, 10, 100, 110],
      at: 55,
      runs: [
        [0, 10],
        [100, 110],
      ],
    },
  ]
  test.each(table)('a stroke erased $name', ({ pts, at, runs }) => {
    expect(splitStroke(stroke(pts), { x: at, y: 50 }).map((r) => r.map((p) => p.x))).toEqual(runs)
  })

  test('erasing splits, shortens and deletes through store-shaped results', () => {
    let n = 0
    const make = (r) => ({ ...r, id: `new${++n}` })
    const page = [
      {
        id: 'f',
        type: 'freehand',
        pageNumber: 1,
        color: '#ff0000',
        strokeWidth: 3,
        opacity: 0.5,
        points: stroke([0, 20, 40, 60, 80, 100, 120]),
        x: 0,
        y: 50,
        width: 120,
        height: 1,
      },
      { id: 'r', type: 'rectangle', pageNumber: 1, x: 65, y: 55, width: 20, height: 20 },
      { id: 'far', type: 'rectangle', pageNumber: 1, x: 300, y: 300, width: 20, height: 20 },
    ]
    const out = eraseAt(page, { x: 60, y: 50 }, make)
    expect(out.deletes).toEqual(['r'])
    expect(out.updates).toHaveLength(1)
    expect(out.updates[0]).toMatchObject({ id: 'f', x: 0, width: 40, height: 1 })
    expect(out.adds).toEqual([expect.objectContaining({ id: 'new1', type: 'freehand', color: '#ff0000', strokeWidth: 3, opacity: 0.5, x: 80, width: 40 })])
    expect(hits(page[2], { x: 289, y: 300 })).toBe(false)
    expect(hits(page[2], { x: 290, y: 300 })).toBe(true)
  })
})

describe('measuring', () => {
  const inch = { paper: 1, paperUnit: 'in', real: 1, realUnit: 'in' }
  const mm = { paper: 1, paperUnit: 'mm', real: 1, realUnit: 'mm' }
  const table = [
    {
      kind: 'distance',
      pts: [
        [0, 0],
        [72, 0],
      ],
      scale: inch,
      label: '1.00 in',
    },
    {
      kind: 'distance',
      pts: [
        [0, 0],
        [0, 28.3465],
      ],
      scale: { paper: 1, paperUnit: 'mm', real: 0.1, realUnit: 'm' },
      label: '1.00 m',
    },
    {
      kind: 'area',
      pts: [
        [0, 0],
        [72, 0],
        [72, 72],
        [0, 72],
      ],
      scale: mm,
      label: '645.2 mm²',
    },
    {
      kind: 'perimeter',
      pts: [
        [0, 0],
        [72, 0],
      ],
      scale: inch,
      label: '1.00 in',
    },
    {
      kind: 'perimeter',
      pts: [
        [0, 0],
        [72, 0],
        [72, 72],
      ],
      scale: inch,
      label: '3.41 in',
    },
  ]
  test.each(table)('$kind label $label', ({ kind, pts, scale, label }) => {
    const r = measureRecord(
      pts.map(([x, y]) => ({ x, y })),
      kind,
      scale,
      'en',
      0,
      612,
      792,
    )
    expect(r.content).toBe(label)
    expect(r).toMatchObject({ type: 'measure', color: '#1A5FD6', strokeWidth: 1.5, measure: { kind, scale } })
  })

  test('records keep the unrotated frame and a copy of the scale', () => {
    const scale = { ...inch }
    const r = measureRecord(
      [
        { x: 10, y: 20 },
        { x: 10, y: 20 },
      ],
      'distance',
      scale,
      'en',
      90,
      612,
      792,
    )
    expect(r.points[0]).toEqual({ x: 20, y: 782 })
    expect(r.width).toBe(1)
    expect(r.measure.scale).not.toBe(scale)
  })

  test('short lines, too few points and Shift', () => {
    expect(finishLine({ x: 0, y: 0 }, { x: 2, y: 2 })).toBeNull()
    expect(finishLine({ x: 0, y: 0 }, { x: 3, y: 0 })).toHaveLength(2)
    expect(
      finishPolyline(
        [
          { x: 0, y: 0 },
          { x: 10, y: 0 },
        ],
        'area',
      ),
    ).toBeNull()
    expect(
      finishPolyline(
        [
          { x: 0, y: 0 },
          { x: 0.5, y: 0 },
          { x: 10, y: 0 },
        ],
        'perimeter',
      ),
    ).toHaveLength(2)
    expect(
      dedupePoints([
        { x: 0, y: 0 },
        { x: 0.9, y: 0 },
        { x: 1.5, y: 0 },
      ]),
    ).toEqual([
      { x: 0, y: 0 },
      { x: 1.5, y: 0 },
    ])
    expect(lineEnd({ x: 0, y: 0 }, { x: 30, y: 10 }, true)).toEqual({ x: 30, y: 0 })
    expect(lineEnd({ x: 0, y: 0 }, { x: 5, y: -10 }, true)).toEqual({ x: 0, y: -10 })
  })
})

describe('moving and resizing under rotation', () => {
  const W = 612
  const H = 792
  test.each([
    [0, { dx: 3, dy: 4 }],
    [90, { dx: 4, dy: -3 }],
    [180, { dx: -3, dy: -4 }],
    [270, { dx: -4, dy: 3 }],
  ])('a screen move at %i degrees', (rot, want) => expect(turnDelta(3, 4, rot)).toEqual(want))

  test.each([
    [0, 'nw', 'nw'],
    [90, 'nw', 'sw'],
    [90, 'e', 'n'],
    [180, 'ne', 'sw'],
    [270, 'se', 'sw'],
    [270, 'n', 'e'],
  ])('handle at %i degrees: %s moves %s', (rot, h, want) => expect(turnHandle(h, rot)).toBe(want))

  // Dragging a corner handle on screen keeps the opposite screen corner fixed, whatever the rotation.
  test.each([0, 90, 180, 270])('the opposite corner stays put at %i degrees', (rot) => {
    const before = { x: 100, y: 200, width: 80, height: 40 }
    const after = resizeBox(before, 'se', 15, 25, rot, 'rectangle')
    const shown = (b) => displayBox(b, rot, W, H)
    const s0 = shown(before)
    const s1 = shown(after)
    expect(s1.left).toBeCloseTo(s0.left)
    expect(s1.top).toBeCloseTo(s0.top)
    expect(s1.width).toBeCloseTo(s0.width + 15)
    expect(s1.height).toBeCloseTo(s0.height + 25)
  })

  test('a west edge dragged past the east edge stops at 10 with the east edge fixed', () => {
    expect(resizeBox({ x: 100, y: 100, width: 50, height: 20 }, 'w', 200, 0, 0, 'rectangle')).toEqual({ x: 140, y: 100, width: 10, height: 20 })
  })

  test('an arrow resizes on its normalised box and keeps its direction', () => {
    const out = resizeBox({ x: 100, y: 100, width: -50, height: -30 }, 'e', 10, 0, 0, 'arrow')
    expect(out).toEqual({ x: 110, y: 100, width: -60, height: -30 })
  })

  test.each([0, 90, 180, 270])('a move at %i degrees follows the pointer on screen, after 2 units', (rot) => {
    const a = { x: 100, y: 200, width: 80, height: 40, points: [{ x: 110, y: 210 }] }
    const corner = toDisplay({ x: a.x, y: a.y }, rot, W, H)
    const press = { x: corner.x + 5, y: corner.y + 5 }
    const grab = (() => {
      const s = { x: a.x, y: a.y }
      // offset in the stored frame, as the layer takes it at the press
      const p = rot === 0 ? press : null
      return p ? { x: p.x - s.x, y: p.y - s.y } : null
    })()
    const stored = (q) => {
      switch (rot) {
        case 90:
          return { x: q.y, y: H - q.x }
        case 180:
          return { x: W - q.x, y: H - q.y }
        case 270:
          return { x: W - q.y, y: q.x }
        default:
          return q
      }
    }
    const sp = stored(press)
    const offset = grab ?? { x: sp.x - a.x, y: sp.y - a.y }
    expect(dragCorner(press, { x: press.x + 1, y: press.y + 1 }, offset, rot, W, H)).toBeNull()
    const c = dragCorner(press, { x: press.x + 30, y: press.y + 10 }, offset, rot, W, H)
    const moved = movedBy(a, c.x - a.x, c.y - a.y)
    const was = displayBox(a, rot, W, H)
    const now = displayBox(moved, rot, W, H)
    expect(now.left - was.left).toBeCloseTo(30)
    expect(now.top - was.top).toBeCloseTo(10)
    expect(moved.points[0].x - a.points[0].x).toBeCloseTo(c.x - a.x)
  })

  test('drawn records go into the unrotated frame', () => {
    expect(drawnToStored({ type: 'rectangle', x: 10, y: 20, width: 30, height: 40 }, 90, W, H)).toMatchObject({ x: 20, y: 752, width: 40, height: 30 })
    expect(drawnToStored({ type: 'arrow', x: 10, y: 20, width: -5, height: 8 }, 90, W, H)).toMatchObject({ x: 20, y: 782, width: 8, height: 5 })
    expect(
      drawnToStored(
        {
          type: 'freehand',
          points: [
            { x: 5, y: 5 },
            { x: 5, y: 5 },
          ],
        },
        0,
        W,
        H,
      ),
    ).toMatchObject({ x: 5, y: 5, width: 1, height: 1 })
    expect(placeCentred({ x: 100, y: 100 }, 200, 24, 90, W, H, true)).toEqual({ x: 88, y: 592, width: 24, height: 200 })
    expect(placeCentred({ x: 100, y: 100 }, 200, 60, 90, W, H)).toEqual({ x: 70, y: 592, width: 200, height: 60 })
  })

  test('points and arrows are drawn relative to the display box', () => {
    const a = {
      x: 100,
      y: 200,
      width: 50,
      height: 20,
      points: [
        { x: 100, y: 200 },
        { x: 150, y: 220 },
      ],
    }
    expect(localPoints(a, 90, 2)).toEqual([
      { x: 40, y: 0 },
      { x: 0, y: 100 },
    ])
    expect(localPoints(a, 0, 1)).toEqual([
      { x: 0, y: 0 },
      { x: 50, y: 20 },
    ])
    expect(arrowLine({ width: -10, height: -5 }, 0, 10, 5)).toEqual({ x1: 10, y1: 5, x2: 0, y2: 0 })
    expect(arrowLine({ width: 10, height: 5 }, 90, 5, 10)).toEqual({ x1: 0, y1: 10, x2: 5, y2: 0 })
  })

  test('strike bars and stroke steps', () => {
    expect(strikeTop(0, 0)).toBe('68%')
    expect(parseFloat(strikeTop(10, 0))).toBeCloseTo(68)
    expect(parseFloat(strikeTop(12, 9))).toBeCloseTo(50)
    expect([strokeStep(2, true), strokeStep(1, false), strokeStep(12, true), strokeStep(2.5, true), strokeStep(5, false)]).toEqual([3, 1, 12, 2, 4])
  })
})

describe('rich text', () => {
  test('segments to HTML escape text and drop unsafe styles', () => {
    const html = richTextToHtml(
      [
        { text: 'a<b>&\nc', color: '#12', fontSize: 2000, fontFamily: 'Evil_x' },
        { text: 'd', bold: true, italic: false, underline: true },
      ],
      '#112233',
      12,
      'Georgia',
      2,
    )
    expect(html).toBe(
      '<span style="color: #000000; font-size: 1998px; font-family: Arial;">a&lt;b&gt;&amp;<br>c</span>' +
        '<span style="color: #112233; font-size: 24px; font-family: Georgia; font-weight: bold; font-style: normal; text-decoration: underline;">d</span>',
    )
    // Whatever survives can no longer end the declaration or open another.
    expect([safeColor('red;background:url(x)'), safeColor('blue'), safeColor('#abc'), safeColor('url(x) 1')]).toEqual([
      'redbackgroundurlx',
      'blue',
      '#abc',
      '#000000',
    ])
    expect(safeFamily('Evil"; x')).toBe('Evil x')
    expect(safeFamily('Times New Roman')).toBe('Times New Roman')
  })

  const table = [
    { name: 'plain text takes the defaults', html: 'hello', segs: [{ text: 'hello', color: '#000000', fontSize: 14, fontFamily: 'Arial' }] },
    {
      name: 'rgb becomes hex',
      html: '<span style="color: rgb(255, 0, 0)">r</span>',
      segs: [{ text: 'r', color: '#ff0000', fontSize: 14, fontFamily: 'Arial' }],
    },
    {
      name: 'adjacent equal spans merge',
      html: '<span style="font-size: 28px">a</span><span style="font-size: 28px">b</span>',
      zoom: 2,
      segs: [{ text: 'ab', color: '#000000', fontSize: 14, fontFamily: 'Arial' }],
    },
    { name: 'bold in a bold box stores no bold', html: '<b>x</b>', bold: true, segs: [{ text: 'x', color: '#000000', fontSize: 14, fontFamily: 'Arial' }] },
    {
      name: 'tags and styles',
      html: '<i>i</i><u>u</u><span style="font-weight: 700">w</span><font color="#00ff00" face="\'Courier New\', monospace">f</font>',
      segs: [
        { text: 'i', color: '#000000', fontSize: 14, fontFamily: 'Arial', italic: true },
        { text: 'u', color: '#000000', fontSize: 14, fontFamily: 'Arial', underline: true },
        { text: 'w', color: '#000000', fontSize: 14, fontFamily: 'Arial', bold: true },
        { text: 'f', color: '#00ff00', fontSize: 14, fontFamily: 'Courier New' },
      ],
    },
    { name: 'line breaks and blocks', html: 'a<div>b</div><br>', segs: [{ text: 'a\nb\n', color: '#000000', fontSize: 14, fontFamily: 'Arial' }] },
    { name: 'a lone break', html: '<br>', segs: [{ text: '\n', color: '#000000', fontSize: 14, fontFamily: 'Arial' }] },
  ]
  test.each(table)('HTML to segments: $name', ({ html, zoom = 1, bold = false, segs }) => {
    expect(richTextFromHtml(html, zoom, 14, '#000000', 'Arial', bold, false)).toEqual(segs)
  })

  test('round trip and inert parsing', () => {
    const segs = [
      { text: 'Big', color: '#ff0000', fontSize: 20, fontFamily: 'Georgia', bold: true },
      { text: ' small', color: '#000000', fontSize: 10, fontFamily: 'Arial' },
    ]
    expect(richTextFromHtml(richTextToHtml(segs, '#000000', 14, 'Arial', 1.5), 1.5)).toEqual(segs)
    globalThis.__ran = false
    const out = richTextFromHtml('<img src="x" onerror="globalThis.__ran = true">t<script>globalThis.__ran = true</script>')
    expect(globalThis.__ran).toBe(false)
    expect(plainText(out)).toContain('t')
  })
})

describe('placing', () => {
  test('text boxes, stamps, pasted text and link addresses', () => {
    expect(textBoxFromDrag({ x: 10, y: 10 }, { x: 13, y: 12 }, 14)).toEqual({ x: 10, y: 10, width: 200, height: 24 })
    expect(textBoxFromDrag({ x: 40, y: 20 }, { x: 10, y: 10 }, 14)).toEqual({ x: 10, y: 10, width: 60, height: 24 })
    const stamp = customStampLayout('short\n' + 'x'.repeat(20))
    expect([stamp.width, stamp.height]).toEqual([318, 92.4])
    expect(pasteBox(10, 14).width).toBe(150)
    const table = [
      ['example.com', 'https://example.com'],
      ['mailto:a@b.c', 'mailto:a@b.c'],
      ['HTTP://x.y', 'HTTP://x.y'],
      ['  ', null],
      ['javascript:alert(1)', 'https://javascript:alert(1)'],
    ]
    for (const [typed, want] of table) expect(linkAddress(typed)).toBe(want)
    expect(
      linkLines([
        { x: 10, y: 10, width: 20, height: 10 },
        { x: 35, y: 11, width: 20, height: 9 },
        { x: 10, y: 30, width: 2, height: 10 },
      ]),
    ).toEqual([{ x: 10, y: 10, width: 45, height: 10 }])
  })

  test('new form fields get free names and radio groups', () => {
    const page = [
      { type: 'formfield', fieldType: 'radio', fieldName: 'field_1', createdAt: new Date(1) },
      { type: 'formfield', fieldType: 'radio', fieldName: 'field_4', createdAt: new Date(5) },
    ]
    expect(newFieldName('field', page, ['field_2'])).toBe('field_3')
    expect(formFieldProps('form-radio', page, page, [])).toEqual({ fieldType: 'radio', fieldName: 'field_4', exportValue: 'choice_2' })
    expect(formFieldProps('form-radio', [], page, [])).toEqual({ fieldType: 'radio', fieldName: 'field_2', exportValue: 'choice_1' })
    expect(formFieldProps('form-signature', [], [], [])).toEqual({ fieldType: 'signature', fieldName: 'signature_1' })
  })
})

describe('drawing and the menu', async () => {
  const { annotationView } = await import('../src/viewer/tools/drawing.js')
  const { copiesForAllPages, groupOf, shiftedCopy, withColor, withFont } = await import('../src/viewer/tools/menuActions.js')
  const base = { id: 'a', pageNumber: 1, x: 10, y: 20, width: 30, height: 40, color: '#FF0000' }

  test('opacity shows on pictures only; covers are plain fills', () => {
    const hl = (opacity) => annotationView({ ...base, type: 'highlight', opacity }, 0, 612, 792, 1).style
    expect(hl(0.2)).toEqual(hl(0.9))
    expect(hl(0.2).background).toBe('#FF000066')
    expect(annotationView({ ...base, type: 'image', opacity: 0.5 }, 0, 612, 792, 1).style.opacity).toBe(0.5)
    const cover = annotationView({ ...base, type: 'rectangle', fillStyle: 'solid', locked: true, color: '#EEEEEE' }, 0, 612, 792, 2).style
    expect(cover).toMatchObject({ background: '#EEEEEE', left: '20px', width: '60px', zIndex: 1 })
    expect(cover.border).toBeUndefined()
    expect(annotationView({ ...base, type: 'rectangle', fillStyle: 'outline' }, 0, 612, 792, 1).style.boxShadow).toBe('0 0 0 2px #FF0000')
    expect(annotationView({ ...base, type: 'rectangle', fillStyle: 'solid' }, 90, 612, 792, 1).style).toMatchObject({
      left: '732px',
      top: '10px',
      width: '40px',
      height: '30px',
      border: '2px solid #FF0000',
    })
  })

  // The foot of the text lies left on a page turned 90 degrees, at the top at 180, right at 270.
  test.each([
    [0, 'underline', { left: 0, right: 0, bottom: '-2px', height: '2px' }],
    [90, 'underline', { top: 0, bottom: 0, left: '-2px', width: '2px' }],
    [180, 'underline', { left: 0, right: 0, top: '-2px', height: '2px' }],
    [270, 'underline', { top: 0, bottom: 0, right: '-2px', width: '2px' }],
    [0, 'strikethrough', { left: 0, right: 0, top: '50%', height: '2px' }],
    [90, 'strikethrough', { top: 0, bottom: 0, left: '50%', width: '2px' }],
    [180, 'strikethrough', { left: 0, right: 0, top: '50%', height: '2px' }],
    [270, 'strikethrough', { top: 0, bottom: 0, left: '50%', width: '2px' }],
    [90, 'strikethrough', { left: '32%' }, 0],
    [270, 'strikethrough', { left: '68%' }, 0],
  ])('at %i degrees the %s bar lies along its line', (rotation, type, bar, ascent = 9) => {
    const a = { ...base, type, height: 12, textAscent: ascent }
    expect(annotationView(a, rotation, 612, 792, 1).bar).toMatchObject({ ...bar, background: '#FF0000' })
  })

  test('copies move 20 right and down; colours and fonts reach the segments', () => {
    const c = shiftedCopy({ ...base, type: 'freehand', groupId: 'g', points: [{ x: 1, y: 2 }] }, 'b')
    expect(c).toMatchObject({ id: 'b', x: 30, y: 40, points: [{ x: 21, y: 22 }] })
    expect(c.groupId).toBeUndefined()
    const text = { ...base, type: 'text', richContent: [{ text: 'x', color: '#000000', fontFamily: 'Georgia', fontSize: 9 }] }
    expect(withColor(text, '#00FF00').richContent).toEqual([{ text: 'x', fontFamily: 'Georgia', fontSize: 9 }])
    expect(withFont(text, { fontSize: 20 }, 'fontSize').richContent).toEqual([{ text: 'x', color: '#000000', fontFamily: 'Georgia' }])
    const page = [{ id: 'p', groupId: 'g' }, { id: 'q', groupId: 'g' }, { id: 'r' }]
    expect(groupOf(page[0], page).map((a) => a.id)).toEqual(['p', 'q'])
    expect(groupOf(page[2], page).map((a) => a.id)).toEqual(['r'])
  })

  test('apply to all pages skips pages with the same picture in the same place', () => {
    const stamp = { ...base, type: 'stamp', imageData: 'data:image/png;base64,AA==' }
    const pages = [
      { pageNumber: 1, annotations: [stamp] },
      { pageNumber: 2, annotations: [{ ...stamp, id: 'z', pageNumber: 2, x: 10.5 }] },
      { pageNumber: 3, annotations: [] },
    ]
    let n = 0
    expect(copiesForAllPages(stamp, pages, () => `c${++n}`).map((a) => [a.id, a.pageNumber])).toEqual([['c1', 3]])
  })
})
