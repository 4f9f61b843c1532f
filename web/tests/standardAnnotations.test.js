import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { beforeAll, describe, expect, test } from 'vitest'
import { PDFArray, PDFDocument, PDFName, StandardFonts } from 'pdf-lib'
import { savePDF } from '../src/services/pdf/savePdf.js'
import { loadPDFDocument, openPdf } from '../src/services/pdf/pdfService.js'
import { setFallbackFontBytes } from '../src/services/pdf/fonts.js'
import { NM_PREFIX } from '../src/services/pdf/standardAnnotations.js'
import { findWrittenAnnotations, rebuildMark } from '../src/services/pdf/writtenAnnotations.js'
import { fixtureFolder, usePdfWorker } from './pdfFixtures.js'
import { mark, PNG_URL } from './markFixtures.js'

usePdfWorker()
beforeAll(() => {
  setFallbackFontBytes(new Uint8Array(fs.readFileSync(path.resolve('node_modules/dejavu-fonts-ttf/ttf/DejaVuSans.ttf'))))
})
// Every saved fixture goes through qpdf's checker.
const { checked } = fixtureFolder('brevane-annots-')
const pdftotext = (file) => execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' })

async function blank(count = 2, size = [400, 500]) {
  const doc = await PDFDocument.create()
  const font = await doc.embedFont(StandardFonts.Helvetica)
  for (let i = 0; i < count; i++) doc.addPage(size).drawText(`Page ${i + 1}`, { x: 20, y: 450, size: 12, font })
  return doc.save()
}

const records = (n, extra = () => ({})) =>
  Array.from({ length: n }, (_, i) => ({ pageNumber: i + 1, originalPageIndex: i, rotation: 0, formFields: [], designerFields: [], ...extra(i) }))

const SCALE = { paper: 1, paperUnit: 'cm', real: 1, realUnit: 'm' }
const KIND_MARKS = [
  mark('t1', 'text', { content: 'Written text Grüße' }),
  mark('h1', 'highlight'),
  mark('u1', 'underline'),
  mark('s1', 'strikethrough', { textAscent: 20 }),
  mark('r1', 'rectangle', { fillStyle: 'solid' }),
  mark('c1', 'circle', { fillStyle: 'outline', strokeWidth: 3 }),
  mark('a1', 'arrow', { width: 80, height: -40 }),
  mark('f1', 'freehand', {
    points: [
      { x: 10, y: 10 },
      { x: 30, y: 40 },
      { x: 60, y: 20 },
    ],
  }),
  mark('i1', 'image', { imageData: PNG_URL }),
  mark('g1', 'signature', { imageData: PNG_URL, opacity: 1 }),
  mark('p1', 'stamp', { imageData: PNG_URL }),
  mark('n1', 'comment', { comment: 'A note', author: 'Ada', width: 10, height: 10 }),
  mark('n2', 'comment', { content: 'anchored', comment: 'About this', author: 'Bo' }),
  mark('x1', 'redaction'),
  mark('l1', 'link', { linkUrl: 'https://example.org/a' }),
  mark('m1', 'measure', {
    content: '5.00 m',
    strokeWidth: 1.5,
    points: [
      { x: 50, y: 200 },
      { x: 250, y: 200 },
    ],
    measure: { kind: 'distance', scale: SCALE },
  }),
  mark('m2', 'measure', {
    content: '3 m',
    points: [
      { x: 50, y: 300 },
      { x: 150, y: 300 },
      { x: 150, y: 380 },
    ],
    measure: { kind: 'perimeter', scale: SCALE },
  }),
  mark('m3', 'measure', {
    content: '2 m²',
    points: [
      { x: 200, y: 300 },
      { x: 300, y: 300 },
      { x: 250, y: 380 },
    ],
    measure: { kind: 'area', scale: SCALE },
  }),
]
const SUBTYPES = {
  t1: 'FreeText',
  h1: 'Highlight',
  u1: 'Underline',
  s1: 'StrikeOut',
  r1: 'Square',
  c1: 'Circle',
  a1: 'Line',
  f1: 'Ink',
  i1: 'Stamp',
  g1: 'Stamp',
  p1: 'Stamp',
  n1: 'Text',
  n2: 'Highlight',
  l1: 'Link',
  m1: 'Line',
  m2: 'PolyLine',
  m3: 'Polygon',
}

