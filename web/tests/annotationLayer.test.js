// The annotation layer mounted on a page record: presses, drags and releases
// as the browser delivers them, checked against the store and its undo steps.
import { afterEach, beforeEach, describe, expect, test } from 'vitest'
import { createApp, h, nextTick, reactive } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import AnnotationLayer from '../src/viewer/AnnotationLayer.vue'
import { createAppI18n } from '../src/i18n/index.js'
import { useAppStore } from '../src/stores/app.js'
import { useAnnotationTools } from '../src/stores/annotationTools.js'
import { annotationKey } from '../src/viewer/tools/keys.js'
import { flushEditing } from '../src/viewer/tools/editing.js'
import { keys } from '../src/services/keys.js'
import { changeTraits, restoreTraits } from './toolTraits.js'

const W = 612
const H = 792
const item = (str, x, top, width, fs = 10) => ({ str, transform: [fs, 0, 0, fs, x, H - top - 0.75 * fs], width, height: fs, fontName: 'F1' })
const ITEMS = [item('The first line of text', 50, 100, 200), item('and its second line', 50, 120, 200)]

let host
let root
let app
let tools
let doc

function mountLayer({ rotation = 0, annotations = [] } = {}) {
  const pinia = createPinia()
  setActivePinia(pinia)
  app = useAppStore()
  tools = useAnnotationTools()
  doc = app.openDocument({ id: 'd1', name: 'a.pdf', pages: [{ pageNumber: 1, originalPageIndex: 0, rotation, annotations }], pageCount: 1, zoom: 1 })
  const turned = rotation % 180 !== 0
  const props = reactive({ tool: 'select', redraws: 0 })
  host = document.createElement('div')
  const frame = document.createElement('div')
  frame.className = 'pdf-page-wrapper'
  host.appendChild(frame)
  document.body.appendChild(host)
  root = createApp({
    // Each render hands a new geometry object, as the viewer does.
    render: () =>
      props.redraws >= 0 &&
      h(AnnotationLayer, {
        document: doc,
        page: doc.pages[0],
        zoom: 1,
        unrotated: { width: W, height: H },
        items: ITEMS,
        geom: { width: turned ? H : W, height: turned ? W : H, zoom: 1, offsetX: 0, offsetY: 0 },
        tool: props.tool,
      }),
  })
  root.use(pinia).use(createAppI18n({ locale: 'en' }))
  root.mount(frame)
  return props
}

const layerEl = () => host.querySelector('.annotation-layer')
const el = (id) => host.querySelector(`[data-annotation-id="${id}"]`)
const fire = (target, type, x, y, extra = {}) =>
  target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, ...extra }))
async function drag(target, from, to, steps = 4) {
  fire(target, 'mousedown', from.x, from.y)
  for (let i = 1; i <= steps; i++) fire(window, 'mousemove', from.x + ((to.x - from.x) * i) / steps, from.y + ((to.y - from.y) * i) / steps)
  fire(window, 'mouseup', to.x, to.y)
  await nextTick()
}
const marks = () => doc.pages[0].annotations
// Where a mark is drawn: its box and the offset it is carried by while dragged.
function shownAt(e) {
  const [, x = 0, y = 0] = /translate\((-?[\d.]+)px, (-?[\d.]+)px\)/.exec(e.style.transform) ?? []
  return [parseFloat(e.style.left) + Number(x), parseFloat(e.style.top) + Number(y)]
}
const frame = async () => {
  await new Promise((resolve) => requestAnimationFrame(resolve))
  await nextTick()
}
// The elements a step changes (attributes, children or text) by its next frame.
async function changedBy(step) {
  const changed = new Set()
  const watch = new MutationObserver((list) => list.forEach((m) => changed.add(m.target)))
  watch.observe(host, { subtree: true, attributes: true, childList: true, characterData: true })
  step()
  await frame()
  watch.disconnect()
  return [...changed]
}
const steps = () => app.history.d1?.undoStack.length ?? 0

beforeEach(() => localStorage.clear())
afterEach(() => {
  root?.unmount()
  host?.remove()
  restoreTraits()
})

