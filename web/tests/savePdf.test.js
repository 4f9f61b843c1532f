import { execFileSync } from 'node:child_process'
import { describe, expect, test } from 'vitest'
import { PDFDocument, PDFName, StandardFonts } from 'pdf-lib'
import { savePDF, savedBytes } from '../src/services/pdf/savePdf.js'
import { loadPDFDocument } from '../src/services/pdf/pdfService.js'
import { fixtureFolder, usePdfWorker } from './pdfFixtures.js'

usePdfWorker()
const { checked: written } = fixtureFolder('brevane-savepdf-')
const pageTexts = (file) =>
  execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' }).split('\f').map((t) => t.trim()).filter(Boolean)

// Pages that say their own number, with a form, a script, an attachment,
// a language and viewer preferences in the catalog.
async function fixture(count, { widths } = {}) {
  const doc = await PDFDocument.create()
  const font = await doc.embedFont(StandardFonts.Helvetica)
  for (let i = 0; i < count; i++) {
    const page = doc.addPage([widths ? 200 + i : 300, 400])
    page.drawText(`Page ${i + 1}`, { x: 20, y: 350, size: 18, font })
  }
  doc.setTitle('Quarterly')
  doc.setAuthor('Ada')
  doc.setSubject('Numbers')
  doc.setCreator('Writer')
  doc.setLanguage('de-DE')
  doc.getForm().createTextField('name').addToPage(doc.getPage(0), { x: 20, y: 20, width: 100, height: 20 })
  doc.addJavaScript('hello', 'app.alert(1)')
  await doc.attach(Uint8Array.from([1, 2, 3]), 'notes.txt', { mimeType: 'text/plain' })
  doc.catalog.set(PDFName.of('ViewerPreferences'), doc.context.obj({ DisplayDocTitle: true }))
  return doc.save()
}

const records = (n, rotate = () => 0) =>
  Array.from({ length: n }, (_, i) => ({ pageNumber: i + 1, originalPageIndex: i, rotation: rotate(i), formFields: [], designerFields: [] }))

