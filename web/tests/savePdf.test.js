import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import fontkit from '@pdf-lib/fontkit'
import { describe, expect, test } from 'vitest'
import { PDFDocument, PDFName, PDFString, StandardFonts } from 'pdf-lib'
import { savePDF, savedBytes } from '../src/services/pdf/savePdf.js'
import { loadPDFDocument } from '../src/services/pdf/pdfService.js'
import { fixtureFolder, usePdfWorker } from './pdfFixtures.js'

usePdfWorker()
const { checked: written } = fixtureFolder('brevane-savepdf-')
const pageTexts = (file) =>
  execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' })
    .split('\f')
    .map((t) => t.trim())
    .filter(Boolean)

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
    const saved = await savePDF(
      bytes,
      records(200, (i) => rotations[i % 4]),
      {},
    )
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
    expect(
      doc
        .getForm()
        .getFields()
        .map((f) => f.getName()),
    ).toEqual(['name'])
    const names = doc.catalog.lookup(PDFName.of('Names'))
    expect(names.has(PDFName.of('JavaScript'))).toBe(true)
    expect(names.has(PDFName.of('EmbeddedFiles'))).toBe(true)
    expect(doc.getTitle()).toBe('Quarterly')
  })

  test('reordering and deleting rebuilds the document with its form and attachments but without scripts', async () => {
    const pages = [2, 0, 0].map((i, n) => ({ pageNumber: n + 1, originalPageIndex: i, rotation: 0, formFields: [] }))
    const saved = await savePDF(await fixture(3), pages, {})
    const file = written(saved)
    expect(pageTexts(file)).toEqual(['Page 3', 'Page 1', 'Page 1'])
    const doc = await PDFDocument.load(saved, { updateMetadata: false })
    // The field's page is kept (twice): the field comes along, with a widget on each copy.
    expect(
      doc
        .getForm()
        .getFields()
        .map((f) => f.getName()),
    ).toEqual(['name'])
    expect(doc.getForm().getTextField('name').acroField.getWidgets()).toHaveLength(2)
    // The attached file comes along, in the name tree and in AF; the script does not.
    const names = doc.catalog.lookup(PDFName.of('Names'))
    expect(names.keys()).toEqual([PDFName.of('EmbeddedFiles')])
    expect(doc.catalog.lookup(PDFName.of('AF')).size()).toBe(1)
    expect(execFileSync('qpdf', ['--list-attachments', file], { encoding: 'utf8' })).toMatch(/^notes\.txt -> /)
    expect([...execFileSync('qpdf', ['--show-attachment=notes.txt', file])]).toEqual([1, 2, 3])
    expect([doc.getTitle(), doc.getAuthor(), doc.getSubject(), doc.getCreator()]).toEqual(['Quarterly', 'Ada', 'Numbers', 'Writer'])
    expect(doc.catalog.lookup(PDFName.of('Lang')).decodeText()).toBe('de-DE')
    expect(doc.catalog.lookup(PDFName.of('ViewerPreferences')).get(PDFName.of('DisplayDocTitle')).asBoolean()).toBe(true)
    // The repeated page has objects of its own.
    const [, a, b] = doc.getPages()
    expect(a.ref).not.toBe(b.ref)
  })

  test('the outline round trips, clamped to the pages, with counts of all descendants', async () => {
    const outline = [
      {
        id: 'a',
        title: 'Введение',
        pageNumber: 0,
        children: [
          { id: 'b', title: 'Part one', pageNumber: 2, children: [{ id: 'c', title: 'Deep', pageNumber: 3, children: [] }] },
          { id: 'd', title: 'Part two', pageNumber: 2, children: [] },
        ],
      },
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
      [
        'Введение',
        1,
        true,
        [
          ['Part one', 2, true, [['Deep', 3, true, []]]],
          ['Part two', 2, true, []],
        ],
      ],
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
    const saved = await updatePDFMetadata(
      await start.save(),
      { title: 'Bericht über Ärger', author: '山田', subject: 's', creator: 'c', producer: '' },
      () => when,
    )
    written(saved)
    expect(await extractPDFMetadata(saved)).toEqual({
      title: 'Bericht über Ärger',
      author: '山田',
      subject: 's',
      keywords: '',
      creator: 'c',
      producer: 'Brevane',
      creationDate: '2020-05-06T07:08:09.000Z',
      modificationDate: '2026-03-04T05:06:07.000Z',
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
    doc.pages[1].annotations = [
      { id: 'm1', type: 'text', pageNumber: 2, x: 5, y: 6, width: 50, height: 20, content: 'hello', createdAt: new Date(0), updatedAt: new Date(0) },
    ]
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

describe('pages copied apart from their document', () => {
  const dejavu = () => fs.readFileSync('node_modules/dejavu-fonts-ttf/ttf/DejaVuSans.ttf')
  // Ten pages in one embedded font (not a subset, so copying it per page would show).
  async function shared() {
    const doc = await PDFDocument.create()
    doc.registerFontkit(fontkit)
    const font = await doc.embedFont(dejavu(), { subset: false })
    for (let i = 0; i < 10; i++) doc.addPage([300, 300]).drawText(`Heading ${i + 1}`, { x: 20, y: 250, size: 18, font })
    return doc.save()
  }
  const fontFiles = (doc) => [...doc.context.enumerateIndirectObjects()].filter(([, o]) => o?.get?.(PDFName.of('Type')) === PDFName.of('FontDescriptor')).length
  const order = (list) => list.map((i, n) => ({ pageNumber: n + 1, originalPageIndex: i, rotation: 0, formFields: [] }))

  const cases = [
    { what: 'page 3 moved to the front', list: [2, 0, 1, 3, 4, 5, 6, 7, 8, 9] },
    { what: 'reversed', list: [9, 8, 7, 6, 5, 4, 3, 2, 1, 0] },
    { what: 'half of the pages deleted', list: [0, 2, 4, 6, 8] },
    { what: 'a page shown twice', list: [0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9] },
  ]
  for (const { what, list } of cases) {
    test(`${what}: the font is copied once and the file hardly grows`, async () => {
      const bytes = await shared()
      const saved = await savePDF(bytes, order(list), {})
      const texts = pageTexts(written(saved))
      expect(texts).toEqual(list.map((i) => `Heading ${i + 1}`))
      expect(saved.length).toBeLessThan(bytes.length * 1.05)
      const doc = await PDFDocument.load(saved)
      expect(fontFiles(doc)).toBe(1)
      expect(new Set(doc.getPages().map((p) => p.ref.tag)).size).toBe(list.length)
    })
  }

  test('a link to a removed page leads to the next kept page, not to a stray copy', async () => {
    const src = await PDFDocument.load(await shared())
    const [first, , third] = src.getPages()
    const link = src.context.register(src.context.obj({ Type: 'Annot', Subtype: 'Link', Rect: [0, 0, 50, 50], Dest: [third.ref, 'Fit'] }))
    first.node.set(PDFName.of('Annots'), src.context.obj([link]))
    const saved = await savePDF(await src.save(), order([0, 1, 3]), {})
    written(saved)
    const doc = await PDFDocument.load(saved)
    const annot = doc.context.lookup(doc.getPage(0).node.lookup(PDFName.of('Annots')).get(0))
    expect(annot.lookup(PDFName.of('Dest')).get(0)).toBe(doc.getPage(2).ref)
    expect(doc.getPages().length).toBe(3)
    expect([...doc.context.enumerateIndirectObjects()].filter(([, o]) => o?.get?.(PDFName.of('Type')) === PDFName.of('Page')).length).toBe(3)
  })

  test('a link that names its destination still leads to that page after a reorder', async () => {
    const src = await PDFDocument.load(await shared())
    const ctx = src.context
    const pages = src.getPages()
    src.catalog.set(PDFName.of('Names'), ctx.obj({ Dests: ctx.obj({ Names: [PDFString.of('ten'), ctx.obj([pages[9].ref, 'Fit'])] }) }))
    src.catalog.set(PDFName.of('Dests'), ctx.obj({ two: ctx.obj([pages[1].ref, 'Fit']) }))
    const saved = await savePDF(await src.save(), order([9, 0, 1, 2]), {})
    const file = written(saved)
    const doc = await PDFDocument.load(saved)
    const tree = doc.catalog.lookup(PDFName.of('Names')).lookup(PDFName.of('Dests')).lookup(PDFName.of('Names'))
    expect(tree.lookup(1).get(0)).toBe(doc.getPage(0).ref)
    expect(doc.catalog.lookup(PDFName.of('Dests')).lookup(PDFName.of('two')).get(0)).toBe(doc.getPage(2).ref)
    expect(execFileSync('qpdf', ['--check', file], { encoding: 'utf8' })).toMatch(/No syntax or stream encoding errors/)
  })
})

describe('the form of a document whose pages were removed', () => {
  // Three pages; fields only on page 3 and a radio group on pages 2 and 3, a
  // field only on page 2, with a calculation order, defaults and resources.
  async function form() {
    const doc = await PDFDocument.create()
    const pages = [1, 2, 3].map((n) => {
      const p = doc.addPage([300, 300])
      p.drawText(`Page ${n}`, { x: 20, y: 250, size: 18 })
      return p
    })
    const f = doc.getForm()
    f.createTextField('total').addToPage(pages[2], { x: 20, y: 20, width: 100, height: 20 })
    f.createCheckBox('agree').addToPage(pages[2], { x: 20, y: 60, width: 20, height: 20 })
    const choice = f.createRadioGroup('choice')
    choice.addOptionToPage('yes', pages[1], { x: 20, y: 100, width: 20, height: 20 })
    choice.addOptionToPage('no', pages[2], { x: 60, y: 100, width: 20, height: 20 })
    f.createTextField('onlyTwo').addToPage(pages[1], { x: 20, y: 140, width: 100, height: 20 })
    f.getTextField('total').setText('42')
    const acro = f.acroForm.dict
    acro.set(PDFName.of('NeedAppearances'), doc.context.obj(true))
    acro.set(PDFName.of('DA'), PDFString.of('/Helv 0 Tf 0 g'))
    const helv = doc.context.register(doc.context.obj({ Type: 'Font', Subtype: 'Type1', BaseFont: 'Helvetica' }))
    acro.set(PDFName.of('DR'), doc.context.obj({ Font: { Helv: helv } }))
    acro.set(PDFName.of('CO'), doc.context.obj([f.getTextField('onlyTwo').ref, f.getTextField('total').ref]))
    return doc.save()
  }
  const order = (list) => list.map((i, n) => ({ pageNumber: n + 1, originalPageIndex: i, rotation: 0, formFields: [] }))

  const cases = [
    { what: 'page 1 deleted', list: [1, 2], fields: ['total', 'agree', 'choice', 'onlyTwo'], radioWidgets: 2, co: ['onlyTwo', 'total'] },
    { what: 'pages 1 and 2 deleted', list: [2], fields: ['total', 'agree', 'choice'], radioWidgets: 1, co: ['total'] },
    { what: 'pages reversed', list: [2, 1, 0], fields: ['total', 'agree', 'choice', 'onlyTwo'], radioWidgets: 2, co: ['onlyTwo', 'total'] },
  ]
  for (const { what, list, fields, radioWidgets, co } of cases) {
    test(`${what}: the fields with a widget left stay, with the form's defaults`, async () => {
      const saved = await savePDF(await form(), order(list), {})
      const file = written(saved)
      expect(execFileSync('pdfinfo', [file], { encoding: 'utf8' })).toMatch(/^Form:\s+AcroForm$/m)
      const doc = await PDFDocument.load(saved)
      const f = doc.getForm()
      expect(f.getFields().map((x) => x.getName())).toEqual(fields)
      expect(f.getTextField('total').getText()).toBe('42')
      expect(f.getRadioGroup('choice').acroField.getWidgets()).toHaveLength(radioWidgets)
      const acro = f.acroForm.dict
      expect(acro.lookup(PDFName.of('DR'))).toBeDefined()
      expect(acro.lookup(PDFName.of('DA'))).toBeDefined()
      expect(acro.lookup(PDFName.of('NeedAppearances')).asBoolean()).toBe(true)
      const names = acro
        .lookup(PDFName.of('CO'))
        .asArray()
        .map((r) => doc.context.lookup(r).lookup(PDFName.of('T')).decodeText())
      expect(names).toEqual(co)
      // Every widget sits on a page of the saved file, and points at it.
      const pageRefs = new Set(doc.getPages().map((p) => p.ref.tag))
      for (const field of f.getFields()) for (const w of field.acroField.getWidgets()) expect(pageRefs.has(w.P().tag)).toBe(true)
    })
  }
})

describe('a page full of marks', () => {
  test('6,000 marks on one page save, open again and save again with one more', async () => {
    const src = await PDFDocument.create()
    src.addPage([600, 800])
    const doc = await loadPDFDocument(await src.save(), 'full.pdf', '/tmp/full.pdf')
    const kinds = ['rectangle', 'freehand', 'text', 'highlight', 'arrow']
    const mark = (i) => ({
      id: `m${i}`,
      type: kinds[i % kinds.length],
      pageNumber: 1,
      x: i % 500,
      y: (i * 7) % 700,
      width: 20,
      height: 10,
      color: '#ff0000',
      opacity: 1,
      content: `note ${i}`,
      points: [
        { x: 1, y: 2 },
        { x: 3, y: 4 },
      ],
      createdAt: new Date(0),
      updatedAt: new Date(0),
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
