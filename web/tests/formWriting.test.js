// What a save writes into a document's own form: only what the person
// changed, list boxes with several chosen entries, fonts the form's /DR has,
// and nothing for hidden fields.
import { execFileSync, spawnSync } from 'node:child_process'
import fs from 'node:fs'
import { beforeEach, describe, expect, test } from 'vitest'
import { reactive } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { PDFArray, PDFDict, PDFDocument, PDFHexString, PDFName, PDFRawStream, PDFRef, PDFString, decodePDFRawStream } from 'pdf-lib'
import { useAppStore } from '../src/stores/app.js'
import { carryFormValues, setKeyValue } from '../src/services/formValues.js'
import { useFormFields } from '../src/viewer/forms/useFormFields.js'
import { openPdf } from '../src/services/pdf/pdfService.js'
import { savePDF } from '../src/services/pdf/savePdf.js'
import { listFillableTextFields } from '../src/services/pdf/formFields.js'
import { preparePrint } from '../src/services/pdf/flatten.js'
import { setFallbackFontBytes } from '../src/services/pdf/fonts.js'
import { fixtureFolder, usePdfWorker } from './pdfFixtures.js'

usePdfWorker()
setFallbackFontBytes(fs.readFileSync('node_modules/dejavu-fonts-ttf/ttf/DejaVuSans.ttf'))
const { checked } = fixtureFolder('brevane-formwriting-')

const N = (s) => PDFName.of(s)
const js = (doc, code) => doc.context.obj({ S: 'JavaScript', JS: PDFHexString.fromText(code) })
const MULTI_SELECT = 1 << 21