describe('savePDF', () => {
  test('a 200-page document keeps its page order and rotation', async () => {
    const bytes = await fixture(200, { widths: true })
    const rotations = [0, 90, 180, 270]
    const saved = await savePDF(bytes, records(200, (i) => rotations[i % 4]), {})
    const file = written(saved)
    const doc = await PDFDocument.load(saved)
    expect(doc.getPageCount()).toBe(200)
    doc.getPages().forEach((p, i) => {
      expect(p.getWidth()).toBe(200 + i)
      expect(p.getRotation().angle).toBe(rotations[i % 4])
    })
    const texts = pageTexts(file)
    expect(texts[0]).toBe('Page 1')
    expect(texts[199]).toBe('Page 200')
  })

  test('an unchanged page order is saved in place and keeps the catalog', async () => {
    const saved = await savePDF(await fixture(3), records(3), {})
    written(saved)
    const doc = await PDFDocument.load(saved)
    expect(doc.getForm().getFields().map((f) => f.getName())).toEqual(['name'])
    const names = doc.catalog.lookup(PDFName.of('Names'))
    expect(names.has(PDFName.of('JavaScript'))).toBe(true)
    expect(names.has(PDFName.of('EmbeddedFiles'))).toBe(true)
    expect(doc.getTitle()).toBe('Quarterly')
  })

  test('reordering and deleting rebuilds the document without form or scripts', async () => {
    const pages = [2, 0, 0].map((i, n) => ({ pageNumber: n + 1, originalPageIndex: i, rotation: 0, formFields: [] }))
    const saved = await savePDF(await fixture(3), pages, {})
    const file = written(saved)
    expect(pageTexts(file)).toEqual(['Page 3', 'Page 1', 'Page 1'])
    const doc = await PDFDocument.load(saved, { updateMetadata: false })
    expect(doc.catalog.get(PDFName.of('AcroForm'))).toBeUndefined()
    expect(doc.catalog.get(PDFName.of('Names'))).toBeUndefined()
    expect([doc.getTitle(), doc.getAuthor(), doc.getSubject(), doc.getCreator()]).toEqual(['Quarterly', 'Ada', 'Numbers', 'Writer'])
    expect(doc.catalog.lookup(PDFName.of('Lang')).decodeText()).toBe('de-DE')
    expect(doc.catalog.lookup(PDFName.of('ViewerPreferences')).get(PDFName.of('DisplayDocTitle')).asBoolean()).toBe(true)
    // The repeated page has objects of its own.
    const [, a, b] = doc.getPages()
    expect(a.ref).not.toBe(b.ref)
  })

  test('the outline round trips, clamped to the pages, with counts of all descendants', async () => {
    const outline = [
      { id: 'a', title: 'Введение', pageNumber: 0, children: [
        { id: 'b', title: 'Part one', pageNumber: 2, children: [{ id: 'c', title: 'Deep', pageNumber: 3, children: [] }] },
        { id: 'd', title: 'Part two', pageNumber: 2, children: [] },
      ] },
      { id: 'e', title: 'End', pageNumber: 99, children: [] },
    ]
    const saved = await savePDF(await fixture(3), records(3), {}, outline)
    written(saved)
    const doc = await PDFDocument.load(saved)
    const root = doc.catalog.lookup(PDFName.of('Outlines'))
    expect(root.get(PDFName.of('Count')).asNumber()).toBe(5)
    const first = doc.context.lookup(root.get(PDFName.of('First')))
    expect(first.get(PDFName.of('Count')).asNumber()).toBe(3)
    const back = await loadPDFDocument(saved, 'o.pdf')
    const shape = (nodes) => nodes.map((n) => [n.title, n.pageNumber, n.expanded, shape(n.children)])
    expect(shape(back.outline)).toEqual([
      ['Введение', 1, true, [['Part one', 2, true, [['Deep', 3, true, []]]], ['Part two', 2, true, []]]],
      ['End', 3, true, []],
    ])
    // An empty tree removes the outline; absent keeps the document's own.
    const kept = await savePDF(saved, records(3), {})
    expect((await PDFDocument.load(kept)).catalog.get(PDFName.of('Outlines'))).toBeDefined()
    const none = await savePDF(saved, records(3), {}, [])
    expect((await PDFDocument.load(none)).catalog.get(PDFName.of('Outlines'))).toBeUndefined()
  })

  test('marks are stored under their saved page numbers, designer fields are not', async () => {
    const mark = (id, type = 'rectangle') => ({ id, type, x: 1, y: 2, width: 3, height: 4, createdAt: new Date(0), updatedAt: new Date(0) })
    const pages = [1, 0].map((i, n) => ({ pageNumber: n + 1, originalPageIndex: i, rotation: 0, formFields: [] }))
    const saved = await savePDF(await fixture(2), pages, { 1: [mark('x'), mark('f', 'formfield')], 2: [mark('y')] })
    written(saved)
    const back = await loadPDFDocument(saved, 'm.pdf')
    expect(back.pages.map((p) => p.annotations.map((a) => a.id))).toEqual([['x'], ['y']])
  })

  test('rejects bytes that are not a document and pages the data lacks', async () => {
    await expect(savePDF(new TextEncoder().encode('nope'), [], {})).rejects.toThrow()
    await expect(savePDF(await fixture(1), [{ pageNumber: 1, originalPageIndex: 4, rotation: 0 }], {})).rejects.toThrow()
  })
})

