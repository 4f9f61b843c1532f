import { beforeEach, describe, expect, test } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { UNDO_BYTES_LIMIT, useAppStore } from '../src/stores/app.js'
import { deleteTargets } from '../src/panels/pageRules.js'

const page = (n) => ({ pageNumber: n, originalPageIndex: n - 1, width: 612, height: 792, rotation: 0, annotations: [], formFields: [] })
const makeDoc = (id, { pages = 3, path = null } = {}) => ({
  id,
  name: id + '.pdf',
  path,
  data: new Uint8Array(10),
  pageCount: pages,
  currentPage: 1,
  zoom: 1,
  isModified: false,
  pages: Array.from({ length: pages }, (_, i) => page(i + 1)),
  outline: [],
})
const note = (id, pageNumber = 1, type = 'highlight') => ({ id, type, pageNumber, x: 0, y: 0, width: 1, height: 1 })

let app
beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
  app = useAppStore()
})

describe('tabs', () => {
  test('opening the same path twice activates the first tab', () => {
    app.openDocument(makeDoc('a', { path: '/x/a.pdf' }))
    app.openDocument(makeDoc('b'))
    app.openDocument(makeDoc('a2', { path: '/x/a.pdf' }))
    expect(app.documents.map((d) => d.id)).toEqual(['a', 'b'])
    expect(app.activeDocument.id).toBe('a')
  })

  test('the same file under another path (same identity) activates the first tab', () => {
    app.openDocument({ ...makeDoc('a', { path: '/x/a.pdf' }), file: { id: '5:9' } })
    app.openDocument(makeDoc('b'))
    app.openDocument({ ...makeDoc('a2', { path: '/x/./a.pdf' }), file: { id: '5:9' } })
    app.openDocument({ ...makeDoc('c', { path: '/x/c.pdf' }), file: { id: '5:10' } })
    expect(app.documents.map((d) => d.id)).toEqual(['a', 'b', 'c'])
  })

  test('closing the active middle tab activates the one sliding in; closing the last leaves none', () => {
    for (const id of ['a', 'b', 'c']) app.openDocument(makeDoc(id))
    app.setActiveDocument('b')
    app.closeDocument('b')
    expect(app.activeDocument.id).toBe('c')
    app.closeDocument('c')
    expect(app.activeDocument.id).toBe('a')
    app.closeDocument('a')
    expect(app.activeTabId).toBeNull()
    expect(app.tabs).toEqual([])
  })

  test('a new document takes the default zoom and fit mode', () => {
    app.setDefaultFitMode('width')
    const doc = app.openDocument(makeDoc('a'), 1.25)
    expect([doc.zoom, doc.fitMode]).toEqual([1.25, 'width'])
    app.setZoom('a', 9)
    expect([doc.zoom, doc.fitMode]).toEqual([4, undefined])
  })
})

describe('undo', () => {
  test('after 51 additions the oldest entry is gone; undo and redo walk the stack', () => {
    app.openDocument(makeDoc('a'))
    for (let i = 0; i < 51; i++) app.addAnnotation('a', note('n' + i))
    const h = app.history.a
    expect(h.undoStack).toHaveLength(50)
    expect(app.historyFor.undo[0]).toEqual({ key: 'history.add', annotation: 'highlight' })
    app.undoSteps(2)
    expect(app.documents[0].pages[0].annotations.map((a) => a.id).slice(-1)).toEqual(['n48'])
    expect(app.canRedo).toBe(true)
    app.redo()
    expect(app.documents[0].pages[0].annotations).toHaveLength(50)
    app.addAnnotation('a', note('x'))
    expect(app.canRedo).toBe(false)
  })

  test('content entries are bounded by bytes but the newest always stays', () => {
    app.openDocument(makeDoc('a'))
    for (let i = 0; i < 3; i++) app.pushHistory('a', { type: 'content', bytes: UNDO_BYTES_LIMIT / 2 - 1 + i, undo() {}, redo() {} })
    // Two halves just over the budget: only the newest stays.
    expect(app.history.a.undoStack.map((e) => e.bytes)).toEqual([UNDO_BYTES_LIMIT / 2 + 1])
    app.pushHistory('a', { type: 'content', bytes: UNDO_BYTES_LIMIT * 2, undo() {}, redo() {} })
    expect(app.history.a.undoStack.map((e) => e.bytes)).toEqual([UNDO_BYTES_LIMIT * 2])
  })

  test('a content change restores both snapshots; identical snapshots record nothing', () => {
    const doc = app.openDocument(makeDoc('a'))
    const before = app.snapshotDocument('a')
    app.recordContentChange('a', before, { key: 'history.crop' })
    expect(app.history.a?.undoStack ?? []).toHaveLength(0)

    const newData = new Uint8Array(20)
    app.updateDocument('a', { data: newData, pages: [page(1)], pageCount: 1, currentPage: 3 })
    app.recordContentChange('a', before, { key: 'history.crop' })
    expect(app.history.a.undoStack[0].bytes).toBe(30)
    app.undo()
    expect([doc.data.length, doc.pageCount, doc.isModified]).toEqual([10, 3, true])
    app.redo()
    expect([doc.data, doc.pageCount, doc.currentPage]).toEqual([newData, 1, 1])
  })
})