// A form whose /DR holds only Times: text fields in Times, Courier and the
// writing library's Helvetica, a total and a hidden helper that calculate,
// a hidden note, and a list box with two of four entries chosen.
async function formPdf() {
  const first = await PDFDocument.create()
  const page = first.addPage([400, 500])
  const form = first.getForm()
  const text = (name, y, value) => {
    const f = form.createTextField(name)
    f.addToPage(page, { x: 20, y, width: 200, height: 20 })
    if (value) f.setText(value)
  }
  text('name', 450)
  text('courier', 420)
  text('plain', 390)
  text('helv', 210)
  text('embedded', 180)
  text('a', 360, '3')
  text('b', 330, '4')
  text('total', 300, '10')
  text('helper', 270, '0')
  text('note', 240, 'Hidden words')
  form.createOptionList('colours').addToPage(page, { x: 250, y: 300, width: 100, height: 80 })
  const doc = await PDFDocument.load(await first.save())
  const ctx = doc.context
  const f = doc.getForm()
  const field = (name) => f.getField(name).acroField
  const times = ctx.register(ctx.obj({ Type: 'Font', Subtype: 'Type1', BaseFont: 'Times-Roman', Encoding: 'WinAnsiEncoding' }))
  const acro = f.acroForm.dict
  // A bold Helvetica in the PDFDocEncoding forms often give their fonts, and a Times embedded as a (made-up) font program.
  const docEncoding = ctx.obj({
    Type: 'Encoding',
    Differences: [24, 'breve', 'caron', 'circumflex', 'dotaccent', 'hungarumlaut', 'ogonek', 'ring', 'tilde', 39, 'quotesingle', 96, 'grave', 128, 'bullet'],
  })
  const helv = ctx.register(ctx.obj({ Type: 'Font', Subtype: 'Type1', BaseFont: 'Helvetica-Bold', Encoding: docEncoding }))
  const program = ctx.register(ctx.stream(new Uint8Array([0, 1, 0, 0])))
  const descriptor = ctx.obj({
    Type: 'FontDescriptor',
    FontName: 'TimesNewRomanPSMT',
    Flags: 34,
    FontBBox: [0, 0, 1000, 1000],
    ItalicAngle: 0,
    Ascent: 900,
    Descent: -200,
    CapHeight: 700,
    StemV: 80,
    FontFile2: program,
  })
  const embedded = ctx.register(
    ctx.obj({
      Type: 'Font',
      Subtype: 'TrueType',
      BaseFont: 'TimesNewRomanPSMT',
      FirstChar: 32,
      LastChar: 32,
      Widths: [250],
      Encoding: 'WinAnsiEncoding',
      FontDescriptor: descriptor,
    }),
  )
  acro.set(N('DR'), ctx.obj({ Font: ctx.obj({ TiRo: times, HeBo: helv, F9: embedded }) }))
  // Readers redraw the fields themselves, so a /DA font missing from /DR shows.
  acro.set(N('NeedAppearances'), ctx.obj(true))
  const da = {
    name: '/TiRo 11 Tf 0 g',
    courier: '/Cour 10 Tf 0 g',
    plain: '/Helvetica 0 Tf 0 g',
    helv: '/HeBo 9 Tf 0 g',
    embedded: '/F9 10 Tf 0 g',
    colours: '/TiRo 10 Tf 0 g',
  }
  for (const name of ['name', 'courier', 'plain', 'helv', 'embedded', 'a', 'b', 'total', 'helper', 'note', 'colours']) {
    const acroField = field(name)
    for (const w of acroField.getWidgets()) w.dict.delete(N('DA'))
    acroField.dict.set(N('DA'), PDFString.of(da[name] ?? '/TiRo 10 Tf 0 g'))
  }
  field('total').dict.set(N('AA'), ctx.obj({ C: js(doc, 'AFSimple_Calculate("SUM", new Array ("a", "b"));') }))
  field('helper').dict.set(
    N('AA'),
    ctx.obj({ C: js(doc, 'event.value = this.getField("a").value - 4;'), F: js(doc, 'AFNumber_Format(2, 0, 0, 0, "", true);') }),
  )
  for (const name of ['helper', 'note']) field(name).getWidgets()[0].dict.set(N('F'), ctx.obj(2))
  acro.set(N('CO'), ctx.obj([field('total').ref, field('helper').ref]))
  const list = field('colours').dict
  list.set(
    N('Opt'),
    ctx.obj(
      [
        ['r', 'Red'],
        ['g', 'Green'],
        ['b', 'Blue'],
        ['y', 'Yellow'],
      ].map(([e, d]) => ctx.obj([PDFString.of(e), PDFString.of(d)])),
    ),
  )
  list.set(N('Ff'), ctx.obj(MULTI_SELECT))
  list.set(N('V'), ctx.obj([PDFString.of('r'), PDFString.of('b')]))
  list.set(N('I'), ctx.obj([0, 2]))
  return doc.save({ updateFieldAppearances: false })
}

let n = 0
const newId = () => `new-${++n}`

// The viewer's form state over the real store, read from the page as the viewer reads it,
// with the first calculation run.
async function opened(bytes) {
  const app = useAppStore()
  app.openDocument({
    id: 'd',
    name: 'form.pdf',
    path: null,
    data: bytes,
    pageCount: 1,
    currentPage: 1,
    zoom: 1,
    isModified: false,
    outline: [],
    pages: [{ pageNumber: 1, originalPageIndex: 0, width: 400, height: 500, rotation: 0, annotations: [], formFields: [] }],
  })
  const doc = app.documents[0]
  const fields = reactive(new Map())
  const values = reactive({})
  const forms = useFormFields({ app, document: () => app.documents[0], fields, values, newId })
  const pdf = await openPdf(bytes.slice()).promise
  const page = await pdf.getPage(1)
  forms.readPage(doc.pages[0], await page.getAnnotations(), page.getViewport({ scale: 1 }), 1, await pdf.getCalculationOrderIds())
  await pdf.destroy()
  forms.stop()
  forms.calculate(null, true)
  const field = (name) => fields.get(0).find((r) => r.name === name)
  return { app, doc, forms, values, field, save: () => savePDF(doc.data, doc.pages, {}) }
}