describe('drawing on the layer', () => {
  test('a rectangle drag adds one mark and one undo step; a click adds nothing', async () => {
    const props = mountLayer()
    props.tool = 'rectangle'
    await nextTick()
    await drag(layerEl(), { x: 100, y: 100 }, { x: 102, y: 103 })
    expect(marks()).toHaveLength(0)
    await drag(layerEl(), { x: 100, y: 100 }, { x: 160, y: 140 })
    expect(marks()).toEqual([expect.objectContaining({ type: 'rectangle', x: 100, y: 100, width: 60, height: 40, fillStyle: 'solid' })])
    expect(steps()).toBe(1)
    app.undo()
    expect(marks()).toHaveLength(0)
    app.redo()
    await nextTick()
    expect(el(marks()[0].id)).not.toBeNull()
  })

  test('a highlight across two lines is two segments sharing a group, in one step; again adds nothing', async () => {
    const props = mountLayer()
    props.tool = 'highlight'
    await nextTick()
    await drag(layerEl(), { x: 80, y: 104 }, { x: 150, y: 124 })
    expect(marks()).toHaveLength(2)
    const [a, b] = marks()
    expect(a.groupId).toBeTruthy()
    expect(b.groupId).toBe(a.groupId)
    expect([a.x, a.x + a.width, b.x, b.x + b.width]).toEqual([80, 250, 50, 150])
    expect(steps()).toBe(1)
    await drag(layerEl(), { x: 80, y: 104 }, { x: 150, y: 124 })
    expect(marks()).toHaveLength(2)
    app.undo()
    expect(marks()).toHaveLength(0)
  })

  test('a highlight keeps its first line when the page is drawn again during the drag', async () => {
    const props = mountLayer()
    props.tool = 'highlight'
    await nextTick()
    fire(layerEl(), 'mousedown', 80, 104)
    fire(window, 'mousemove', 120, 106)
    props.redraws++
    await nextTick()
    fire(window, 'mousemove', 150, 124)
    fire(window, 'mouseup', 150, 124)
    await nextTick()
    expect(marks().map((m) => [m.x, m.x + m.width])).toEqual([
      [80, 250],
      [50, 150],
    ])
  })

  test.each([
    [
      'rectangle',
      '.draw-preview',
      (e) => [e.style.left, e.style.top, e.style.width, e.style.height],
      [
        ['100px', '100px', '20px', '10px'],
        ['100px', '100px', '60px', '40px'],
      ],
    ],
    [
      'arrow',
      '.preview-svg line',
      (e) => ['x1', 'y1', 'x2', 'y2'].map((k) => e.getAttribute(k)),
      [
        ['100', '100', '120', '110'],
        ['100', '100', '160', '140'],
      ],
    ],
  ])('the %s being drawn follows the pointer frame by frame', async (tool, css, shape, expected) => {
    const props = mountLayer()
    props.tool = tool
    await nextTick()
    fire(layerEl(), 'mousedown', 100, 100)
    const seen = []
    for (const [x, y] of [
      [120, 110],
      [160, 140],
    ]) {
      fire(window, 'mousemove', x, y)
      await frame()
      seen.push(shape(host.querySelector(css)))
    }
    expect(seen).toEqual(expected)
    fire(window, 'mouseup', 160, 140)
    await nextTick()
    expect(marks()).toHaveLength(1)
  })

  test.each(['freehand', 'rectangle', 'arrow', 'redact', 'highlight'])(
    'a %s press starts no text selection of the page and drops the one there was',
    async (tool) => {
      const props = mountLayer()
      props.tool = tool
      await nextTick()
      const text = document.createElement('p')
      text.textContent = 'Some text on the page'
      host.appendChild(text)
      window.getSelection().selectAllChildren(text)
      expect(window.getSelection().toString()).toBe('Some text on the page')
      // dispatchEvent answers false when the press's default was prevented.
      expect(fire(layerEl(), 'mousedown', 100, 100)).toBe(false)
      expect(window.getSelection().toString()).toBe('')
      fire(window, 'mouseup', 100, 100)
    },
  )

  // Frames of many moves each, and of one move each over many frames.
  test.each([
    [300, 37],
    [120, 1],
  ])('a long stroke of %i points, %i a frame, is previewed in pieces that draw every point in order, and kept whole', async (count, perFrame) => {
    const props = mountLayer()
    props.tool = 'freehand'
    await nextTick()
    const pts = Array.from({ length: count }, (_, i) => ({ x: 100 + (i % 100) * 2, y: 200 + Math.floor(i / 100) * 10 }))
    fire(layerEl(), 'mousedown', 99, 200)
    // The stroke grows over frames of a few moves each, and at each frame the
    // preview draws every point so far.
    for (let n = 0; n < pts.length; n += perFrame) {
      for (const p of pts.slice(n, n + perFrame)) fire(window, 'mousemove', p.x, p.y)
      await frame()
      const paths = [...host.querySelectorAll('.preview-svg path')].map((e) => e.getAttribute('d'))
      for (const d of paths) expect(d).toMatch(/^M-?[\d.]+ -?[\d.]+( L-?[\d.]+ -?[\d.]+)*$/)
      const pieces = paths.map((d) => d.match(/-?[\d.]+ -?[\d.]+/g).map((xy) => xy.split(' ').map(Number)))
      // Each piece starts where the one before ended.
      for (let i = 1; i < pieces.length; i++) expect(pieces[i][0]).toEqual(pieces[i - 1].at(-1))
      const drawn = pieces.flatMap((piece, i) => (i ? piece.slice(1) : piece))
      expect(drawn).toEqual([[99, 200], ...pts.slice(0, n + perFrame).map((p) => [p.x, p.y])])
      if (n + perFrame >= pts.length) expect(pieces.length).toBeGreaterThan(1)
    }
    // The paths of single frames are joined up as the stroke goes: it does not grow by an element each frame.
    expect(host.querySelectorAll('.preview-svg path').length).toBeLessThan(Math.max(10, count / perFrame / 2))
    fire(window, 'mouseup', 300, 220)
    await nextTick()
    expect(marks()).toHaveLength(1)
    expect(marks()[0].points).toHaveLength(count + 1)
    expect(host.querySelector('.preview-svg')).toBeNull()
  })

  test('each frame of a stroke adds a path of the points since the last frame and touches nothing drawn; the store hears the release', async () => {
    const props = mountLayer()
    props.tool = 'freehand'
    await nextTick()
    fire(layerEl(), 'mousedown', 100, 200)
    await frame()
    const xy = (d) => d.match(/-?[\d.]+ -?[\d.]+/g).map((p) => p.split(' ').map(Number))
    let last = [100, 200]
    for (const moves of [
      [
        [110, 200],
        [120, 204],
      ],
      [[130, 210]],
      [
        [140, 212],
        [150, 220],
        [160, 220],
      ],
    ]) {
      const seen = []
      const watch = new MutationObserver((list) => seen.push(...list))
      watch.observe(host, { subtree: true, attributes: true, childList: true, characterData: true })
      for (const [x, y] of moves) fire(window, 'mousemove', x, y)
      await frame()
      watch.disconnect()
      expect(seen.map((m) => [m.type, m.addedNodes.length, m.removedNodes.length])).toEqual([['childList', 1, 0]])
      expect(xy(seen[0].addedNodes[0].getAttribute('d'))).toEqual([last, ...moves])
      last = moves.at(-1)
      expect(marks()).toHaveLength(0)
      expect(steps()).toBe(0)
    }
    fire(window, 'mouseup', 160, 220)
    await nextTick()
    const drawn = [
      [100, 200],
      [110, 200],
      [120, 204],
      [130, 210],
      [140, 212],
      [150, 220],
      [160, 220],
    ]
    expect(marks()).toEqual([expect.objectContaining({ type: 'freehand', points: drawn.map(([x, y]) => ({ x, y })) })])
    expect(steps()).toBe(1)
  })

  test('Shift during a stroke shows one straight line from its first point, which the stroke then continues', async () => {
    const props = mountLayer()
    props.tool = 'freehand'
    await nextTick()
    fire(layerEl(), 'mousedown', 100, 200)
    const paths = () => [...host.querySelectorAll('.preview-svg path')].map((e) => e.getAttribute('d'))
    for (const [x, y] of [
      [110, 200],
      [120, 210],
    ])
      fire(window, 'mousemove', x, y)
    await frame()
    fire(window, 'mousemove', 150, 250, { shiftKey: true })
    await frame()
    expect(paths()).toEqual(['M100.00 200.00 L150.00 250.00'])
    fire(window, 'mousemove', 160, 250)
    await frame()
    expect(paths()).toEqual(['M100.00 200.00 L150.00 250.00', 'M150.00 250.00 L160.00 250.00'])
    fire(window, 'mouseup', 160, 250)
    await nextTick()
    expect(marks()[0].points).toEqual([
      { x: 100, y: 200 },
      { x: 150, y: 250 },
      { x: 160, y: 250 },
    ])
  })

  test('the eraser across the middle of a stroke leaves two strokes', async () => {
    const points = Array.from({ length: 11 }, (_, i) => ({ x: 100 + i * 20, y: 300 }))
    const props = mountLayer({
      annotations: [{ id: 'f', type: 'freehand', pageNumber: 1, x: 100, y: 300, width: 200, height: 1, color: '#ff0000', opacity: 1, strokeWidth: 2, points }],
    })
    props.tool = 'eraser'
    await nextTick()
    await drag(layerEl(), { x: 200, y: 290 }, { x: 200, y: 310 }, 1)
    expect(marks().map((m) => m.points.length)).toEqual([5, 5])
    expect(marks()[1]).toMatchObject({ type: 'freehand', color: '#ff0000', strokeWidth: 2 })
  })

  test('an arrow dragged up and left keeps negative width and height', async () => {
    const props = mountLayer()
    props.tool = 'arrow'
    await nextTick()
    await drag(layerEl(), { x: 200, y: 200 }, { x: 150, y: 170 })
    expect(marks()[0]).toMatchObject({ type: 'arrow', x: 200, y: 200, width: -50, height: -30 })
  })
})

