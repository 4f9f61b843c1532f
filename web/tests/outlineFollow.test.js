// Bookmarks through page operations: the store's moves and deletions with
// undo and redo, inserting pages, and merging files, each read back from the
// written file where there is one.
import { beforeEach, describe, expect, test } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { PDFDocument, PDFName, PDFNull, PDFString, StandardFonts } from 'pdf-lib'
import { useAppStore } from '../src/stores/app.js'
import { followPages, mapInsert } from '../src/services/outlineFollow.js'
import { mergeFiles, addPagesToDocument } from '../src/services/pdf/pageAssembly.js'
import { readOutlineObjects, writeOutline } from '../src/services/pdf/outline.js'
import { savePDF } from '../src/services/pdf/savePdf.js'
import { loadPDFDocument } from '../src/services/pdf/pdfService.js'
import { fixtureFolder, usePdfWorker } from './pdfFixtures.js'

usePdfWorker()
const { checked } = fixtureFolder('brevane-outline-')

// Six pages; a bookmark per page, page 2's with two children (pages 3 and 4),
// and one bookmark without a destination.
const tree = () => [
  { id: 'a', title: 'A', pageNumber: 1, children: [], expanded: true },
  {
    id: 'b',
    title: 'B',
    pageNumber: 2,
    expanded: false,
    children: [
      { id: 'c', title: 'C', pageNumber: 3, children: [] },
      { id: 'd', title: 'D', pageNumber: 4, children: [] },
    ],
  },
  { id: 'e', title: 'E', pageNumber: 5, children: [] },
  { id: 'f', title: 'F', pageNumber: 6, children: [] },
  { id: 'n', title: 'No destination', pageNumber: null, children: [] },
]
// title -> page, depth first; null for none.
const where = (nodes) => Object.fromEntries(nodes.flatMap((n) => [[n.title, n.pageNumber], ...Object.entries(where(n.children ?? []))]))

const page = (n) => ({ pageNumber: n, originalPageIndex: n - 1, rotation: 0, annotations: [], formFields: [] })
let app
let doc
beforeEach(() => {
  setActivePinia(createPinia())
  app = useAppStore()
  app.openDocument({
    id: 'x',
    name: 'x.pdf',
    path: null,
    data: new Uint8Array(1),
    pageCount: 6,
    currentPage: 1,
    pages: [1, 2, 3, 4, 5, 6].map(page),
    outline: tree(),
  })
  doc = app.documentById('x')
})

const same = { A: 1, B: 2, C: 3, D: 4, E: 5, F: 6, 'No destination': null }
describe('the store moves bookmarks with their pages', () => {
  const cases = [
    { what: 'page 3 dragged to the front', run: () => app.reorderPages('x', 2, 0), want: { A: 2, B: 3, C: 1, D: 4, E: 5, F: 6 } },
    { what: 'page 1 dragged to the end', run: () => app.reorderPages('x', 0, 5), want: { A: 6, B: 1, C: 2, D: 3, E: 4, F: 5 } },
    { what: 'pages 2 and 5 moved as a block before page 1', run: () => app.movePages('x', [1, 4], 0), want: { A: 3, B: 1, C: 4, D: 5, E: 2, F: 6 } },
    { what: 'a block moved to the end', run: () => app.movePages('x', [0, 1], 6), want: { A: 5, B: 6, C: 1, D: 2, E: 3, F: 4 } },
    {
      what: 'a middle page deleted: its bookmark points at the next kept page',
      run: () => app.deletePage('x', 3),
      want: { A: 1, B: 2, C: 3, D: 3, E: 4, F: 5 },
    },
    {
      what: 'the last page deleted: its bookmark points at the new last page',
      run: () => app.deletePage('x', 6),
      want: { A: 1, B: 2, C: 3, D: 4, E: 5, F: 5 },
    },
    {
      what: 'pages 4 to 6 deleted at once: none follows, so the last page',
      run: () => app.deletePages('x', [4, 5, 6]),
      want: { A: 1, B: 2, C: 3, D: 3, E: 3, F: 3 },
    },
    {
      what: 'pages 1 and 2 deleted: their bookmarks and the parent go to the new first page',
      run: () => app.deletePages('x', [1, 2]),
      want: { A: 1, B: 1, C: 1, D: 2, E: 3, F: 4 },
    },
  ]
  for (const { what, run, want } of cases) {
    test(what, () => {
      run()
      expect(where(doc.outline)).toEqual({ ...want, 'No destination': null })
      // Ids, folding and nesting stay.
      expect(doc.outline[1]).toMatchObject({ id: 'b', expanded: false })
      expect(doc.outline[1].children.map((c) => c.id)).toEqual(['c', 'd'])
      app.undo()
      expect(where(doc.outline)).toEqual(same)
      app.redo()
      expect(where(doc.outline)).toEqual({ ...want, 'No destination': null })
    })
  }

  test('a drop where the page was changes neither pages nor bookmarks', () => {
    const before = doc.outline
    app.reorderPages('x', 2, 2)
    expect(doc.outline).toBe(before)
    expect(app.canUndo).toBe(false)
  })
})

