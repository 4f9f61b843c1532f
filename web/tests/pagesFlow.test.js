// The page-organisation flows with scripted dialogs: the open document changes
// only when the new bytes loaded, and split parts go through the batch writer.
import { describe, expect, test, vi } from 'vitest'
import { PDFDocument } from 'pdf-lib'
import { createAppI18n, t } from '../src/i18n/index.js'
import { createPagesFlow } from '../src/flows/pages.js'

createAppI18n({ locale: 'en' })

async function pdfOf(count) {
  const d = await PDFDocument.create()
  for (let i = 0; i < count; i++) d.addPage([100 + i, 100])
  return d.save()
}
const pagesOf = (n) =>
  Array.from({ length: n }, (_, i) => ({ pageNumber: i + 1, originalPageIndex: i, rotation: 0, annotations: [{ id: `m${i + 1}`, pageNumber: i + 1 }] }))

async function setup(answers, { native = null, firstPage, drawAhead, parsed } = {}) {
  const doc = { id: 'd', name: 'report.pdf', path: '/tmp/report.pdf', data: await pdfOf(3), pageCount: 3, currentPage: 3, pages: pagesOf(3), outline: [] }
  const shown = []
  const store = {
    activeDocument: doc,
    defaultZoom: 1,
    snapshotDocument: vi.fn(() => 'before'),
    recordContentChange: vi.fn(),
    updateDocument: vi.fn((id, changes) => Object.assign(doc, changes)),
    openDocument: vi.fn((record) => record),
    setActiveDocument: vi.fn(),
    closeDocument: vi.fn(),
  }
  const pdf = {
    firstPage,
    drawAhead,
    parsed,
    write: async (d) => ({ bytes: d.data }),
    load: async (bytes, name, path) => {
      const loaded = await PDFDocument.load(bytes)
      const n = loaded.getPageCount()
      return {
        id: `loaded-${name}`,
        name,
        path,
        data: bytes,
        pageCount: n,
        outline: [],
        pages: Array.from({ length: n }, (_, i) => ({ pageNumber: i + 1, originalPageIndex: i, annotations: [] })),
      }
    },
  }
  const dialogs = { open: vi.fn(async (name, props) => answers[name](props)) }
  const writes = []
  const invoke = vi.fn(async (name, args) =>
    native && name === 'merge_pdf_documents'
      ? native(args)
      : (writes.push([name, args.folder, args.filename, args.data.length > 0]), `${args.folder}/${args.filename.replace('.pdf', ' (2).pdf')}`),
  )
  const files = { chooseFolder: async () => '/out', getFileName: (p) => p.split('/').pop(), checkDocumentConverter: async () => false }
  const messages = { showError: vi.fn(async (text) => shown.push(text)), showInfo: vi.fn() }
  const flow = createPagesFlow({ store, dialogs, files, pdf, messages, t, invoke })
  return { flow, doc, store, shown, writes }
}

describe('adding pages', () => {
  test('two pages before page 2: marks move with their pages, the current page follows, one undo step', async () => {
    const { flow, doc, store } = await setup({
      addPages: async (props) => ({ bytes: await props.addFiles([{ name: 'x.pdf', data: await pdfOf(2), type: 'pdf' }], 1), index: 1, count: 0 }),
    })
    doc.outline = [
      { id: 'a', title: 'One', pageNumber: 1, children: [{ id: 'b', title: 'Two', pageNumber: 2, children: [] }] },
      { id: 'c', title: 'Three', pageNumber: 3, children: [] },
    ]
    await flow.addPages()
    // The bookmarks move past the new pages with their own.
    expect(doc.outline.map((n) => [n.id, n.pageNumber, n.children.map((c) => [c.id, c.pageNumber])])).toEqual([
      ['a', 1, [['b', 4]]],
      ['c', 5, []],
    ])
    expect(doc.pageCount).toBe(5)
    expect(doc.currentPage).toBe(5)
    expect(doc.pages.map((p) => p.annotations.map((a) => `${a.id}@${a.pageNumber}`))).toEqual([['m1@1'], [], [], ['m2@4'], ['m3@5']])
    expect(store.recordContentChange).toHaveBeenCalledWith('d', 'before', 'history.addPages')
  })

  test('bytes that do not load leave the document as it was', async () => {
    const { flow, doc, store, shown } = await setup({ addPages: async () => ({ bytes: new Uint8Array([1, 2, 3]), index: 0, count: 1 }) })
    const before = { data: doc.data, pages: doc.pages }
    await flow.addPages()
    expect([doc.data, doc.pages]).toEqual([before.data, before.pages])
    expect(store.updateDocument).not.toHaveBeenCalled()
    expect(shown[0]).toMatch(/^Error adding pages:/)
  })
})

