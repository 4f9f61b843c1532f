// The repair flow over qpdf itself: which bytes go in, where the marks go, and
// what the person is told.
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { describe, expect, test, vi } from 'vitest'
import { PDFDocument } from 'pdf-lib'
import { createAppI18n, t } from '../src/i18n/index.js'
import { createRepairFlow } from '../src/flows/repair.js'
import { fixtureFolder } from './pdfFixtures.js'

createAppI18n({ locale: 'en' })
const folder = fixtureFolder('brevane-repair-')

async function pages(n) {
  const d = await PDFDocument.create()
  for (let i = 0; i < n; i++) d.addPage([200 + i, 200])
  return d.save()
}
// qpdf rebuilds the file, keeping the first `keep` pages when asked to lose some.
function qpdfRepair(bytes, keep) {
  const input = path.join(folder.dir, `in-${Math.random()}.pdf`)
  const output = path.join(folder.dir, `out-${Math.random()}.pdf`)
  fs.writeFileSync(input, bytes)
  execFileSync('qpdf', keep ? ['--empty', '--pages', input, `1-${keep}`, '--', output] : [input, output])
  return [...fs.readFileSync(output)]
}
const mark = (id, pageNumber) => ({ id, type: 'rectangle', pageNumber, x: 1, y: 1, width: 5, height: 5 })

function setup({ write, qpdf = true, yes = true, keep } = {}) {
  const said = []
  const sent = []
  const doc = {
    id: 'd',
    name: 'a.pdf',
    path: '/a.pdf',
    currentPage: 3,
    pageCount: 3,
    data: null,
    // Shown in another order than the file's: the second page was moved to the front.
    pages: [
      { pageNumber: 1, originalPageIndex: 1, annotations: [mark('b', 1)] },
      { pageNumber: 2, originalPageIndex: 0, annotations: [mark('a', 2)] },
      { pageNumber: 3, originalPageIndex: 2, annotations: [] },
    ],
  }
  const store = {
    activeDocument: doc,
    snapshotDocument: vi.fn(() => 'before'),
    updateDocument: vi.fn((id, changes) => Object.assign(doc, changes)),
    recordContentChange: vi.fn(),
  }
  const ctx = {
    store,
    t,
    invoke: vi.fn(async (name, args) => {
      if (name === 'is_qpdf_available') return qpdf
      sent.push(args.data)
      return qpdfRepair(Uint8Array.from(args.data), keep)
    }),
    messages: {
      ask: vi.fn(async () => yes),
      showInfo: vi.fn(async (text) => said.push(['info', text])),
      showError: vi.fn(async (text) => said.push(['error', text])),
    },
    pdf: {
      write: write ?? (async () => ({ bytes: doc.written })),
      load: async (bytes) => {
        const loaded = await PDFDocument.load(bytes)
        return {
          data: bytes,
          pageCount: loaded.getPageCount(),
          outline: [],
          pages: loaded.getPages().map((_, i) => ({ pageNumber: i + 1, originalPageIndex: i, annotations: [] })),
        }
      },
    },
  }
  return { ctx, doc, store, said, sent, flow: createRepairFlow(ctx) }
}

describe('repairing the open document', () => {
  test.each([
    ['the written bytes, marks by shown position', {}, 'written', ['b', 'a', null]],
    // The file's own bytes hold the pages in file order, so the marks follow that order.
    ['the file itself when writing fails, marks by file order', { write: async () => Promise.reject(new Error('bad mark')) }, 'own', ['a', 'b', null]],
  ])('repairs %s', async (_, options, source, marks) => {
    const s = setup(options)
    s.doc.data = await pages(3)
    s.doc.written = await pages(3)
    const expected = source === 'own' ? s.doc.data : s.doc.written
    expect(await s.flow.repair()).toBe(true)
    expect(s.sent[0]).toEqual(expected)
    expect(s.doc.pages.map((p) => p.annotations[0]?.id ?? null)).toEqual(marks)
    expect(s.doc.pages.flatMap((p) => p.annotations.map((a) => a.pageNumber))).toEqual(s.doc.pages.flatMap((p) => p.annotations.map(() => p.pageNumber)))
    expect(s.doc.isModified).toBe(true)
    expect(s.store.recordContentChange).toHaveBeenCalledWith('d', 'before', 'history.repair')
    expect(s.said).toEqual([['info', 'The document was repaired; it has 3 pages.']])
  })

  test('fewer pages back says how many of how many, and the current page stays inside', async () => {
    const s = setup({ keep: 2 })
    s.doc.data = s.doc.written = await pages(3)
    expect(await s.flow.repair()).toBe(true)
    expect([s.doc.pageCount, s.doc.currentPage]).toEqual([2, 2])
    expect(s.said).toEqual([['info', 'The document was repaired, but only 2 of 3 pages could be kept.']])
  })

  test('a one-page result reads "1 page"', async () => {
    const s = setup()
    s.doc.data = s.doc.written = await pages(1)
    s.doc.pageCount = 1
    expect(await s.flow.repair()).toBe(true)
    expect(s.said).toEqual([['info', 'The document was repaired; it has 1 page.']])
  })

  test.each([
    ['without qpdf', { qpdf: false }, [['error', 'Repair needs qpdf, which is not installed.']]],
    ['when the question is cancelled', { yes: false }, []],
  ])('nothing changes %s', async (_, options, said) => {
    const s = setup(options)
    s.doc.data = s.doc.written = await pages(3)
    expect(await s.flow.repair()).toBe(false)
    expect(s.store.updateDocument).not.toHaveBeenCalled()
    expect(s.sent).toEqual([])
    expect(s.said).toEqual(said)
  })

  test('a failing repair says why and keeps the document', async () => {
    const s = setup()
    s.doc.data = s.doc.written = new TextEncoder().encode('not a pdf at all')
    vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(await s.flow.repair()).toBe(false)
    expect(s.store.updateDocument).not.toHaveBeenCalled()
    expect(s.said[0][0]).toBe('error')
    expect(s.said[0][1]).toMatch(/^Could not repair the document: /)
  })
})