describe('inserting pages', () => {
  const cases = [
    { what: 'two pages before page 2', at: 1, added: 2, want: { A: 1, B: 4, C: 5, D: 6, E: 7, F: 8 } },
    { what: 'one page at the front', at: 0, added: 1, want: { A: 2, B: 3, C: 4, D: 5, E: 6, F: 7 } },
    { what: 'at the end nothing moves', at: 6, added: 3, want: { A: 1, B: 2, C: 3, D: 4, E: 5, F: 6 } },
    { what: 'past the end counts as the end', at: 99, added: 1, want: { A: 1, B: 2, C: 3, D: 4, E: 5, F: 6 } },
  ]
  for (const { what, at, added, want } of cases) {
    test(what, () => {
      expect(where(followPages(tree(), mapInsert(6, at, added)))).toEqual({ ...want, 'No destination': null })
    })
  }

  test('the written file after an insert has each bookmark on its page', async () => {
    const bytes = await savePDF(await headed(['One', 'Two', 'Three']), [1, 2, 3].map(page), {}, [
      { title: 'One', pageNumber: 1, children: [] },
      { title: 'Three', pageNumber: 3, children: [{ title: 'Two inside', pageNumber: 2, children: [] }] },
    ])
    const inserted = await addPagesToDocument(bytes, [{ name: 'x.pdf', data: await headed(['New A', 'New B']), type: 'pdf' }], 1)
    const back = await loadPDFDocument(checked(inserted) && inserted, 'i.pdf')
    expect(where(back.outline)).toEqual({ One: 1, Three: 5, 'Two inside': 4 })
  })
})

// Pages with a heading each, one shared font; an outline when given.
async function headed(titles, outline) {
  const d = await PDFDocument.create()
  const font = await d.embedFont(StandardFonts.Helvetica)
  for (const title of titles) d.addPage([300, 300]).drawText(title, { x: 20, y: 250, size: 18, font })
  if (outline) writeOutline(d, outline)
  return d.save()
}

describe('merging files', () => {
  test("each file's bookmarks go under one named by its file, pointing into its merged pages", async () => {
    const first = await headed(['a1', 'a2'], [{ title: 'Intro', pageNumber: 2, children: [{ title: 'Nowhere', pageNumber: null, children: [] }] }])
    const plain = await headed(['p1'])
    const second = await headed(
      ['b1', 'b2', 'b3'],
      [
        { title: 'Start', pageNumber: 1, children: [] },
        { title: 'Deep', pageNumber: 2, children: [{ title: 'Deeper', pageNumber: 3, children: [] }] },
      ],
    )
    const merged = await mergeFiles([
      { name: 'first.pdf', data: first, type: 'pdf' },
      { name: 'plain.pdf', data: plain, type: 'pdf' },
      { name: 'second.pdf', data: second, type: 'pdf' },
    ])
    checked(merged)
    const shape = (nodes) => nodes.map((n) => [n.title, n.pageNumber, shape(n.children)])
    expect(shape(readOutlineObjects(await PDFDocument.load(merged)))).toEqual([
      ['first.pdf', 1, [['Intro', 2, [['Nowhere', null, []]]]]],
      ['plain.pdf', 3, []],
      [
        'second.pdf',
        4,
        [
          ['Start', 4, []],
          ['Deep', 5, [['Deeper', 6, []]]],
        ],
      ],
    ])
    // The program's own reader sees the same tree.
    const back = await loadPDFDocument(merged, 'm.pdf')
    expect(where(back.outline)).toMatchObject({ 'first.pdf': 1, Nowhere: null, 'second.pdf': 4, Deeper: 6 })
  })

  test('files without bookmarks make no outline; one file keeps its own as it is', async () => {
    const none = await mergeFiles([
      { name: 'a.pdf', data: await headed(['x']), type: 'pdf' },
      { name: 'b.pdf', data: await headed(['y']), type: 'pdf' },
    ])
    expect(readOutlineObjects(await PDFDocument.load(none))).toEqual([])
    const one = await mergeFiles([{ name: 'a.pdf', data: await headed(['x', 'y'], [{ title: 'Y', pageNumber: 2, children: [] }]), type: 'pdf' }])
    expect(readOutlineObjects(await PDFDocument.load(one)).map((n) => [n.title, n.pageNumber])).toEqual([['Y', 2]])
  })
})