test('split parts are written through the batch writer into the chosen folder and opened under the names written', async () => {
  let parts
  const { flow, store, writes } = await setup({
    split: async (props) => ({
      parts: (parts = await props.run([
        { name: 'report_1-2.pdf', range: { start: 1, end: 2 } },
        { name: 'report_extracted.pdf', pages: [3, 1] },
      ])),
    }),
  })
  await flow.split()
  expect(writes).toEqual([
    ['write_batch_output', '/out', 'report_1-2.pdf', true],
    ['write_batch_output', '/out', 'report_extracted.pdf', true],
  ])
  expect(parts.map((p) => p.name)).toEqual(['report_1-2 (2).pdf', 'report_extracted (2).pdf'])
  expect(store.openDocument.mock.calls.map(([r]) => [r.name, r.pageCount])).toEqual([
    ['report_1-2 (2).pdf', 2],
    ['report_extracted (2).pdf', 2],
  ])
})

test('a merged document pdf.js cannot read once its view is built closes again, with the merge error, and gives the active document back', async () => {
  let fail
  const reading = new Promise((_, reject) => (fail = reject))
  const { flow, store, shown } = await setup(
    { merge: async (props) => ({ bytes: await props.merge([{ name: 'a.pdf', data: await pdfOf(2), type: 'pdf' }]), name: 'Merged Document.pdf' }) },
    { parsed: (id) => (id === 'loaded-Merged Document.pdf' ? reading : null) },
  )
  await flow.merge()
  expect(store.openDocument).toHaveBeenCalledTimes(1)
  expect(store.closeDocument).not.toHaveBeenCalled()
  fail(new Error('Invalid PDF structure'))
  await vi.waitFor(() => expect(store.closeDocument).toHaveBeenCalledWith('loaded-Merged Document.pdf'))
  expect(store.setActiveDocument).toHaveBeenLastCalledWith('d')
  expect(shown).toEqual([t('merge.mergeFailed', { message: 'Invalid PDF structure' })])
})

test('a merge that fails or is cancelled gives the active document back', async () => {
  const { flow, store } = await setup({ merge: async () => null })
  await flow.merge()
  expect(store.setActiveDocument.mock.calls).toEqual([[null], ['d']])
})

describe('the merged page 1 drawn ahead', () => {
  const picturesMade = () => {
    const made = []
    const firstPage = vi.fn((bytes) => {
      const picture = { bytes, handTo: vi.fn(), end: vi.fn() }
      made.push(picture)
      return picture
    })
    return { made, firstPage }
  }
  const files = async () => [
    { name: 'a.pdf', data: await pdfOf(2), type: 'pdf' },
    { name: 'b.pdf', data: await pdfOf(1), type: 'pdf' },
  ]

  test('is begun on the merged bytes and handed to the new document before its view is built', async () => {
    const { made, firstPage } = picturesMade()
    // The native side refuses: the page merges, and the picture is of what it made.
    const { flow, store } = await setup(
      { merge: async (props) => ({ bytes: await props.merge(await files()), name: 'Merged Document.pdf' }) },
      {
        firstPage,
        native: async () => {
          throw new Error('refused')
        },
      },
    )
    await flow.merge()
    expect(made).toHaveLength(1)
    const [record] = store.openDocument.mock.calls.at(-1)
    expect(record.pageCount).toBe(3)
    expect(made[0].bytes).toBe(record.data)
    expect(made[0].handTo).toHaveBeenCalledWith(record.id)
    expect(made[0].handTo.mock.invocationCallOrder[0]).toBeLessThan(store.openDocument.mock.invocationCallOrder.at(-1))
  })

  test('a merge given up lets its picture go, and a run the dialog stopped waiting for draws none', async () => {
    const { made, firstPage } = picturesMade()
    let late = null
    const { flow, store } = await setup(
      {
        merge: async (props) => {
          await props.merge(await files())
          // The person closed the dialog while a second run was still going.
          late = props.merge(await files())
          return null
        },
      },
      { firstPage, native: async ({ documents }) => ({ data: documents[0], written: [], pages: null }) },
    )
    await flow.merge()
    await late
    expect(made).toHaveLength(1)
    expect(made[0].end).toHaveBeenCalled()
    expect(made[0].handTo).not.toHaveBeenCalled()
    expect(store.openDocument).not.toHaveBeenCalled()
  })
})