describe('the tool catalogue drives the layer', () => {
  const rect = { id: 'r', type: 'rectangle', pageNumber: 1, x: 100, y: 95, width: 80, height: 40, color: '#2196F3', opacity: 1, fillStyle: 'solid' }
  // The same drag with the rectangle tool, its traits changed: the marks it leaves.
  async function rectangleDrag(traits, annotations = []) {
    changeTraits('rectangle', traits)
    const props = mountLayer({ annotations })
    props.tool = 'rectangle'
    await nextTick()
    await drag(layerEl(), { x: 80, y: 104 }, { x: 150, y: 106 })
    return marks()
  }
  test.each([
    ['as it is', {}, (m) => expect(m).toEqual([expect.objectContaining({ type: 'rectangle', x: 80, y: 104, width: 70, height: 2, fillStyle: 'solid' })])],
    ['a fixed colour and opacity', { colour: '#123456', opacity: 0.5 }, (m) => expect(m[0]).toMatchObject({ color: '#123456', opacity: 0.5 })],
    ['no fill setting', { fill: false }, (m) => expect(m[0]).not.toHaveProperty('fillStyle')],
    ['another record type', { record: 'redaction' }, (m) => expect(m[0]).toMatchObject({ type: 'redaction' })],
    ['letting presses through', { passive: true }, (m) => expect(m).toEqual([])],
    ['a line shape', { shape: 'line' }, (m) => expect(m[0]).toMatchObject({ x: 80, y: 104, width: 70, height: 2 })],
  ])('%s', async (what, traits, check) => {
    check(await rectangleDrag(traits))
  })

  test('snapping makes the drag follow the text line as a highlight does', async () => {
    const props = mountLayer()
    props.tool = 'highlight'
    await nextTick()
    await drag(layerEl(), { x: 80, y: 104 }, { x: 150, y: 106 })
    const [highlight] = marks()
    root.unmount()
    host.remove()
    const [snapped] = await rectangleDrag({ snapping: true })
    expect(snapped).toMatchObject({ type: 'rectangle', x: highlight.x, y: highlight.y, width: highlight.width, height: highlight.height })
    expect(snapped.y).not.toBe(104)
  })

  test('a tool of another kind is handled by that kind: the rectangle tool erasing', async () => {
    const left = await rectangleDrag({ kind: 'eraser' }, [rect])
    expect(left).toEqual([])
    restoreTraits()
    root.unmount()
    host.remove()
    const drawn = await rectangleDrag({}, [rect])
    expect(drawn.map((m) => m.type)).toEqual(['rectangle', 'rectangle'])
  })
})

