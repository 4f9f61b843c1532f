import { describe, expect, test, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { nextTick } from 'vue'
import { useAppStore } from '../src/stores/app.js'
import {
  createEditSession, deletable, deleteEdit, groupByStream, LOST_SESSION, markMoveEdit, movable, pdfToScreen, pushUndo, screenToPdf, UNDO_DEPTH,
} from '../src/viewer/objects/markEdits.js'
import { useObjectEditing } from '../src/viewer/objects/useObjectEditing.js'

const frame = (rotation = 0) => ({ width: 600, height: 800, rotation, zoom: 2, offsetX: 0, offsetY: 0 })
const path = (over) => ({ kind: 'path', bbox: [10, 10, 50, 50], op_start: 3, op_end: 7, stream_id: null, protected: false, shared: false, filled: true, text_matrix: null, xobject: null, ctm: [1, 0, 0, 1, 0, 0], outline: [], ...over })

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
    const groups = groupByStream([{ mark: path(), edit: deleteEdit(path()) }, { mark: path({ stream_id: [4, 0] }), edit: deleteEdit(path()) }, { mark: path(), edit: null }])
    expect(groups.map((g) => [g.streamId, g.edits.length])).toEqual([[null, 1], [[4, 0], 1]])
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
    await expect(session.run(new Uint8Array([1]), async () => {
      throw new Error('broken page')
    })).rejects.toThrow('broken page')
  })
})

describe('editing objects in the viewer', () => {
  test('a failed edit leaves the document and the undo stack as they were and says why; a good one is undone in one step', async () => {
    setActivePinia(createPinia())
    const app = useAppStore()
    const original = new Uint8Array([1, 2, 3])
    app.openDocument({ id: 'd', name: 'x.pdf', path: null, data: original, pageCount: 1, currentPage: 1, zoom: 1, isModified: false, outline: [], isXfa: false,
      pages: [{ pageNumber: 1, originalPageIndex: 0, rotation: 0, annotations: [], formFields: [] }] })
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