const fieldDict = (doc, name) => doc.getForm().getField(name).acroField.dict
// Every field's /V as the file writes it.
async function writtenValues(bytes) {
  const doc = await PDFDocument.load(bytes)
  return Object.fromEntries(
    doc
      .getForm()
      .getFields()
      .map((f) => [f.getName(), String(f.acroField.dict.get(N('V')))]),
  )
}
const decoded = (arr) => arr.asArray().map((s) => (s.decodeText ? s.decodeText() : s.asNumber()))

beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
})

describe('a save writes only what the person changed', () => {
  test('opening a form with a calculated total and a hidden helper and saving writes no field value', async () => {
    const bytes = await formPdf()
    const { doc, values, field, save } = await opened(bytes)
    // The calculations show their results, but nobody changed anything.
    expect(values[field('total').id]).toBe('7')
    expect(values[field('helper').id]).toBe('-1.00')
    expect(doc.isModified).toBe(false)
    expect(doc.pages[0].formFields.some((f) => f.edited)).toBe(false)
    const saved = await save()
    checked(saved)
    expect(await writtenValues(saved)).toEqual(await writtenValues(bytes))
  })

  test('a change writes that field and the total that reads it, not the hidden helper', async () => {
    const { doc, forms, field, save } = await opened(await formPdf())
    forms.change(field('b'), '5')
    expect(doc.isModified).toBe(true)
    const back = await PDFDocument.load(await save())
    const form = back.getForm()
    expect(form.getTextField('b').getText()).toBe('5')
    expect(form.getTextField('total').getText()).toBe('8')
    expect(form.getTextField('helper').getText()).toBe('0')
    expect(form.getTextField('a').getText()).toBe('3')
  })
})

describe('list boxes with several chosen entries', () => {
  test('read with every chosen entry, changed, and written back as /V array and /I indices with a drawn selection', async () => {
    const { forms, field, save } = await opened(await formPdf())
    const list = field('colours')
    expect(list).toMatchObject({
      type: 'dropdown',
      multiSelect: true,
      value: ['r', 'b'],
      options: ['Red', 'Green', 'Blue', 'Yellow'],
      exportValues: ['r', 'g', 'b', 'y'],
    })
    forms.change(list, ['r', 'b', 'y'])
    const saved = await save()
    checked(saved)
    const back = await PDFDocument.load(saved)
    const dict = fieldDict(back, 'colours')
    expect(dict.lookup(N('V'))).toBeInstanceOf(PDFArray)
    expect(decoded(dict.lookup(N('V')))).toEqual(['r', 'b', 'y'])
    expect(decoded(dict.lookup(N('I')))).toEqual([0, 2, 3])
    // The appearance marks three lines as chosen.
    const widget = back.getForm().getField('colours').acroField.getWidgets()[0]
    const ap = back.context.lookup(widget.getAppearances().normal.ref ?? widget.dict.lookup(N('AP')).get(N('N')))
    const content = new TextDecoder().decode(ap instanceof PDFRawStream ? decodePDFRawStream(ap).decode() : ap.getContents())
    expect(content.match(/0\.6 0\.75\d* 0\.85\d* rg/g)).toHaveLength(3)
    // Another reader sees the three chosen entries.
    const pdf = await openPdf(saved.slice()).promise
    const annots = await (await pdf.getPage(1)).getAnnotations()
    await pdf.destroy()
    expect(annots.find((a) => a.fieldName === 'colours').fieldValue).toEqual(['r', 'b', 'y'])
  })

  test.each([
    ['one entry left', ['g'], '(g)', [1]],
    ['none left', [], 'undefined', null],
  ])('%s: /V and /I follow', async (_, choice, v, indices) => {
    const { forms, field, save } = await opened(await formPdf())
    forms.change(field('colours'), choice)
    const dict = fieldDict(await PDFDocument.load(await save()), 'colours')
    expect(String(dict.get(N('V')))).toBe(v)
    expect(dict.lookup(N('I')) ? decoded(dict.lookup(N('I'))) : null).toEqual(indices)
  })
})