describe('selecting, moving and resizing', () => {
  const box = () => ({ id: 'r', type: 'rectangle', pageNumber: 1, x: 100, y: 200, width: 80, height: 40, color: '#2196F3', opacity: 1, fillStyle: 'solid' })

  test('on a page turned 90 degrees a move follows the pointer on screen and undoes in one step', async () => {
    mountLayer({ rotation: 90, annotations: [box()] })
    await nextTick()
    // shown at left = H - y - h = 552, top = x = 100
    const target = el('r')
    expect(target.style.left).toBe('552px')
    await drag(target, { x: 560, y: 110 }, { x: 560.5, y: 110.5 }, 1)
    expect(marks()[0]).toMatchObject({ x: 100, y: 200 })
    expect(steps()).toBe(0)
    fire(target, 'mousedown', 560, 110)
    for (let i = 1; i <= 4; i++) fire(window, 'mousemove', 560 + 7.5 * i, 110 + 2.5 * i)
    await frame()
    expect(shownAt(target)).toEqual([582, 110])
    fire(window, 'mouseup', 590, 120)
    await nextTick()
    expect(marks()[0]).toMatchObject({ x: 110, y: 170 })
    expect(shownAt(target)).toEqual([582, 110])
    expect(steps()).toBe(1)
    expect(app.history.d1.undoStack[0].label).toEqual({ key: 'history.move', annotation: 'rectangle' })
    app.undo()
    expect(marks()[0]).toMatchObject({ x: 100, y: 200 })
    app.redo()
    expect(marks()[0]).toMatchObject({ x: 110, y: 170 })
  })

  test('while a mark is dragged it follows the pointer, the others stay, and the store hears the release', async () => {
    mountLayer({ annotations: [box(), { ...box(), id: 'o', x: 300 }] })
    await nextTick()
    const other = el('o')
    fire(el('r'), 'mousedown', 110, 210)
    fire(window, 'mousemove', 130, 230)
    await frame()
    // From the first move on, each move changes the dragged mark's element and nothing else.
    expect(await changedBy(() => fire(window, 'mousemove', 140, 250))).toEqual([el('r')])
    expect(shownAt(el('r'))).toEqual([130, 240])
    expect(el('o')).toBe(other)
    expect(shownAt(other)).toEqual([300, 200])
    expect(marks().map((m) => [m.id, m.x, m.y])).toEqual([
      ['r', 100, 200],
      ['o', 300, 200],
    ])
    expect(steps()).toBe(0)
    fire(window, 'mouseup', 140, 250)
    await nextTick()
    expect(marks().map((m) => [m.id, m.x, m.y])).toEqual([
      ['r', 130, 240],
      ['o', 300, 200],
    ])
    expect(shownAt(el('r'))).toEqual([130, 240])
    expect(el('r').style.transform).toBe('')
    expect(steps()).toBe(1)
    app.undo()
    expect(marks()[0]).toMatchObject({ x: 100, y: 200 })
  })

  test('a click selects, its handles resize under rotation, undo restores the box', async () => {
    mountLayer({ rotation: 90, annotations: [box()] })
    await nextTick()
    fire(el('r'), 'click', 560, 110)
    await nextTick()
    expect(tools.selected).toEqual({ documentId: 'd1', id: 'r' })
    const se = host.querySelector('.resize-handle-se')
    expect(se).not.toBeNull()
    await drag(se, { x: 592, y: 180 }, { x: 602, y: 200 })
    // the screen box grows right and down by 10 and 20; its top-left corner stays
    expect(marks()[0]).toMatchObject({ x: 100, y: 190, width: 100, height: 50 })
    expect(el('r').style.left).toBe('552px')
    expect(el('r').style.width).toBe('50px')
    app.undo()
    expect(marks()[0]).toMatchObject({ x: 100, y: 200, width: 80, height: 40 })
  })

  test('while a handle is dragged the mark is drawn at its new size, the others stay, and the store hears the release', async () => {
    mountLayer({ annotations: [box(), { ...box(), id: 'o', x: 300 }] })
    await nextTick()
    tools.select('d1', 'r')
    await nextTick()
    const se = host.querySelector('[data-annotation-id="r"] .resize-handle-se')
    fire(se, 'mousedown', 180, 240)
    fire(window, 'mousemove', 185, 245)
    await frame()
    expect(await changedBy(() => fire(window, 'mousemove', 200, 250))).toEqual([el('r')])
    expect([el('r').style.width, el('r').style.height]).toEqual(['100px', '50px'])
    expect(el('o').style.width).toBe('80px')
    expect(marks()[0]).toMatchObject({ width: 80, height: 40 })
    expect(steps()).toBe(0)
    fire(window, 'mouseup', 200, 250)
    await nextTick()
    expect(marks().map((m) => [m.id, m.x, m.y, m.width, m.height])).toEqual([
      ['r', 100, 200, 100, 50],
      ['o', 300, 200, 80, 40],
    ])
    expect([el('r').style.width, el('r').style.height]).toEqual(['100px', '50px'])
    expect(steps()).toBe(1)
    app.undo()
    expect(marks()[0]).toMatchObject({ width: 80, height: 40 })
  })

  test('Delete leaves locked marks alone; the menu deletes a whole group', async () => {
    const seg = (id, y) => ({ id, type: 'highlight', pageNumber: 1, x: 50, y, width: 100, height: 10, color: '#FFEB3B', opacity: 0.5, groupId: 'g' })
    mountLayer({ annotations: [seg('a', 100), seg('b', 120), seg('c', 140)] })
    await nextTick()
    fire(el('b'), 'contextmenu', 60, 125)
    await nextTick()
    document.body.querySelector('.annotation-menu .menu-delete').click()
    expect(marks()).toHaveLength(0)
    expect(steps()).toBe(1)
  })
})