describe('pages', () => {
  test('rotating by -90 from 0 gives 270 and undo brings 0 back', () => {
    const doc = app.openDocument(makeDoc('a'))
    app.rotatePage('a', 2, -90)
    expect(doc.pages[1].rotation).toBe(270)
    expect(app.history.a.undoStack[0].description).toBe('Rotate page 2')
    app.undo()
    expect(doc.pages[1].rotation).toBe(0)
  })

  test("a turn of every page, over mixed sizes and earlier turns, is undone and redone to each page's own turn and size", () => {
    const doc = app.openDocument(makeDoc('a', { pages: 6 }))
    const sizes = [
      [612, 792],
      [842, 595],
      [300, 400],
      [595, 842],
      [1000, 200],
      [612, 792],
    ]
    sizes.forEach(([width, height], i) => Object.assign(doc.pages[i], { width, height }))
    app.rotatePages('a', [2, 4], 90)
    app.rotatePages('a', [3], 180)
    app.rotatePages('a', [5], -90)
    const shapes = () => doc.pages.map((p) => [p.rotation, p.width, p.height])
    const before = shapes()
    expect(before).toEqual([
      [0, 612, 792],
      [90, 595, 842],
      [180, 300, 400],
      [90, 842, 595],
      [270, 200, 1000],
      [0, 612, 792],
    ])
    const all = [1, 2, 3, 4, 5, 6]
    app.rotatePages('a', all, 90)
    const turned = before.map(([r, w, h]) => [(r + 90) % 360, h, w])
    expect(shapes()).toEqual(turned)
    expect(app.history.a.undoStack.at(-1).label).toEqual({ key: 'history.rotate', params: { count: 6 } })
    app.undo()
    expect(shapes()).toEqual(before)
    app.redo()
    expect(shapes()).toEqual(turned)
    // The records are the same pages, changed in place: what holds one (a mark's page, an earlier undo) still finds it.
    app.undo()
    app.undo()
    app.undo()
    app.undo()
    expect(shapes()).toEqual(sizes.map(([w, h]) => [0, w, h]))
  })

  test("every change in place of the pages' turns or sizes moves the count the whole column is laid out by", () => {
    const count = () => app.pageShapes.long ?? 0
    app.openDocument({ ...makeDoc('long', { pages: 3 }), pagesPending: true })
    const doc = app.activeDocument
    const steps = [
      [
        'the pages read behind the view',
        () =>
          app.completePages('long', doc.data, {
            shapes: [
              { width: 612, height: 792, rotation: 0 },
              { width: 842, height: 595, rotation: 0 },
            ],
            found: {},
          }),
      ],
      ['a turn', () => app.rotatePages('long', [1, 2], 90)],
      ['its undo', () => app.undo()],
      ['its redo', () => app.redo()],
    ]
    for (const [what, step] of steps) {
      const was = count()
      step()
      expect(count(), what).toBeGreaterThan(was)
    }
    expect(doc.pages.map((p) => [p.rotation, p.width, p.height])).toEqual([
      [90, 792, 612],
      [90, 595, 842],
      [0, 612, 792],
    ])
    // A turn that changes no page counts nothing.
    const was = count()
    app.rotatePages('long', [9], 90)
    expect(count()).toBe(was)
    app.closeDocument('long')
    expect(app.pageShapes.long).toBeUndefined()
  })

  test('a quarter turn swaps the size a page is shown at, a half turn does not; undo and redo bring each back', () => {
    const doc = app.openDocument(makeDoc('a'))
    doc.pages[2].width = 842
    doc.pages[2].height = 595
    const shapes = () => doc.pages.map((p) => [p.rotation, p.width, p.height])
    app.rotatePages('a', [1, 3], 90)
    app.rotatePage('a', 2, 180)
    app.rotatePage('a', 3, -90)
    const turned = [
      [90, 792, 612],
      [180, 612, 792],
      [0, 842, 595],
    ]
    expect(shapes()).toEqual(turned)
    app.undo()
    app.undo()
    expect(shapes()).toEqual([
      [90, 792, 612],
      [0, 612, 792],
      [90, 595, 842],
    ])
    app.undo()
    expect(shapes()).toEqual([
      [0, 612, 792],
      [0, 612, 792],
      [0, 842, 595],
    ])
    app.redo()
    app.redo()
    app.redo()
    expect(shapes()).toEqual(turned)
  })

  test.each([
    { indexes: [0, 2], target: 4, order: [2, 4, 1, 3, 5] },
    { indexes: [4], target: 0, order: [5, 1, 2, 3, 4] },
    { indexes: [1, 2], target: 5, order: [1, 4, 5, 2, 3] },
    { indexes: [0, 1, 2, 3, 4], target: 0, order: [1, 2, 3, 4, 5] },
    { indexes: [], target: 2, order: [1, 2, 3, 4, 5] },
  ])('moving $indexes of five pages to $target gives $order', ({ indexes, target, order }) => {
    const doc = app.openDocument(makeDoc('a', { pages: 5 }))
    doc.pages[0].annotations.push(note('on-first', 1))
    app.movePages('a', indexes, target)
    expect(doc.pages.map((p) => p.originalPageIndex + 1)).toEqual(order)
    expect(doc.pages.map((p) => p.pageNumber)).toEqual([1, 2, 3, 4, 5])
    const first = doc.pages.find((p) => p.originalPageIndex === 0)
    expect(first.annotations[0].pageNumber).toBe(first.pageNumber)
    if (app.history.a?.undoStack.length) {
      app.undo()
      expect(doc.pages.map((p) => p.originalPageIndex + 1)).toEqual([1, 2, 3, 4, 5])
    }
  })

  test('deleting a page renumbers and undo puts it back', () => {
    const doc = app.openDocument(makeDoc('a', { pages: 3 }))
    doc.currentPage = 3
    doc.pages[2].annotations.push(note('n', 3))
    app.deletePage('a', 2)
    expect([doc.pageCount, doc.currentPage, doc.pages[1].annotations[0].pageNumber]).toEqual([2, 2, 2])
    app.undo()
    expect(doc.pages.map((p) => p.originalPageIndex)).toEqual([0, 1, 2])
    expect(doc.pageCount).toBe(3)
  })

  test('deleting several pages is one step that undo and redo take whole', () => {
    const doc = app.openDocument(makeDoc('a', { pages: 5 }))
    doc.currentPage = 5
    doc.pages[4].annotations.push(note('n', 5))
    app.deletePages('a', [4, 2])
    expect(doc.pages.map((p) => p.originalPageIndex)).toEqual([0, 2, 4])
    expect([doc.pageCount, doc.currentPage, doc.pages[2].annotations[0].pageNumber]).toEqual([3, 3, 3])
    expect(app.history.a.undoStack).toHaveLength(1)
    app.undo()
    expect(doc.pages.map((p) => p.originalPageIndex)).toEqual([0, 1, 2, 3, 4])
    expect(doc.pages[4].annotations[0].pageNumber).toBe(5)
    app.redo()
    expect(doc.pages.map((p) => p.originalPageIndex)).toEqual([0, 2, 4])
    // Every page, or none that exists, deletes nothing.
    app.deletePages('a', [1, 2, 3])
    app.deletePages('a', [9])
    expect(doc.pageCount).toBe(3)
  })

  test('reorder moves one page and renumbers those between', () => {
    const doc = app.openDocument(makeDoc('a', { pages: 4 }))
    app.reorderPages('a', 0, 2)
    expect(doc.pages.map((p) => p.originalPageIndex)).toEqual([1, 2, 0, 3])
    app.undo()
    expect(doc.pages.map((p) => p.originalPageIndex)).toEqual([0, 1, 2, 3])
  })
})