// The font a widget's /DA names, looked up in the form's /DR.
function daFont(doc, name) {
  const acroField = doc.getForm().getField(name).acroField
  const widget = acroField.getWidgets()[0]
  const da = (widget.dict.lookup(N('DA')) ?? acroField.dict.lookup(N('DA'))).decodeText()
  const tag = /\/(\S+)\s+[\d.]+\s+Tf/.exec(da)[1]
  const dr = doc.getForm().acroForm.dict.lookup(N('DR'), PDFDict).lookup(N('Font'), PDFDict)
  const entry = dr.get(N(tag))
  const font = entry instanceof PDFRef ? doc.context.lookup(entry) : entry
  // The appearance draws with the same font object.
  const ap = doc.context.lookup(widget.dict.lookup(N('AP')).get(N('N')))
  const resources = ap.dict.lookup(N('Resources'), PDFDict).lookup(N('Font'), PDFDict)
  return { da, tag, base: font?.lookup(N('BaseFont'))?.decodeText(), sameAsAppearance: resources.get(N(tag)) === entry }
}

describe('filled fields use a font the form has', () => {
  test.each([
    ["the field's own Times from /DR", 'name', 'Ada Lovelace', 'TiRo', 'Times-Roman', '/TiRo 11 Tf 0 g'],
    ['Courier missing from /DR is added', 'courier', 'ABC-123', null, 'Courier', null],
    ['Helvetica missing from /DR is added', 'plain', 'Plain text', null, /^Helvetica$/, null],
    ['text outside the standard set gets DejaVu Sans in /DR', 'name', 'Анна', null, /DejaVuSans/, null],
    ["/DR's bold Helvetica in PDFDocEncoding serves plain text", 'helv', 'Plain words', 'HeBo', 'Helvetica-Bold', '/HeBo 9 Tf 0 g'],
    ["an embedded Times gives way to /DR's standard Times", 'embedded', 'Some text', 'TiRo', 'Times-Roman', null],
  ])('%s', async (_, name, value, tag, base, da) => {
    const { forms, field, save } = await opened(await formPdf())
    forms.change(field(name), value)
    const saved = await save()
    const file = checked(saved)
    const back = await PDFDocument.load(saved)
    const font = daFont(back, name)
    expect(font.base).toMatch(base)
    expect(font.sameAsAppearance).toBe(true)
    if (tag) expect(font.tag).toBe(tag)
    if (da) expect(font.da).toBe(da)
    expect(back.getForm().getTextField(name).getText()).toBe(value)
    // Poppler redraws the fields (NeedAppearances) and finds every font.
    const run = spawnSync('pdftoppm', ['-r', '36', '-png', file, `${file}-page`], { encoding: 'utf8' })
    expect(run.status).toBe(0)
    expect(run.stderr).not.toMatch(/Unknown font tag/)
    if (value.startsWith('А')) return
    expect(execFileSync('pdftotext', [file, '-'], { encoding: 'utf8' })).toContain(value)
  })
})

describe('hidden fields', () => {
  test('are read but not shown, not listed as fillable, never written and not printed; the print shows the worked-out total', async () => {
    const bytes = await formPdf()
    const { doc, forms, field, save } = await opened(bytes)
    expect(field('note')).toMatchObject({ hidden: true, value: 'Hidden words' })
    expect(forms.shownFields(doc.pages[0]).map((f) => f.name)).not.toContain('note')
    expect(forms.shownFields(doc.pages[0]).map((f) => f.name)).not.toContain('helper')
    expect((await listFillableTextFields(bytes)).map((f) => f.name)).toEqual(['name', 'courier', 'plain', 'helv', 'embedded', 'a', 'b', 'total'])
    // Even a value that reached the hidden field's record is not written into it.
    Object.assign(
      doc.pages[0].formFields.find((f) => f.name === 'note'),
      { value: 'Changed', edited: true },
    )
    forms.change(field('name'), 'Ada')
    const back = await PDFDocument.load(await save())
    expect(back.getForm().getTextField('note').getText()).toBe('Hidden words')
    const printed = checked(await (await preparePrint(bytes, doc.pages)).save())
    const words = execFileSync('pdftotext', [printed, '-'], { encoding: 'utf8' })
    expect(words).toContain('Ada')
    expect(words).not.toContain('Hidden words')
    // The printed copy shows the total as the viewer works it out, not the file's stale one.
    expect(words).toMatch(/\b7\b/)
    expect(words).not.toMatch(/\b10\b/)
  })
})