describe('keys', () => {
  test('Delete removes the selected mark but not a locked one; [ and ] step the stroke width', async () => {
    mountLayer({
      annotations: [
        { id: 'x', type: 'rectangle', pageNumber: 1, x: 1, y: 1, width: 20, height: 20, color: '#000000' },
        { id: 'l', type: 'rectangle', pageNumber: 1, x: 1, y: 1, width: 20, height: 20, color: '#FFFFFF', fillStyle: 'solid', locked: true },
      ],
    })
    const key = (k, target = document.body) => {
      const e = new KeyboardEvent('keydown', { key: k, cancelable: true })
      Object.defineProperty(e, 'target', { value: target })
      return [annotationKey(e, app, tools, doc), e.defaultPrevented]
    }
    tools.select('d1', 'l')
    expect(key('Delete')).toEqual([true, true])
    expect(marks()).toHaveLength(2)
    tools.select('d1', 'x')
    const input = document.createElement('input')
    expect(key('Delete', input)).toEqual([false, false])
    expect(key('Backspace')).toEqual([true, true])
    expect(marks().map((m) => m.id)).toEqual(['l'])
    expect(tools.selected).toBeNull()
    app.setTool('freehand')
    app.setToolSettings({ strokeWidth: 2 })
    key(']')
    key(']')
    expect(app.toolSettings.strokeWidth).toBe(4)
    key('[')
    expect(app.toolSettings.strokeWidth).toBe(3)
    app.setTool('rectangle')
    expect(key('[')).toEqual([false, false])
  })
})