describe('pages read behind the view', () => {
  // Every page stood in with page 1's shape (612 x 792, unturned) till read.
  const rest = {
    shapes: [
      { width: 612, height: 792, rotation: 0 },
      { width: 842, height: 595, rotation: 0 },
      { width: 792, height: 612, rotation: 90 },
      { width: 300, height: 400, rotation: 180 },
    ],
    found: { 3: [note('w3', 3, 'rectangle')] },
  }
  const pending = () => ({ ...makeDoc('long', { pages: 4 }), pagesPending: true })

  test('each page takes its own shape and written marks; a move made meanwhile stays, a turn or a deletion waits', () => {
    app.openDocument(pending())
    const doc = app.activeDocument
    app.addAnnotation('long', note('mine', 1, 'rectangle'))
    app.rotatePage('long', 2, 90)
    app.deletePage('long', 4)
    app.deletePages('long', [2, 3])
    app.reorderPages('long', 3, 0)
    expect(doc.pages.map((p) => [p.originalPageIndex, p.rotation])).toEqual([
      [3, 0],
      [0, 0],
      [1, 0],
      [2, 0],
    ])
    app.completePages('long', doc.data, rest)
    expect(doc.pagesPending).toBe(false)
    expect(doc.pages.map((p) => [p.originalPageIndex, p.width, p.height, p.rotation])).toEqual([
      [3, 300, 400, 180],
      [0, 612, 792, 0],
      [1, 842, 595, 0],
      [2, 792, 612, 90],
    ])
    expect(doc.pages.map((p) => p.annotations.map((a) => a.id))).toEqual([[], ['mine'], [], ['w3']])
    // A written mark of a page moved meanwhile is where its page now is: it can be moved, and undone back there.
    expect(doc.pages.map((p) => p.annotations.map((a) => a.pageNumber))).toEqual([[], [2], [], [4]])
    app.rotatePage('long', 2, 90)
    expect(doc.pages[1].rotation).toBe(90)
  })

  test("the page panel's delete keeps its selection while the pages are read", () => {
    app.openDocument(pending())
    const doc = app.activeDocument
    expect(deleteTargets(app, doc, [2, 3])).toBe(false)
    expect(deleteTargets(app, doc, [2])).toBe(false)
    expect(doc.pages).toHaveLength(4)
    app.completePages('long', doc.data, rest)
    expect(deleteTargets(app, doc, [2, 3])).toBe(true)
    expect(doc.pages.map((p) => p.originalPageIndex)).toEqual([0, 3])
  })

  test('pages read for bytes the document no longer holds, or not read at all, change nothing', () => {
    for (const [bytes, answer] of [
      [new Uint8Array(10), rest],
      [null, null],
    ]) {
      setActivePinia(createPinia())
      app = useAppStore()
      app.openDocument(pending())
      const doc = app.activeDocument
      app.completePages('long', bytes ?? doc.data, answer)
      expect(doc.pagesPending).toBe(false)
      expect(doc.pages.every((p) => p.width === 612 && p.rotation === 0 && !p.annotations.length)).toBe(true)
    }
  })
})

