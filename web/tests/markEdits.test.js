import { describe, expect, test, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { nextTick } from 'vue'
import { useAppStore } from '../src/stores/app.js'
import {
  createEditSession,
  decodeReplacementPicture,
  deletable,
  deleteEdit,
  groupByStream,
  LOST_SESSION,
  markMoveEdit,
  markResizeEdit,
  marksTouching,
  movable,
  pdfToScreen,
  pushUndo,
  readJpegHeader,
  reselectIndex,
  screenBox,
  screenToPdf,
  transformBox,
  UNDO_DEPTH,
} from '../src/viewer/objects/markEdits.js'
import { uint8ArrayToBase64 } from '../src/services/bytes.js'
import { useObjectEditing } from '../src/viewer/objects/useObjectEditing.js'

const frame = (rotation = 0) => ({ width: 600, height: 800, rotation, zoom: 2, offsetX: 0, offsetY: 0 })
const path = (over) => ({
  kind: 'path',
  bbox: [10, 10, 50, 50],
  op_start: 3,
  op_end: 7,
  stream_id: null,
  protected: false,
  shared: false,
  filled: true,
  text_matrix: null,
  xobject: null,
  ctm: [1, 0, 0, 1, 0, 0],
  outline: [],
  ...over,
})

// A store holding one document of the given bytes and page count.
function storeWith(data, pages = 1) {
  setActivePinia(createPinia())
  const app = useAppStore()
  app.openDocument({
    id: 'd',
    name: 'x.pdf',
    path: null,
    data,
    pageCount: pages,
    currentPage: 1,
    zoom: 1,
    isModified: false,
    outline: [],
    isXfa: false,
    pages: Array.from({ length: pages }, (_, i) => ({ pageNumber: i + 1, originalPageIndex: i, rotation: 0, annotations: [], formFields: [] })),
  })
  return app
}

describe('mark edits', () => {
  test.each([0, 90, 180, 270])('screen and page points map back and forth at rotation %i', (r) => {
    const [sx, sy] = pdfToScreen(123, 456, frame(r))
    const [x, y] = screenToPdf(sx, sy, frame(r))
    expect(x).toBeCloseTo(123)
    expect(y).toBeCloseTo(456)
  })

  test('moves, text moves, singular text, shading and protected marks', () => {
    expect(markMoveEdit(path(), 20, 10, frame())).toEqual({ kind: 'transform', op_start: 3, op_end: 7, matrix: [1, 0, 0, 1, 10, -5], ctm: [1, 0, 0, 1, 0, 0] })
    expect(markMoveEdit(path(), 20, 10, frame(), true).kind).toBe('duplicate')
    expect(markMoveEdit(path({ kind: 'text', text_matrix: [2, 0, 0, 2, 0, 0] }), 20, 10, frame())).toEqual({ kind: 'movetext', op_end: 7, dx: 5, dy: -2.5 })
    expect(markMoveEdit(path({ kind: 'text', text_matrix: [0, 0, 0, 0, 0, 0] }), 20, 10, frame())).toBeNull()
    expect(deletable(path({ kind: 'shading' }))).toBe(false)
    expect(movable(path({ protected: true }))).toBe(false)
    expect(deleteEdit(path())).toEqual({ kind: 'delete', op_end: 7 })
    const groups = groupByStream([
      { mark: path(), edit: deleteEdit(path()) },
      { mark: path({ stream_id: [4, 0] }), edit: deleteEdit(path()) },
      { mark: path(), edit: null },
    ])
    expect(groups.map((g) => [g.streamId, g.edits.length])).toEqual([
      [null, 1],
      [[4, 0], 1],
    ])
  })

  test('the undo stack keeps 20 steps', () => {
    const stack = []
    for (let i = 0; i < 21; i++) pushUndo(stack, new Uint8Array([i]))
    expect(stack).toHaveLength(UNDO_DEPTH)
    expect(stack[0][0]).toBe(1)
  })

  test('a lost session is opened again once per command; other errors pass through', async () => {
    let opened = 0
    const invoke = vi.fn(async (name) => (name === 'open_mark_session' ? `s${++opened}` : null))
    const session = createEditSession(invoke)
    let calls = 0
    const answer = await session.run(new Uint8Array([1]), async (id) => {
      if (++calls === 1) throw new Error(`read_page_marks: ${LOST_SESSION}`)
      return id
    })
    expect(answer).toBe('s2')
    await expect(
      session.run(new Uint8Array([1]), async () => {
        throw new Error('broken page')
      }),
    ).rejects.toThrow('broken page')
  })
})

describe('editing objects in the viewer', () => {
  test('a failed edit leaves the document and the undo stack as they were and says why; a good one is undone in one step', async () => {
    const original = new Uint8Array([1, 2, 3])
    const app = storeWith(original)
    let fail = true
    const edited = new Uint8Array([9, 9])
    const invoke = vi.fn(async (name) => {
      if (name === 'open_mark_session') return 'sess'
      if (name === 'read_page_marks') return { objects: [path()], stats: { too_many_marks: false, painted_objects: 1 } }
      if (name === 'edit_page_marks') {
        if (fail) throw new Error('The page content could not be read.')
        return Array.from(edited)
      }
      return null
    })
    const editing = useObjectEditing({ app, document: () => app.activeDocument, dropRendered: () => {}, invoke })
    app.setTool('edit-object')
    await vi.waitFor(() => expect(editing.marks.get(0)?.objects).toHaveLength(1))
    editing.select(0, 0)
    await editing.remove()
    expect(app.activeDocument.data).toBe(original)
    expect(app.activeDocument.isModified).toBe(false)
    expect(editing.undoCount.value).toBe(0)
    expect(editing.notice.value).toBe('The page content could not be read.')
    fail = false
    editing.select(0, 0)
    await editing.remove()
    expect(Array.from(app.activeDocument.data)).toEqual([9, 9])
    expect(editing.undoCount.value).toBe(1)
    // The page's marks are read again from the new bytes first.
    await vi.waitFor(() => expect(editing.busy.value || !editing.marks.get(0)).toBe(false))
    const e = { key: 'z', ctrlKey: true, shiftKey: false, preventDefault: vi.fn() }
    expect(editing.key(e)).toBe(true)
    await nextTick()
    await vi.waitFor(() => expect(app.activeDocument.data).toBe(original))
    expect(invoke).toHaveBeenCalledWith('restore_mark_session', { session: 'sess', data: original })
    // Nothing more to undo: the key goes on to the document's own undo.
    expect(editing.key(e)).toBe(false)
    editing.stop()
  })
})

describe('reading the marks of the page in view', () => {
  // read_page_marks answers only when the test lets it; each answer names its page.
  function setup(pages) {
    const app = storeWith(new Uint8Array([1, 2, 3]), pages)
    const waiting = []
    const invoke = vi.fn((name, args) => {
      if (name === 'open_mark_session') return Promise.resolve('sess')
      if (name !== 'read_page_marks') return Promise.resolve(null)
      return new Promise((resolve, reject) => waiting.push({ page: args.pageIndex, resolve, reject }))
    })
    const editing = useObjectEditing({ app, document: () => app.activeDocument, dropRendered: () => {}, invoke, t: (k) => k })
    const answer = async (fault) => {
      await vi.waitFor(() => expect(waiting.length).toBeGreaterThan(0))
      const w = waiting.shift()
      if (fault) w.reject(new Error(fault))
      else w.resolve({ objects: [path({ op_start: w.page })], stats: { too_many_marks: false, painted_objects: 1 } })
      return w.page
    }
    const reads = () => invoke.mock.calls.filter(([n]) => n === 'read_page_marks').map(([, a]) => a.pageIndex)
    return { app, editing, answer, reads, waiting }
  }

  test.each([
    ['a page reached while another is read', (app) => app.setCurrentPage('d', 2), [0, 1], 1],
    ['new bytes while the page is read', (app) => app.updateDocument('d', { data: new Uint8Array([7]) }), [0, 0], 0],
  ])('%s: the page in view gets its marks once the read ends', async (_, during, wantReads, page) => {
    const { app, editing, answer, reads } = setup(3)
    app.setTool('edit-object')
    await vi.waitFor(() => expect(reads()).toEqual([0]))
    during(app)
    await nextTick()
    expect(await answer()).toBe(0)
    await vi.waitFor(() => expect(reads()).toEqual(wantReads))
    expect(await answer()).toBe(page)
    await vi.waitFor(() => expect(editing.marks.get(page)?.objects?.[0]?.op_start).toBe(page))
    editing.stop()
  })

  test('a failed read is not repeated on its own; coming back to the page tries again', async () => {
    const { app, editing, answer, reads } = setup(2)
    app.setTool('edit-object')
    await answer('The page content could not be read.')
    await vi.waitFor(() => expect(editing.notice.value).toBe('The page content could not be read.'))
    await nextTick()
    expect(reads()).toEqual([0])
    app.setCurrentPage('d', 2)
    await answer()
    app.setCurrentPage('d', 1)
    await answer()
    await vi.waitFor(() => expect(editing.marks.has(0)).toBe(true))
    expect(reads()).toEqual([0, 1, 0])
    editing.stop()
  })
})

const jpegBytes = (components) =>
  new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0x00, 0x04, 0, 0, 0xff, 0xc0, 0x00, 0x11, 8, 0x00, 0x20, 0x00, 0x30, components, 1, 2, 3, 4, 5, 6, 7, 8])