describe('designer fields', () => {
  test('fields drawn by the person are made with their values and a font from /DR', async () => {
    const { doc } = await opened(await formPdf())
    const box = (over) => ({ id: `m-${over.fieldName}`, type: 'formfield', x: 250, y: 400, width: 120, height: 20, ...over })
    const marks = {
      1: [
        box({ fieldType: 'text', fieldName: 'made', fieldValue: 'Typed here' }),
        box({ fieldType: 'dropdown', fieldName: 'pick', y: 430, fieldOptions: ['One', 'Two'], fieldValue: 'Two' }),
      ],
    }
    const saved = await savePDF(doc.data, doc.pages, marks)
    const file = checked(saved)
    const back = await PDFDocument.load(saved)
    expect(back.getForm().getTextField('made').getText()).toBe('Typed here')
    expect(back.getForm().getDropdown('pick').getSelected()).toEqual(['Two'])
    for (const name of ['made', 'pick']) expect(daFont(back, name)).toMatchObject({ base: 'Helvetica', sameAsAppearance: true })
    const run = spawnSync('pdftoppm', ['-r', '36', '-png', file, `${file}-page`], { encoding: 'utf8' })
    expect(run.stderr).not.toMatch(/Unknown font tag/)
    expect(execFileSync('pdftotext', [file, '-'], { encoding: 'utf8' })).toContain('Typed here')
  })
})

describe('what marks a field changed', () => {
  const record = (over) => ({ id: 'f', name: 'f', type: 'text', value: 'old', edited: false, ...over })
  const inStore = (fields) => {
    const app = useAppStore()
    app.openDocument({
      id: 'd',
      name: 'd.pdf',
      data: new Uint8Array(1),
      pageCount: 1,
      isModified: false,
      outline: [],
      pages: [{ pageNumber: 1, originalPageIndex: 0, annotations: [], formFields: fields }],
    })
    return { app, fields: app.documents[0].pages[0].formFields }
  }
  test.each([
    ['a value set by the viewer (a calculation over the file)', ({ app }) => app.updateFormFieldValue('d', 'f', 'new', false), false],
    ['a value the person typed', ({ app }) => app.updateFormFieldValue('d', 'f', 'new', true), true],
    ['a radio button the person chose', ({ app }) => app.updateRadioGroupValue('d', 'g', 'f'), true, { type: 'radio', radioGroup: 'g', value: false }],
    ['a value someone else sent that differs', ({ fields }) => setKeyValue(fields, 'f', 'new'), true],
    ['a value someone else sent that is the same', ({ fields }) => setKeyValue(fields, 'f', 'old'), false],
    [
      'the same chosen entries of a list box',
      ({ fields }) => setKeyValue(fields, 'f', ['r', 'b']),
      false,
      { type: 'dropdown', multiSelect: true, value: ['r', 'b'] },
    ],
    ['other chosen entries of a list box', ({ fields }) => setKeyValue(fields, 'f', ['r']), true, { type: 'dropdown', multiSelect: true, value: ['r', 'b'] }],
  ])('%s: edited %s', (_, act, edited, over = {}) => {
    const state = inStore([record(over)])
    act(state)
    expect(Boolean(state.fields[0].edited)).toBe(edited)
  })

  test('undo carries the values and what was changed to the restored pages', () => {
    const from = [{ formFields: [record({ value: 'typed', edited: true }), record({ id: 'g', name: 'g', value: 'calc' })] }]
    const to = [{ formFields: [record(), record({ id: 'g', name: 'g' })] }]
    carryFormValues(from, to)
    expect(to[0].formFields.map((f) => [f.value, f.edited])).toEqual([
      ['typed', true],
      ['calc', false],
    ])
  })
})