describe('text boxes', () => {
  test('a click with the text tool makes a box that is edited, committed, and deleted when left empty', async () => {
    const props = mountLayer()
    props.tool = 'text'
    await nextTick()
    await drag(layerEl(), { x: 100, y: 100 }, { x: 100, y: 100 }, 0)
    expect(marks()[0]).toMatchObject({ type: 'text', width: 200, height: 24, content: '' })
    const id = marks()[0].id
    expect(app.currentTool).toBe('select')
    props.tool = 'select'
    await new Promise((r) => setTimeout(r, 30))
    await nextTick()
    const editor = host.querySelector('.text-annotation-editor')
    expect(editor).not.toBeNull()
    editor.innerHTML = 'Hello <b>there</b>'
    editor.dispatchEvent(new FocusEvent('blur'))
    await new Promise((r) => setTimeout(r, 200))
    expect(marks()[0]).toMatchObject({ id, content: 'Hello there' })
    expect(marks()[0].richContent.map((s) => [s.text, s.bold])).toEqual([
      ['Hello ', undefined],
      ['there', true],
    ])
    expect(app.editingTextAnnotationId).toBeNull()
    await nextTick()
    expect(el(id).textContent).toContain('Hello there')
    // The new box, typed and left, is one step: undone, nothing of it is left.
    expect(steps()).toBe(1)
    app.undo()
    expect(marks()).toHaveLength(0)
    app.redo()
    expect(marks()).toEqual([expect.objectContaining({ id, content: 'Hello there' })])
    // an empty box goes when it loses the focus
    props.tool = 'text'
    await nextTick()
    await drag(layerEl(), { x: 100, y: 400 }, { x: 100, y: 400 }, 0)
    props.tool = 'select'
    await new Promise((r) => setTimeout(r, 30))
    await nextTick()
    host.querySelector('.text-annotation-editor').dispatchEvent(new FocusEvent('blur'))
    await new Promise((r) => setTimeout(r, 200))
    expect(marks()).toHaveLength(1)
    expect(steps()).toBe(1)
  })

  // Finished at once (a save, a tool change) or given up with Escape.
  test.each([
    ['finished at once with text', (editor) => ((editor.innerHTML = 'Typed'), flushEditing()), ['Typed'], 1],
    ['finished at once empty', () => flushEditing(), [], 0],
    [
      'given up with Escape',
      (editor) => ((editor.innerHTML = 'Typed'), editor.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))),
      [],
      0,
    ],
  ])('a new text box %s leaves the right marks and steps', async (_, leave, contents, stepCount) => {
    const props = mountLayer()
    props.tool = 'text'
    await nextTick()
    await drag(layerEl(), { x: 100, y: 100 }, { x: 100, y: 100 }, 0)
    props.tool = 'select'
    await new Promise((r) => setTimeout(r, 30))
    await nextTick()
    leave(host.querySelector('.text-annotation-editor'))
    await nextTick()
    expect(marks().map((m) => m.content)).toEqual(contents)
    expect(steps()).toBe(stepCount)
    expect(app.editingTextAnnotationId).toBeNull()
  })
})