describe('shared holds and lists', () => {
  test('a change to an item held by another person is refused', () => {
    const doc = app.openDocument(makeDoc('a'))
    app.addAnnotation('a', note('n1'))
    app.heldBy = { a: { n1: 'Ana' } }
    app.updateAnnotation('a', { ...note('n1'), x: 50 })
    expect(doc.pages[0].annotations[0].x).toBe(0)
    expect(app.heldRefusal).toEqual({ name: 'Ana', tick: 1 })
    app.deleteAnnotation('a', 'n1')
    expect(doc.pages[0].annotations).toHaveLength(1)
    expect(app.heldRefusal.tick).toBe(2)
  })

  test('the recent-files limit cuts the list and ignores values out of range', () => {
    for (let i = 1; i <= 5; i++) app.addToRecentFiles('/f' + i, 'f' + i)
    app.setRecentFilesLimit(3)
    expect(app.recentFiles.map((f) => f.path)).toEqual(['/f5', '/f4', '/f3'])
    app.setRecentFilesLimit(51)
    expect(app.recentFilesLimit).toBe(3)
    setActivePinia(createPinia())
    const again = useAppStore()
    expect(again.recentFiles.map((f) => f.path)).toEqual(['/f5', '/f4', '/f3'])
    expect(again.recentFiles[0].openedAt).toBeInstanceOf(Date)
  })

  test('clippings keep the newest twenty; unreadable stored lists start empty', () => {
    for (let i = 0; i < 25; i++) app.addToClipboard({ type: 'text', text: 't' + i })
    expect(app.clipboardItems).toHaveLength(20)
    expect(app.clipboardItems[0].text).toBe('t24')
    localStorage.setItem('Brevane_signatures', '{broken')
    const errors = []
    const saved = console.error
    console.error = (...a) => errors.push(a[0])
    setActivePinia(createPinia())
    expect(useAppStore().signatures).toEqual([])
    console.error = saved
    expect(errors).toContain('Error loading signatures:')
  })
})