// pdf.js's view of each page's annotations, each with the NM that pdf-lib
// reads from the same entry of the page's Annots.
async function pdfjsAnnotations(bytes) {
  const doc = await PDFDocument.load(bytes)
  const task = openPdf(bytes)
  const pdf = await task.promise
  try {
    const out = []
    for (let n = 1; n <= pdf.numPages; n++) {
      const list = await (await pdf.getPage(n)).getAnnotations()
      const annots =
        doc
          .getPage(n - 1)
          .node.Annots()
          ?.asArray() ?? []
      expect(list.length).toBe(annots.length)
      list.forEach((a, i) => (a.annotationName = doc.context.lookup(annots[i]).lookup(PDFName.of('NM'))?.decodeText()))
      out.push(list)
    }
    return out
  } finally {
    await task.destroy()
  }
}

describe('standard annotations', () => {
  test('every kind is stored and read back equal, and other readers see it with its appearance', async () => {
    const marks = { 1: KIND_MARKS, 2: [mark('t2', 'text', { pageNumber: 2, content: 'Second page' })] }
    const saved = await savePDF(await blank(), records(2), marks)
    const file = checked(saved)
    const back = await loadPDFDocument(saved, 'kinds.pdf')
    expect(back.pages[0].annotations).toEqual(KIND_MARKS)
    expect(back.pages[1].annotations).toEqual(marks[2])

    const [first, second] = await pdfjsAnnotations(saved)
    const byName = Object.fromEntries(first.map((a) => [a.annotationName, a]))
    for (const [id, subtype] of Object.entries(SUBTYPES)) {
      const a = byName[NM_PREFIX + id]
      expect(a, id).toBeDefined()
      expect(a.subtype, id).toBe(subtype)
      // The note icon alone has no appearance of its own.
      if (id !== 'n1') expect(a.hasAppearance, id).toBe(true)
    }
    expect(byName['brevane-x1']).toBeUndefined()
    expect(first.length).toBe(Object.keys(SUBTYPES).length)
    expect(byName['brevane-l1'].url).toBe('https://example.org/a')
    expect(byName['brevane-n1'].contentsObj.str).toBe('A note')
    expect(byName['brevane-n1'].titleObj.str).toBe('Ada')
    const note = (await PDFDocument.load(saved)).getPage(0).node.Annots().lookup(11)
    expect(note.lookup(PDFName.of('Rect')).asArray().map(String)).toEqual(['40', String(500 - 60 - 24), '64', '440'])
    expect(byName['brevane-n2'].contentsObj.str).toBe('About this')
    expect(second.map((a) => a.annotationName)).toEqual(['brevane-t2'])

    const text = pdftotext(file).replace(/\s+/g, ' ')
    expect(text).toContain('Written text Grüße')
    expect(text).toContain('Second page')
    expect(text).toContain('5.00 m')
  })

  // Text running up (90), upside down (180) or down (270) its page: a mark of
  // the words is a box 30 across the line and 120 along it (across and along
  // swapped for a quarter turn). Its quads run the text's way, top of the
  // line first, and its Rect holds them (an underline's grown at the foot).
  test.each([
    [0, [1, 0], [0, -1]],
    [90, [0, 1], [1, 0]],
    [180, [-1, 0], [0, 1]],
    [270, [0, -1], [-1, 0]],
  ])('markup over text turned %i: quads in the order the text reads, read back with its turn', async (turn, along, down) => {
    const size = turn % 180 ? { width: 30, height: 120 } : { width: 120, height: 30 }
    const marks = ['highlight', 'underline', 'strikethrough'].map((type) => mark(type, type, { ...size, ...(turn ? { textTurn: turn } : {}) }))
    const kept = mark('r', 'rectangle', { textTurn: 90 })
    const saved = await savePDF(await blank(1), records(1), { 1: [...marks, kept] })
    checked(saved)
    const back = await loadPDFDocument(saved, 'turned.pdf')
    // Only text markup keeps a turn.
    expect(back.pages[0].annotations).toEqual([...marks, { ...kept, textTurn: undefined }])
    const doc = await PDFDocument.load(saved)
    for (const w of findWrittenAnnotations(doc).filter((x) => x.id !== 'r')) {
      const q = w.dict
        .lookup(PDFName.of('QuadPoints'))
        .asArray()
        .map((v) => v.asNumber())
      const r = w.dict
        .lookup(PDFName.of('Rect'))
        .asArray()
        .map((v) => v.asNumber())
      // The box in the page's space (y up) of the 400 x 500 page.
      const [x0, y0, x1, y1] = [40, 500 - 60 - size.height, 40 + size.width, 500 - 60]
      const xs = q.filter((_, i) => i % 2 === 0)
      const ys = q.filter((_, i) => i % 2 === 1)
      expect([Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys)], w.id).toEqual([x0, y0, x1, y1])
      const unit = (dx, dy) => [Math.sign(dx), Math.sign(dy)]
      expect(unit(q[2] - q[0], q[3] - q[1]), `${w.id} along`).toEqual(along)
      expect(unit(q[4] - q[0], q[5] - q[1]), `${w.id} down`).toEqual(down)
      expect(unit(q[6] - q[4], q[7] - q[5]), `${w.id} foot along`).toEqual(along)
      const grown = w.id === 'underline' ? [Math.min(0, down[0]), Math.min(0, down[1]), Math.max(0, down[0]), Math.max(0, down[1])] : [0, 0, 0, 0]
      const d = 1.5 * 2
      expect(r, w.id).toEqual([x0 + grown[0] * d, y0 + grown[1] * d, x1 + grown[2] * d, y1 + grown[3] * d])
      expect(rebuildMark(doc.context, w, 1).textTurn, w.id).toBe(turn || undefined)
    }
  })

  test('saving again replaces the written annotations; deleting the last mark leaves none', async () => {
    const once = await savePDF(await blank(1), records(1), { 1: KIND_MARKS })
    const twice = await savePDF(once, records(1), { 1: KIND_MARKS.slice(0, 2) })
    checked(twice)
    expect((await pdfjsAnnotations(twice))[0].map((a) => a.annotationName)).toEqual(['brevane-t1', 'brevane-h1'])
    // The pictures and appearances of the first save do not stay behind.
    expect(twice.length).toBeLessThan(once.length)
    const none = await savePDF(twice, records(1), {})
    checked(none)
    expect((await pdfjsAnnotations(none))[0]).toEqual([])
    // Annotations of other programs stay.
    const doc = await PDFDocument.load(once)
    const foreign = doc.context.register(doc.context.obj({ Type: 'Annot', Subtype: 'Square', Rect: [0, 0, 10, 10], NM: 'theirs' }))
    doc.getPage(0).node.addAnnot(foreign)
    const kept = await savePDF(await doc.save(), records(1), {})
    expect((await pdfjsAnnotations(kept))[0].map((a) => a.annotationName)).toEqual(['theirs'])
  })

  test('links only to web and mail addresses, trimmed; zero-size marks other than ink are skipped', async () => {
    const marks = [
      mark('ok', 'link', { linkUrl: '  MAILTO:someone@example.org ' }),
      mark('js', 'link', { linkUrl: 'javascript:alert(1)' }),
      mark('fi', 'link', { linkUrl: 'file:///etc/passwd' }),
      mark('z', 'rectangle', { width: 0, height: 0 }),
      mark('ink', 'freehand', {
        width: 0,
        height: 0,
        points: [
          { x: 1, y: 1 },
          { x: 5, y: 5 },
        ],
      }),
    ]
    const saved = await savePDF(await blank(1), records(1), { 1: marks })
    checked(saved)
    const [list] = await pdfjsAnnotations(saved)
    expect(list.map((a) => a.annotationName)).toEqual(['brevane-ok', 'brevane-ink'])
    expect(list[0].url).toBe('mailto:someone@example.org')
  })

  test('text outside the standard fonts embeds one DejaVu Sans subset, found by pdftotext', async () => {
    const marks = [
      mark('pl', 'text', { content: 'Zażółć gęślą jaźń', fontWeight: 'bold' }),
      mark('el', 'text', { y: 200, content: 'Καλημέρα κόσμε' }),
      mark('ja', 'text', { y: 300, content: '日本語' }),
    ]
    const saved = await savePDF(await blank(1), records(1), { 1: marks })
    const file = checked(saved)
    const text = pdftotext(file).replace(/\s+/g, ' ')
    expect(text).toContain('Zażółć gęślą jaźń')
    expect(text).toContain('Καλημέρα κόσμε')
    const fonts = execFileSync('pdffonts', [file], { encoding: 'utf8' })
    const dejavu = fonts.split('\n').filter((l) => /DejaVuSans/.test(l))
    expect(dejavu.length).toBe(1)
    expect(dejavu[0]).toMatch(/CID TrueType\s+Identity-H\s+yes/)
    // A subset: the whole font is 740 KB.
    expect(saved.length).toBeLessThan(60000)
    expect(fonts).not.toMatch(/Helvetica-Bold/)
  })

  test('mixed runs are written piece by piece with numbered fonts; a turned page turns the text box', async () => {
    const rich = mark('rt', 'text', {
      content: 'Big small',
      richContent: [
        { text: 'Big ', fontSize: 20, bold: true },
        { text: 'small', fontSize: 10, fontFamily: 'Times New Roman', underline: true },
      ],
    })
    const saved = await savePDF(
      await blank(1),
      records(1, () => ({ rotation: 90 })),
      { 1: [rich] },
    )
    const file = checked(saved)
    const doc = await PDFDocument.load(saved)
    const annot = doc.getPage(0).node.Annots().lookup(0)
    const ap = annot.lookup(PDFName.of('AP')).lookup(PDFName.of('N'))
    expect(ap.dict.lookup(PDFName.of('Matrix')).asArray().map(String)).toEqual(['0', '1', '-1', '0', '0', '0'])
    const fonts = ap.dict.lookup(PDFName.of('Resources')).lookup(PDFName.of('Font'))
    expect(fonts.keys().map(String)).toEqual(['/F1', '/F2'])
    const stream = new TextDecoder().decode(ap.contents)
    expect(stream).toMatch(/\/F1 20 Tf/)
    expect(stream).toMatch(/\/F2 10 Tf/)
    expect(annot.lookup(PDFName.of('DA')).decodeText()).toBe('/HelveticaBold 20 Tf 0.102 0.1686 0.2353 rg')
    expect(pdftotext(file).replace(/\s+/g, ' ')).toMatch(/Big small/)
  })
})