describe('resizing, marquee, re-selection and pictures', () => {
  // A 40 x 40 box at (10, 10)-(50, 50) on an 800-high page at zoom 2: screen box (20, 1500) 80 x 80.
  test.each([
    ['se, keeping the aspect', 'se', 40, 10, true, 0, [1.5, 0, 0, 1.5]],
    ['se, free', 'se', 40, 10, false, 0, [1.5, 0, 0, 1.125]],
    ['nw, shrunk below the minimum', 'nw', 100, 100, false, 0, [0.05, 0, 0, 0.05]],
    ['ne at rotation 90: the scales swap', 'ne', 40, 0, false, 90, [1, 0, 0, 1.5]],
  ])('%s', (_, handle, dx, dy, keep, rotation, scale) => {
    const f = frame(rotation)
    const mark = path()
    const edit = markResizeEdit(mark, handle, dx, dy, f, keep)
    expect(edit.kind).toBe('transform')
    expect(edit.matrix.slice(0, 4).map((v) => Math.round(v * 1000) / 1000)).toEqual(scale)
    // The corner opposite the handle stays where it was on the screen.
    const box = screenBox(mark, f)
    const opposite = {
      nw: [box.left + box.width, box.top + box.height],
      ne: [box.left, box.top + box.height],
      se: [box.left, box.top],
      sw: [box.left + box.width, box.top],
    }[handle]
    const [ax, ay] = screenToPdf(...opposite, f)
    const [a, b, c, d, e, g] = edit.matrix
    expect(a * ax + c * ay + e).toBeCloseTo(ax)
    expect(b * ax + d * ay + g).toBeCloseTo(ay)
    expect(markResizeEdit(path({ kind: 'text', text_matrix: [1, 0, 0, 1, 0, 0] }), handle, dx, dy, f)).toBeNull()
  })

  test('a marquee selects the marks its rectangle touches; a moved mark is found again within half a unit', () => {
    const f = frame()
    const marks = [path(), path({ bbox: [200, 200, 250, 250] })]
    const b = screenBox(marks[1], f)
    expect(marksTouching(marks, { left: b.left - 5, top: b.top - 5, width: 6, height: 6 }, f)).toEqual([1])
    expect(marksTouching(marks, { left: 0, top: 0, width: 2000, height: 2000 }, f)).toEqual([0, 1])
    expect(marksTouching(marks, { left: 300, top: 0, width: 10, height: 10 }, f)).toEqual([])
    const moved = transformBox([10, 10, 50, 50], [1, 0, 0, 1, 5, -100])
    expect(moved).toEqual([15, -90, 55, -50])
    expect(reselectIndex([path({ bbox: [15.3, -90, 55, -50.2] }), path({ kind: 'image', bbox: moved })], { kind: 'path', bbox: moved })).toBe(0)
    expect(reselectIndex([path({ bbox: [16, -90, 55, -50] })], { kind: 'path', bbox: moved })).toBe(-1)
  })

  test('a grey or RGB JPEG goes whole; a CMYK one and other pictures become RGB samples, with alpha only when something is see-through', async () => {
    expect(readJpegHeader(jpegBytes(3))).toEqual({ width: 48, height: 32, components: 3 })
    expect(readJpegHeader(new Uint8Array([0x89, 0x50, 0x4e, 0x47]))).toBeNull()
    const whole = await decodeReplacementPicture(jpegBytes(3), () => {
      throw new Error('not decoded')
    })
    expect(whole).toMatchObject({ width: 48, height: 32, components: 3, samples: null, alpha: null })
    const opaque = { width: 2, height: 1, data: new Uint8ClampedArray([255, 0, 0, 255, 0, 0, 255, 255]) }
    const cmyk = await decodeReplacementPicture(jpegBytes(4), async () => opaque)
    expect(cmyk).toMatchObject({ components: 3, alpha: null, dct: null })
    expect([...cmyk.samples]).toEqual([255, 0, 0, 0, 0, 255])
    const clear = await decodeReplacementPicture(new Uint8Array([1]), async () => ({
      ...opaque,
      data: new Uint8ClampedArray([255, 0, 0, 128, 0, 0, 255, 255]),
    }))
    expect([...clear.alpha]).toEqual([128, 255])
  })
})