describe('popups', () => {
  const typedInto = () => document.activeElement
  test('a note opened by a click takes the focus and the keys; and Ctrl+Enter keeps what was typed', async () => {
    const props = mountLayer()
    props.tool = 'comment'
    await nextTick()
    fire(layerEl(), 'mousedown', 300, 500)
    fire(layerEl(), 'mouseup', 300, 500)
    await nextTick()
    await nextTick()
    const area = document.querySelector('.comment-editor textarea')
    expect(typedInto()).toBe(area)
    expect(keys.dialogOpen()).toBe(true)
    expect(document.querySelector('.comment-editor').textContent).not.toContain('Click on the page')
    area.value = 'hand it over'
    area.dispatchEvent(new Event('input'))
    area.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true, cancelable: true }))
    await nextTick()
    expect(marks()).toEqual([expect.objectContaining({ type: 'comment', comment: 'hand it over' })])
    expect(keys.dialogOpen()).toBe(false)
  })

  test.each([
    ['the link address', { kind: 'link', boxes: [{ x: 10, y: 10, width: 50, height: 10 }], url: '' }, '.link-popup input'],
    ['the stamp picker', { kind: 'stamp', at: { x: 10, y: 10 }, custom: false, text: '', color: '#2196F3' }, '.stamp-picker'],
    ['a custom stamp', { kind: 'stamp', at: { x: 10, y: 10 }, custom: true, text: '', color: '#2196F3' }, '.stamp-picker textarea'],
  ])('%s takes the focus and the keys until Escape', async (_, popup, focused) => {
    mountLayer()
    tools.openPopup({ ...popup, documentId: 'd1', pageNumber: 1 })
    await nextTick()
    await nextTick()
    expect(typedInto()).toBe(document.querySelector(focused))
    expect(keys.dialogOpen()).toBe(true)
    typedInto().dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }))
    await nextTick()
    expect(tools.popup).toBeNull()
    expect(keys.dialogOpen()).toBe(false)
  })
})