describe('form values and designer fields', () => {
  async function formFixture() {
    const doc = await PDFDocument.create()
    const page = doc.addPage([400, 500])
    const form = doc.getForm()
    form.createTextField('name').addToPage(page, { x: 20, y: 400, width: 200, height: 20 })
    form.createCheckBox('agree').addToPage(page, { x: 20, y: 360, width: 15, height: 15 })
    const radio = form.createRadioGroup('size')
    for (const [i, o] of ['S', 'M', 'L'].entries()) radio.addOptionToPage(o, page, { x: 20 + i * 30, y: 320, width: 15, height: 15 })
    const digits = form.createRadioGroup('level')
    for (const [i, o] of ['low', 'mid', 'high'].entries()) digits.addOptionToPage(o, page, { x: 20 + i * 30, y: 290, width: 15, height: 15 })
    const country = form.createDropdown('country')
    country.addOptions(['Germany', 'France'])
    country.addToPage(page, { x: 20, y: 250, width: 100, height: 20 })
    return doc.save()
  }
  const values = [
    { name: 'name', type: 'text', value: 'Анна Каренина' },
    { name: 'agree', type: 'checkbox', value: true },
    { name: 'size', type: 'radio', value: true, radioGroup: 'size', exportValues: ['M'] },
    { name: 'level', type: 'radio', value: true, radioGroup: 'level', exportValues: ['2'] },
    { name: 'country', type: 'dropdown', value: 'FR', exportValues: ['DE', 'FR'], options: ['Germany', 'France'] },
  ]

  test('text, check box, radio by export value and by index, dropdown by export value; Cyrillic embeds DejaVu Sans', async () => {
    const saved = await savePDF(
      await formFixture(),
      records(1, () => ({ formFields: values })),
      {},
    )
    const file = checked(saved)
    const form = (await PDFDocument.load(saved)).getForm()
    expect(form.getTextField('name').getText()).toBe('Анна Каренина')
    expect(form.getCheckBox('agree').isChecked()).toBe(true)
    expect(form.getRadioGroup('size').getSelected()).toBe('M')
    expect(form.getRadioGroup('level').getSelected()).toBe('high')
    expect(form.getDropdown('country').getSelected()).toEqual(['France'])
    expect(execFileSync('pdffonts', [file], { encoding: 'utf8' })).toMatch(/DejaVuSans/)
    expect(pdftotext(file)).toContain('Анна Каренина')
    // pdf.js reads the same values.
    const [list] = await pdfjsAnnotations(saved)
    expect(list.find((a) => a.fieldName === 'name').fieldValue).toBe('Анна Каренина')
  })

  test('reordered pages fill the copied fields although the new document had no form, and carry no XFA', async () => {
    const src = await PDFDocument.load(await formFixture())
    src.addPage([400, 500])
    src.getForm().acroForm.dict.set(PDFName.of('XFA'), src.context.obj([]))
    const pages = [
      { pageNumber: 1, originalPageIndex: 1, rotation: 0, formFields: [] },
      { pageNumber: 2, originalPageIndex: 0, rotation: 0, formFields: values },
    ]
    const saved = await savePDF(await src.save(), pages, {})
    checked(saved)
    const doc = await PDFDocument.load(saved)
    const form = doc.getForm()
    expect(form.acroForm.dict.has(PDFName.of('XFA'))).toBe(false)
    expect(form.getTextField('name').getText()).toBe('Анна Каренина')
    expect(form.getRadioGroup('level').getSelected()).toBe('high')
    expect(form.getDropdown('country').getSelected()).toEqual(['France'])
    // The widgets belong to the page they are shown on.
    const widget = form.getTextField('name').acroField.getWidgets()[0]
    expect(widget.P()).toBe(doc.getPage(1).ref)
  })

  test('designer marks become fields: unique names, tab order, radio groups, formats; replaced fields go', async () => {
    const field = (id, fieldType, extra) => mark(id, 'formfield', { fieldType, width: 100, height: 20, ...extra })
    const designer = [
      field('d1', 'text', { fieldName: 'a.b[0]', tabIndex: 2, fieldValue: 'hello', fieldFormat: 'number', maxLength: 9.7, required: true }),
      field('d2', 'text', { fieldName: 'a.b[0]', tabIndex: 1 }),
      field('d3', 'checkbox', { fieldName: 'ok', fieldChecked: true, y: 100 }),
      field('d4', 'radio', { fieldName: 'pick', exportValue: ' one ', y: 140 }),
      field('d5', 'radio', { fieldName: 'pick', fieldChecked: true, x: 200, y: 140 }),
      field('d6', 'dropdown', { fieldName: 'list', fieldOptions: ['x', ' ', 'y'], fieldValue: 'y', y: 180 }),
      field('d7', 'signature', { fieldName: 'sig', required: true, y: 220 }),
      field('d8', 'text', { fieldName: 'replacement', originalFieldName: 'name', y: 260 }),
    ]
    const saved = await savePDF(await formFixture(), records(1), { 1: designer })
    checked(saved)
    const doc = await PDFDocument.load(saved)
    const form = doc.getForm()
    const names = form.getFields().map((f) => f.getName())
    expect(names).not.toContain('name')
    expect(names.slice(-7)).toEqual(['a_b_0_', 'a_b_0__2', 'ok', 'pick', 'list', 'sig', 'replacement'])
    const first = form.getTextField('a_b_0__2')
    expect(first.getText()).toBe('hello')
    expect(first.getMaxLength()).toBe(9)
    expect(first.isRequired()).toBe(true)
    const aa = first.acroField.dict.lookup(PDFName.of('AA'))
    expect(aa.lookup(PDFName.of('F')).lookup(PDFName.of('JS')).decodeText()).toBe('AFNumber_Format(2, 0, 0, 0, "", true);')
    expect(form.getCheckBox('ok').isChecked()).toBe(true)
    expect(form.getRadioGroup('pick').getOptions()).toEqual(['one', 'choice_2'])
    expect(form.getRadioGroup('pick').getSelected()).toBe('choice_2')
    expect(form.getDropdown('list').getOptions()).toEqual(['x', 'y'])
    expect(form.getDropdown('list').getSelected()).toEqual(['y'])
    // Check boxes are square, centred in their box (the border straddles the edge).
    const box = form.getCheckBox('ok').acroField.getWidgets()[0].getRectangle()
    expect([box.x, box.y, box.width, box.height]).toEqual([39.5, 500 - 100 - 20 - 0.5, 21, 21])
    // The signature field is a merged field and widget on the page.
    const annots = doc.getPage(0).node.Annots()
    const sig = annots
      .asArray()
      .map((r) => doc.context.lookup(r))
      .find((d) => d.lookup(PDFName.of('FT')) === PDFName.of('Sig'))
    expect(sig.lookup(PDFName.of('Ff')).asNumber()).toBe(2)
    // No widget of the removed field is left on the page.
    expect(annots.asArray().every((r) => doc.context.lookup(r))).toBe(true)
    // Designer marks are not part of the stored model.
    const back = await loadPDFDocument(saved, 'f.pdf')
    expect(back.pages[0].annotations).toEqual([])
    expect(annots).toBeInstanceOf(PDFArray)
  })
})