describe('what the office sends', () => {
  // None of it is an edit made here: no undo step, and the document stays unmodified.
  test.each([
    ['a mark replaces the one with its id, on its own page', (id) => app.putOfficeMark(id, note('n1', 2, 'ink')), [[], ['n1:ink'], ['n2']]],
    ['a mark goes from every page', (id) => app.removeOfficeMark(id, 'n2'), [['n1'], [], []]],
    ['a full state keeps only the marks named', (id) => app.keepOnlyMarks(id, new Set(['n2'])), [[], [], ['n2']]],
    ['new bytes and link', (id) => app.takeFromOffice(id, { data: new Uint8Array(3), shared: { docId: 'x', version: 2 } }), [['n1'], [], ['n2']]],
  ])('%s', (_, change, marks) => {
    app.openDocument(makeDoc('a'))
    app.addAnnotation('a', note('n1', 1))
    app.addAnnotation('a', note('n2', 3))
    app.clearHistory('a')
    app.updateDocument('a', { isModified: false })
    change('a')
    const d = app.documentById('a')
    expect(d.pages.map((p) => p.annotations.map((a) => (a.type === 'ink' ? `${a.id}:ink` : a.id)))).toEqual(marks)
    expect(d.isModified).toBe(false)
    expect(app.canUndo).toBe(false)
  })

  test('a field value reaches every field of its key and is kept for pages read later; ending forgets it', () => {
    const doc = makeDoc('a', { pages: 2 })
    doc.pages[0].formFields = [{ id: 'f1', name: 'city', type: 'text', value: '' }]
    doc.pages[1].formFields = [{ id: 'f2', name: 'city', type: 'text', value: '' }]
    app.openDocument({ ...doc, shared: { docId: 'lib', version: 1 } })
    app.updateDocument('a', { isModified: false })
    const tick = app.formRemoteTick
    app.putOfficeFieldValue('a', 'city', 'Oslo')
    app.officeFieldsChanged()
    expect(app.documentById('a').pages.flatMap((p) => p.formFields.map((f) => f.value))).toEqual(['Oslo', 'Oslo'])
    expect(app.formLive.a).toEqual({ city: 'Oslo' })
    expect(app.formRemoteTick).toBe(tick + 1)
    app.officeState('a', { heldBy: { n1: 'Bob' }, checkedOutBy: 'Ann' })
    app.setLiveMarkup('a', true)
    expect([app.heldByOther('a', 'n1'), app.checkedOutBy.a, app.liveMarkup.a]).toEqual(['Bob', 'Ann', true])
    app.endOfficeState('a', false)
    expect([app.heldBy.a, app.checkedOutBy.a, app.liveMarkup.a, app.formLive.a]).toEqual([undefined, undefined, undefined, { city: 'Oslo' }])
    app.endOfficeState('a', true)
    expect(app.formLive.a).toBeUndefined()
    expect(app.documentById('a').isModified).toBe(false)
  })
})

describe('revisions', () => {
  test('a save ends the modified state only for the version it wrote; the flag stays reactive', async () => {
    const { computed } = await import('vue')
    const d = app.openDocument(makeDoc('a', { path: '/x/a.pdf' }))
    const title = computed(() => (app.documentById('a').isModified ? '• a.pdf' : 'a.pdf'))
    app.addAnnotation('a', note('n1'))
    expect(title.value).toBe('• a.pdf')
    const wrote = d.revision
    // A second mark while the first version is written.
    app.addAnnotation('a', note('n2'))
    app.documentSaved('a', wrote, { name: 'a.pdf' })
    expect(title.value).toBe('• a.pdf')
    app.documentSaved('a', d.revision)
    expect(title.value).toBe('a.pdf')
    // What recovery and copies see is the plain record.
    expect(Object.keys({ ...d })).not.toContain('revision')
    expect(JSON.parse(JSON.stringify({ isModified: d.isModified }))).toEqual({ isModified: false })
  })
})