describe('the first file listed drawn ahead', () => {
  // drawAhead's handles in the order they were made, each with its source.
  const drawings = () => {
    const made = []
    const drawAhead = vi.fn((source) => {
      const d = { source, picture: Promise.resolve(null), end: vi.fn() }
      made.push(d)
      return d
    })
    return { made, drawAhead }
  }
  const listed = async () => ({
    a: { name: 'a.pdf', data: await pdfOf(2), type: 'pdf' },
    b: { name: 'b.pdf', data: await pdfOf(1), type: 'pdf' },
    picture: { name: 'c.png', data: new Uint8Array([137, 80]), type: 'image' },
  })

  test.each([
    ['b moved before a: a drawn first, then b, whose picture page 1 takes', ['a', 'b'], ['b', 'a'], ['a', 'b'], 'b'],
    ['the same file first again: drawn once', ['a', 'a'], ['a', 'b'], ['a'], 'a'],
    ['a picture first, then the dialog closed: nothing drawn ahead', ['picture'], null, [], null],
    ['a drawn file, then the dialog closed: its picture let go', ['a'], null, ['a'], null],
  ])('%s', async (_, firsts, order, drawn, taken) => {
    const files = await listed()
    const { made, drawAhead } = drawings()
    const handed = []
    const firstPage = vi.fn((bytes, ahead) => {
      handed.push(ahead)
      return { handTo: vi.fn(), end: vi.fn() }
    })
    const { flow } = await setup(
      {
        merge: async (props) => {
          for (const f of firsts) props.prepare(files[f])
          return order && { bytes: await props.merge(order.map((f) => files[f])), name: 'Merged Document.pdf' }
        },
      },
      { firstPage, drawAhead, native: async ({ documents }) => ({ data: documents[0], written: [], pages: null }) },
    )
    await flow.merge()
    expect(made.map((d) => d.source)).toEqual(drawn.map((f) => files[f].data))
    expect(handed).toEqual(order ? [taken ? made.at(-1) : null] : [])
    // Only the pictures of files no longer first are let go; the one handed over is the view's.
    expect(made.map((d) => d.end.mock.calls.length > 0)).toEqual(made.map((d) => d !== handed[0]))
  })
})

test('the merge dialog tells the first file listed each time it changes', async () => {
  const { createApp, h, nextTick } = await import('vue')
  const MergeModal = (await import('../src/dialogs/pages/MergeModal.vue')).default
  const a = { name: 'a.pdf', path: '/tmp/a.pdf', data: new Uint8Array([1]), fileType: 'pdf' }
  const b = { name: 'b.png', path: '/tmp/b.png', data: new Uint8Array([2]), fileType: 'image' }
  const prepare = vi.fn()
  const host = document.createElement('div')
  document.body.append(host)
  const view = createApp({ render: () => h(MergeModal, { isOpen: true, pick: async () => [a, b], prepare, merge: async () => new Uint8Array() }) }).use(
    createAppI18n({ locale: 'en' }),
  )
  view.mount(host)
  const settle = async () => {
    for (let i = 0; i < 5; i++) await nextTick()
    await new Promise((r) => setTimeout(r, 0))
  }
  const press = async (css) => {
    host.ownerDocument.querySelector(css).click()
    await settle()
  }
  await press('.merge-add')
  await press('.file-row .file-down')
  await press('.file-row .file-remove')
  await press('.file-row .file-remove')
  expect(prepare.mock.calls.map(([item]) => item && [item.name, item.type, item.data])).toEqual([
    ['a.pdf', 'pdf', a.data],
    ['b.png', 'image', b.data],
    ['a.pdf', 'pdf', a.data],
    null,
  ])
  view.unmount()
  host.remove()
})