describe('copying, replacing and duplicating in the viewer', () => {
  function setup(objects, pages = 2) {
    const app = storeWith(new Uint8Array([1]), pages)
    const invoke = vi.fn(async (name) => {
      if (name === 'open_mark_session') return 'sess'
      if (name === 'read_page_marks') return { objects, stats: { too_many_marks: false, painted_objects: objects.length } }
      if (name === 'copy_marks_to_page' || name === 'replace_page_image' || name === 'edit_page_marks') return [7, 7]
      return null
    })
    const chooseImage = vi.fn(async () => ({ data: jpegBytes(1) }))
    const editing = useObjectEditing({
      app,
      document: () => app.activeDocument,
      dropRendered: () => {},
      invoke,
      chooseImage,
      t: (k) => k,
      frameOf: () => frame(),
    })
    app.setTool('edit-object')
    return { app, invoke, editing, chooseImage }
  }
  const calls = (invoke, name) => invoke.mock.calls.filter(([n]) => n === name)

  test('copying to the same page or from two streams is refused and sends nothing; a good copy is one undo step', async () => {
    const { app, invoke, editing } = setup([path(), path({ stream_id: [4, 0], op_start: 9, op_end: 12 }), path({ op_start: 20, op_end: 25 })])
    await vi.waitFor(() => expect(editing.marks.get(0)?.objects).toHaveLength(3))
    editing.select(0, 0)
    expect(await editing.copyToPage(1)).toBe(false)
    expect(editing.notice.value).toBe('objectEdit.samePage')
    editing.select(0, 1, true)
    expect(await editing.copyToPage(2)).toBe(false)
    expect(editing.notice.value).toBe('objectEdit.mixedStreams')
    expect(await editing.copyToPage(3)).toBe(false)
    expect(calls(invoke, 'copy_marks_to_page')).toHaveLength(0)
    editing.select(0, 1, true)
    editing.select(0, 2, true)
    expect(await editing.copyToPage(2)).toBe(true)
    expect(calls(invoke, 'copy_marks_to_page')[0][1]).toEqual({
      session: 'sess',
      sourcePageIndex: 0,
      streamId: null,
      marks: [
        [3, 7],
        [20, 25],
      ],
      destinationPageIndex: 1,
      offset: [1, 0, 0, 1, 0, 0],
    })
    expect([...app.activeDocument.data]).toEqual([7, 7])
    expect(editing.undoCount.value).toBe(1)
  })

  test('a picture is replaced with the chosen file; an inline picture cannot be; Ctrl+D duplicates 12 px off', async () => {
    const { invoke, editing } = setup([path({ kind: 'image', xobject: 'Im0' }), path({ kind: 'image', xobject: null })])
    await vi.waitFor(() => expect(editing.marks.get(0)?.objects).toHaveLength(2))
    editing.select(0, 1)
    await editing.replacePicture()
    expect(editing.notice.value).toBe('This picture cannot be replaced: it is drawn inline.')
    editing.select(0, 0)
    await editing.replacePicture()
    const [[, args]] = calls(invoke, 'replace_page_image')
    expect(args).toMatchObject({
      name: 'Im0',
      opStart: 3,
      opEnd: 7,
      keepAspect: true,
      image: { width: 48, height: 32, components: 1, samples: null, alpha: null, dct: uint8ArrayToBase64(jpegBytes(1)) },
    })
    await vi.waitFor(() => expect(editing.busy.value || !editing.marks.get(0)).toBe(false))
    editing.select(0, 0)
    expect(editing.key({ key: 'd', ctrlKey: true, shiftKey: false, preventDefault: () => {} })).toBe(true)
    await vi.waitFor(() => expect(calls(invoke, 'edit_page_marks')).toHaveLength(1))
    expect(calls(invoke, 'edit_page_marks')[0][1].edits).toEqual([
      { kind: 'duplicate', op_start: 3, op_end: 7, matrix: [1, 0, 0, 1, 6, -6], ctm: [1, 0, 0, 1, 0, 0] },
    ])
    // Read again after the replacement and after the duplicate.
    await vi.waitFor(() => expect(calls(invoke, 'read_page_marks').length === 3 && !editing.busy.value && editing.marks.get(0)?.objects?.length).toBe(2))
    expect(editing.key({ key: 'a', ctrlKey: true, shiftKey: false, preventDefault: () => {} })).toBe(true)
    expect([...editing.selection.items]).toEqual([0, 1])
  })
})

describe('a page the edit session cannot read', () => {
  test('says why, shows no marks and changes nothing', async () => {
    const original = new Uint8Array([1, 2, 3])
    const app = storeWith(original)
    const invoke = vi.fn(async (name) => {
      if (name === 'open_mark_session') return 'sess'
      if (name === 'read_page_marks') throw new Error('Could not read page content: unexpected end of stream')
      return null
    })
    const editing = useObjectEditing({ app, document: () => app.activeDocument, dropRendered: () => {}, invoke })
    app.setTool('edit-object')
    await vi.waitFor(() => expect(editing.notice.value).toBe('Could not read page content: unexpected end of stream'))
    expect(editing.marks.has(0)).toBe(false)
    expect(editing.busy.value).toBe(false)
    expect(app.activeDocument.data).toBe(original)
    expect(app.activeDocument.isModified).toBe(false)
    expect(editing.undoCount.value).toBe(0)
    editing.stop()
  })
})