describe('saving after page operations', () => {
  test('a bookmark without a destination is written without one and read back so', async () => {
    const bytes = await savePDF(
      await headed(['One', 'Two']),
      [2, 1].map((n, i) => ({ ...page(n), pageNumber: i + 1 })),
      {},
      [{ title: 'Heading', pageNumber: null, children: [{ title: 'Two', pageNumber: 1, children: [] }] }],
    )
    checked(bytes)
    const back = await loadPDFDocument(bytes, 'n.pdf')
    expect(where(back.outline)).toEqual({ Heading: null, Two: 1 })
  })
})

describe('the point a bookmark leads to', () => {
  // Two pages; one bookmark per destination, each to page 2.
  async function withDests(dests) {
    const d = await PDFDocument.create()
    d.addPage([300, 400])
    const page = d.addPage([300, 400])
    const ctx = d.context
    const root = ctx.nextRef()
    const refs = dests.map(() => ctx.nextRef())
    dests.forEach(([title, dest], i) => {
      const item = { Title: PDFString.of(title), Parent: root, Dest: [page.ref, ...dest] }
      if (i > 0) item.Prev = refs[i - 1]
      if (i < refs.length - 1) item.Next = refs[i + 1]
      ctx.assign(refs[i], ctx.obj(item))
    })
    ctx.assign(root, ctx.obj({ Type: 'Outlines', First: refs[0], Last: refs[refs.length - 1], Count: refs.length }))
    d.catalog.set(PDFName.of('Outlines'), root)
    return d.save()
  }
  const points = (outline) => outline.map((n) => [n.title, n.pageNumber, n.left ?? null, n.top ?? null])

  test('is read from XYZ, FitH, FitBH and FitR destinations and kept when the outline is written again', async () => {
    const bytes = await withDests([
      ['xyz', [PDFName.of('XYZ'), 36, 154, PDFNull]],
      ['xyz top only', [PDFName.of('XYZ'), PDFNull, 90, 0]],
      ['fith', [PDFName.of('FitH'), 300]],
      ['fitbh', [PDFName.of('FitBH'), 250]],
      ['fitr', [PDFName.of('FitR'), 10, 20, 110, 220]],
      ['fit', [PDFName.of('Fit')]],
      ['xyz nothing', [PDFName.of('XYZ'), PDFNull, PDFNull, PDFNull]],
    ])
    const want = [
      ['xyz', 2, 36, 154],
      ['xyz top only', 2, null, 90],
      ['fith', 2, null, 300],
      ['fitbh', 2, null, 250],
      ['fitr', 2, 10, 220],
      ['fit', 2, null, null],
      ['xyz nothing', 2, null, null],
    ]
    const loaded = await loadPDFDocument(bytes, 'dests.pdf')
    expect(points(loaded.outline)).toEqual(want)
    // Renamed and written again: every point stays.
    const doc = await PDFDocument.load(bytes)
    writeOutline(
      doc,
      loaded.outline.map((n) => ({ ...n, title: `${n.title}!` })),
    )
    const again = await loadPDFDocument(await doc.save(), 'dests.pdf')
    expect(points(again.outline)).toEqual(want.map(([t, ...rest]) => [`${t}!`, ...rest]))
  })
})