describe('cancelling a conversion that is still running', () => {
  test.each([
    [
      'Add Pages',
      () => import('../src/dialogs/pages/AddPagesModal.vue'),
      { addBlank: async () => new Uint8Array(), checkConverter: async () => true },
      'addFiles',
      '.add-pages-run',
    ],
    ['Merge', () => import('../src/dialogs/pages/MergeModal.vue'), {}, 'merge', '.merge-run'],
  ])('%s: Cancel while the files convert stops the converter; Cancel when idle does not', async (_, load, extra, runProp, runButton) => {
    const { createApp, h, nextTick } = await import('vue')
    const Component = (await load()).default
    const cancelWork = vi.fn()
    const closed = vi.fn()
    const pick = async () => [{ name: 'letter.odt', path: '/tmp/letter.odt', data: new Uint8Array([1]), fileType: 'document' }]
    const host = document.createElement('div')
    document.body.append(host)
    const props = { isOpen: true, pick, cancelWork, onClose: closed, [runProp]: () => new Promise(() => {}), ...extra }
    const view = createApp({ render: () => h(Component, props) }).use(createAppI18n({ locale: 'en' }))
    view.mount(host)
    const settle = async () => {
      for (let i = 0; i < 5; i++) await nextTick()
      await new Promise((r) => setTimeout(r, 0))
    }
    const cancel = () => [...host.ownerDocument.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Cancel')
    cancel().click()
    expect(cancelWork).not.toHaveBeenCalled()
    host.ownerDocument.querySelector('.add-pages-choose, .merge-choose, .merge-add')?.click()
    await settle()
    host.ownerDocument.querySelector(runButton).click()
    await settle()
    cancel().click()
    expect(cancelWork).toHaveBeenCalledTimes(1)
    expect(closed).toHaveBeenCalledTimes(2)
    view.unmount()
    host.remove()
  })
})

describe('Add Pages and the office converter', () => {
  // The back end answers {available, converter}: only available true lets an office file in.
  test.each([
    ['nothing chosen', [], { available: true, converter: 'libreoffice' }, false, true],
    ['a .pptx with no office suite', ['deck.pptx'], { available: false, converter: null }, true, true],
    ['a .pptx with an office suite', ['deck.pptx'], { available: true, converter: 'libreoffice' }, false, false],
    ['a .docx with no office suite (the built-in converter reads it)', ['letter.docx'], { available: false, converter: null }, false, false],
    ['a .pptx when the check fails', ['deck.pptx'], new Error('gone'), true, true],
  ])('%s', async (_, names, answer, warned, disabled) => {
    const { createApp, h, nextTick } = await import('vue')
    const Component = (await import('../src/dialogs/pages/AddPagesModal.vue')).default
    const pick = async () => names.map((name) => ({ name, path: `/tmp/${name}`, data: new Uint8Array([1]), fileType: 'document' }))
    const checkConverter = async () => {
      if (answer instanceof Error) throw answer
      return answer
    }
    const host = document.createElement('div')
    document.body.append(host)
    const props = { isOpen: true, pick, checkConverter, addFiles: async () => new Uint8Array(), addBlank: async () => new Uint8Array(), pageCount: 2 }
    const view = createApp({ render: () => h(Component, props) }).use(createAppI18n({ locale: 'en' }))
    view.mount(host)
    const doc = host.ownerDocument
    if (names.length) doc.querySelector('.add-pages-choose').click()
    for (let i = 0; i < 5; i++) await nextTick()
    await new Promise((r) => setTimeout(r, 0))
    expect(!!doc.querySelector('.dialog-warning')).toBe(warned)
    expect(doc.querySelector('.add-pages-run').disabled).toBe(disabled)
    view.unmount()
    host.remove()
  })
})