describe('document information', () => {
  test('written and read back; an empty producer carries the program name', async () => {
    const { extractPDFMetadata, updatePDFMetadata } = await import('../src/services/pdf/docInfo.js')
    const start = await PDFDocument.create({ updateMetadata: false })
    start.addPage()
    start.setCreationDate(new Date('2020-05-06T07:08:09Z'))
    const when = new Date('2026-03-04T05:06:07Z')
    const saved = await updatePDFMetadata(await start.save(), { title: 'Bericht über Ärger', author: '山田', subject: 's', creator: 'c', producer: '' }, () => when)
    written(saved)
    expect(await extractPDFMetadata(saved)).toEqual({
      title: 'Bericht über Ärger', author: '山田', subject: 's', keywords: '', creator: 'c', producer: 'Brevane',
      creationDate: '2020-05-06T07:08:09.000Z', modificationDate: '2026-03-04T05:06:07.000Z',
    })
  })

  test('unreadable bytes give empty fields', async () => {
    const { extractPDFMetadata } = await import('../src/services/pdf/docInfo.js')
    const origError = console.error
    console.error = () => {}
    try {
      const info = await extractPDFMetadata(new TextEncoder().encode('junk'))
      expect(Object.values(info)).toEqual(['', '', '', '', '', '', '', ''])
    } finally {
      console.error = origError
    }
  })
})

describe('savedBytes', () => {
  test('a loaded document with a new mark and a moved page saves them', async () => {
    const { savedBytes } = await import('../src/services/pdf/savePdf.js')
    const doc = await loadPDFDocument(await fixture(3), 'three.pdf', '/tmp/three.pdf')
    const [a, b, c] = doc.pages
    doc.pages = [c, a, b].map((p, i) => ({ ...p, pageNumber: i + 1 }))
    doc.pages[0].rotation = 90
    doc.pages[1].annotations = [{ id: 'm1', type: 'text', pageNumber: 2, x: 5, y: 6, width: 50, height: 20, content: 'hello', createdAt: new Date(0), updatedAt: new Date(0) }]
    const saved = await savedBytes(doc)
    // The mark is also a standard annotation now, whose text other readers find.
    const texts = pageTexts(written(saved))
    expect(texts.map((t) => t.match(/Page \d/)[0])).toEqual(['Page 3', 'Page 1', 'Page 2'])
    expect(texts[1]).toContain('hello')
    const back = await loadPDFDocument(saved, 'three.pdf')
    expect(back.pages.map((p) => p.rotation)).toEqual([90, 0, 0])
    expect(back.pages[1].annotations.map((m) => [m.id, m.content])).toEqual([['m1', 'hello']])
  })
})

describe('a page full of marks', () => {
  test('6,000 marks on one page save, open again and save again with one more', async () => {
    const src = await PDFDocument.create()
    src.addPage([600, 800])
    const doc = await loadPDFDocument(await src.save(), 'full.pdf', '/tmp/full.pdf')
    const kinds = ['rectangle', 'freehand', 'text', 'highlight', 'arrow']
    const mark = (i) => ({
      id: `m${i}`, type: kinds[i % kinds.length], pageNumber: 1, x: i % 500, y: (i * 7) % 700, width: 20, height: 10,
      color: '#ff0000', opacity: 1, content: `note ${i}`, points: [{ x: 1, y: 2 }, { x: 3, y: 4 }], createdAt: new Date(0), updatedAt: new Date(0),
    })
    doc.pages[0].annotations = Array.from({ length: 6000 }, (_, i) => mark(i))
    const first = await savedBytes(doc)
    written(first)
    // The editor's own marks come back from the file and are written again.
    const back = await loadPDFDocument(first, 'full.pdf', '/tmp/full.pdf')
    expect(back.pages[0].annotations).toHaveLength(6000)
    back.pages[0].annotations.push(mark(6000))
    const second = await savedBytes(back)
    written(second)
    const again = await loadPDFDocument(second, 'full.pdf')
    expect(again.pages[0].annotations.map((m) => m.id).slice(-2)).toEqual(['m5999', 'm6000'])
    expect(again.pages[0].annotations).toHaveLength(6001)
  }, 120000)
})
