// Forms and page objects in the real program as a person works: a form is
// filled by typing, ticking and choosing, with a total worked out from two
// number fields, saved, read back from the file and shown again after a
// restart; its fields are made editable and a label is given through the
// properties dialog; a form is filled from the details the person saved; two
// drawn rectangles are moved and deleted with Edit Objects and the saved page
// is rendered by Ghostscript; a rectangle is resized, the resize undone and the
// rectangle copied to another page; an XFA form is filled, given another copy of
// a repeatable section, saved and shown again, keeps what was typed when its tab
// is left, and refuses section changes when its data is not its template's; a
// filled XFA form added to the office library keeps what was typed, and a
// marking tool chosen on it says why it cannot be used; Edit Objects shows the
// marks of a page reached while another page's marks are read.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import pdfLib from '../../web/node_modules/pdf-lib/cjs/index.js'
import { programSuite, until } from './harness.mjs'
import { acceptAgreement, chooseMenu, click, command, pointer, run, STORE, visible } from './page.mjs'

const { PDFDocument, PDFHexString, PDFName } = pdfLib
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-forms-'))
after(() => fs.rmSync(folder, { recursive: true, force: true }))
const file = path.join(folder, 'order.pdf')
const CTRL = '\uE009'
const TAB = '\uE004'

async function makeForm() {
  const doc = await PDFDocument.create()
  const page = doc.addPage([500, 500])
  const form = doc.getForm()
  const js = (code) => doc.context.obj({ S: 'JavaScript', JS: PDFHexString.fromText(code) })
  form.createTextField('name').addToPage(page, { x: 40, y: 440, width: 200, height: 22 })
  const number = 'AFNumber_Format(2, 0, 0, 0, "", true);'
  for (const [i, n] of ['a', 'b', 'total'].entries()) {
    const field = form.createTextField(n)
    field.addToPage(page, { x: 40, y: 390 - i * 40, width: 120, height: 22 })
    field.acroField.dict.set(PDFName.of('AA'), doc.context.obj(n === 'total'
      ? { C: js('AFSimple_Calculate("SUM", new Array ("a", "b"));'), F: js(number) }
      : { F: js(number), K: js('AFNumber_Keystroke(2, 0, 0, 0, "", true);') }))
  }
  form.createCheckBox('agree').addToPage(page, { x: 40, y: 250, width: 16, height: 16 })
  const size = form.createRadioGroup('size')
  for (const [i, v] of ['S', 'M', 'L'].entries()) size.addOptionToPage(v, page, { x: 40 + i * 40, y: 200, width: 16, height: 16 })
  const colour = form.createDropdown('colour')
  colour.addOptions(['Blue', 'Red'])
  colour.addToPage(page, { x: 40, y: 140, width: 120, height: 22 })
  fs.writeFileSync(file, await doc.save())
}
await makeForm()

const field = (session, name) =>
  run(session, `const e = document.querySelector('.form-field[data-field="' + arguments[0] + '"]')
    return e && { value: e.value, checked: e.checked }`, [name])
const typeInto = async (session, name, text) => {
  await click(session, `.form-field[data-field="${name}"]`)
  await session.pressKeys([...text])
}

// The form's calculation scripts count as active content: the person opens it anyway (they never run).
async function openPastWarning(session) {
  await until(() => visible(session, '.security-proceed'), 'the active-content warning')
  await click(session, '.security-proceed')
}

programSuite(
  'filling a form',
  (suite) => {
    const session = () => suite.app.session

    suite.check('typed values, ticks and choices are saved with the worked-out total and shown again after a restart', async () => {
      await acceptAgreement(session())
      await openPastWarning(session())
      await until(() => visible(session(), '.form-field[data-field="total"]'), 'the form fields over the page')
      await typeInto(session(), 'name', 'Ann Lee')
      await typeInto(session(), 'a', '1200.5')
      await typeInto(session(), 'b', '3')
      await until(async () => (await field(session(), 'total')).value === '1,203.50', 'the total to be worked out')

      // Letters in a number field change nothing and say why.
      await typeInto(session(), 'b', 'x')
      assert.equal((await field(session(), 'b')).value, '3')
      await until(() => visible(session(), '.form-notice'), 'the notice about the number field')

      await click(session(), '.form-field[data-field="agree"]')
      await click(session(), '.form-field-radio[data-field="size"][value="1"]')
      // The list is chosen from the keyboard, as a person tabbing through the form does.
      for (let i = 0; i < 6 && !(await run(session(), "return document.activeElement?.dataset?.field === 'colour'")); i++) await session().pressKeys([TAB])
      await session().pressKeys(['R'])
      await until(async () => (await field(session(), 'colour')).value === 'Red', 'the choice in the list')
      assert.equal((await field(session(), 'agree')).checked, true)

      await session().pressKeys(['s'], [CTRL])
      await until(() => run(session(), `return ${STORE}.activeDocument?.isModified === false`), 'the form to be saved')
      const form = (await PDFDocument.load(fs.readFileSync(file))).getForm()
      assert.deepEqual(
        [form.getTextField('name').getText(), form.getTextField('a').getText(), form.getTextField('b').getText(), form.getTextField('total').getText()],
        ['Ann Lee', '1,200.50', '3.00', '1,203.50'],
      )
      assert.equal(form.getCheckBox('agree').isChecked(), true)
      assert.equal(form.getRadioGroup('size').getSelected(), 'M')
      assert.deepEqual(form.getDropdown('colour').getSelected(), ['Red'])

      await suite.app.restart()
      await openPastWarning(session())
      await until(() => visible(session(), '.form-field[data-field="total"]'), 'the form after the restart')
      assert.equal((await field(session(), 'name')).value, 'Ann Lee')
      assert.equal((await field(session(), 'total')).value, '1,203.50')
      assert.equal((await field(session(), 'agree')).checked, true)
      assert.equal((await field(session(), 'colour')).value, 'Red')
      assert.deepEqual(await run(session(), "return [...document.querySelectorAll('.form-field-radio')].map((e) => e.checked)"), [false, true, false])
    })

    suite.check('Edit Form Fields turns the fields into form boxes; a double click opens the properties, whose label lands on the page', async () => {
      await click(session(), 'button.toolbar-button[title="Edit Form Fields"]')
      await until(async () => !(await visible(session(), '.form-field[data-field="name"]')), 'the fields to become form boxes')
      const marks = await run(session(), `return ${STORE}.activeDocument.pages[0].annotations.filter((a) => a.type === 'formfield').map((a) => a.fieldName)`)
      assert.deepEqual([...marks].sort(), ['a', 'agree', 'b', 'colour', 'name', 'size', 'size', 'size', 'total'])
      const r = await run(session(), `const id = ${STORE}.activeDocument.pages[0].annotations.find((a) => a.fieldName === 'name').id
        const e = document.querySelector('[data-annotation-id="' + id + '"], [data-id="' + id + '"]') || [...document.querySelectorAll('.formfield-content')].find((x) => x.textContent.includes('name'))
        const b = e.getBoundingClientRect(); return { x: b.left + b.width / 2, y: b.top + b.height / 2 }`)
      const at = { type: 'pointerMove', x: Math.round(r.x), y: Math.round(r.y), origin: 'viewport' }
      await pointer(session(), [at, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }])
      await until(() => visible(session(), '.props-name'), 'the field properties dialog')
      assert.equal(await run(session(), "return document.querySelector('.props-name').value"), 'name')
      await click(session(), '.props-field-label')
      await session().pressKeys([...'Full name'])
      await click(session(), '.props-ok')
      await until(async () => !(await visible(session(), '.props-name')), 'the dialog to close')
      const label = await run(session(), `return ${STORE}.activeDocument.pages[0].annotations.find((a) => a.id.startsWith('label-'))?.content`)
      assert.equal(label, 'Full name')
      await until(() => run(session(), "return document.querySelector('.pdf-page-wrapper').innerText.includes('Full name')"), 'the label on the page')
    })
  },
  () => ({ args: [file] }),
)

const plain = path.join(folder, 'contact.pdf')
{
  const doc = await PDFDocument.create()
  const page = doc.addPage([500, 300])
  const font = await doc.embedFont('Helvetica')
  page.drawText('Full name', { x: 40, y: 226, size: 12, font })
  page.drawText('E-mail', { x: 40, y: 176, size: 12, font })
  const form = doc.getForm()
  form.createTextField('applicant').addToPage(page, { x: 140, y: 220, width: 200, height: 22 })
  form.createTextField('contact_email').addToPage(page, { x: 140, y: 170, width: 200, height: 22 })
  fs.writeFileSync(plain, await doc.save())
}

programSuite(
  'filling a form from saved details',
  (suite) => {
    const session = () => suite.app.session

    suite.check('Tools > Fill In My Details asks for the details once, then fills the name and e-mail fields the labels name', async () => {
      await acceptAgreement(session())
      await until(() => visible(session(), '.form-field[data-field="applicant"]'), 'the form fields')
      await click(session(), '.menu-title[data-menu="tools"]')
      await click(session(), '.menu-entry[data-command="fill-my-details"]')
      await until(() => visible(session(), '.detail-givenName'), 'the details step, as nothing is saved yet')
      await click(session(), '.detail-givenName')
      await session().pressKeys([...'Ann'])
      await click(session(), '.detail-familyName')
      await session().pressKeys([...'Lee'])
      await click(session(), '.detail-email')
      await session().pressKeys([...'ann@example.org'])
      await click(session(), '.autofill-save')
      await until(() => visible(session(), '.autofill-proposal'), 'the proposals')
      const shown = await run(session(), "return [...document.querySelectorAll('.autofill-proposal')].map((e) => [e.dataset.field, e.querySelector('strong').textContent, e.querySelector('.autofill-tick').checked])")
      assert.deepEqual(shown, [['applicant', 'Ann Lee', true], ['contact_email', 'ann@example.org', true]])
      // A field's page link shows its page and leaves the dialog open with its ticks.
      await click(session(), '.autofill-proposal[data-field="contact_email"] .autofill-tick')
      await click(session(), '.autofill-proposal[data-field="contact_email"] .autofill-page')
      assert.equal(await visible(session(), '.autofill-proposal'), true)
      assert.deepEqual(await run(session(), "return [...document.querySelectorAll('.autofill-tick')].map((t) => t.checked)"), [true, false])
      await click(session(), '.autofill-proposal[data-field="contact_email"] .autofill-tick')
      await click(session(), '.autofill-fill')
      await until(async () => (await field(session(), 'applicant')).value === 'Ann Lee', 'the name in its field')
      assert.equal((await field(session(), 'contact_email')).value, 'ann@example.org')
      assert.equal(await run(session(), `return ${STORE}.activeDocument.isModified`), true)
    })
  },
  () => ({ args: [plain] }),
)


const drawn = path.join(folder, 'drawing.pdf')
{
  const doc = await PDFDocument.create()
  const page = doc.addPage([300, 300])
  page.drawRectangle({ x: 40, y: 200, width: 60, height: 40, color: pdfLib.rgb(1, 0, 0) })
  page.drawRectangle({ x: 180, y: 200, width: 60, height: 40, color: pdfLib.rgb(0, 0, 1) })
  fs.writeFileSync(drawn, await doc.save())
}

// The colour at page point (x, y from the bottom left) of the page rendered by Ghostscript at 72 dpi.
function colourAt(file, x, y, page = 1) {
  const ppm = execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-sDEVICE=ppmraw', '-r72', `-dFirstPage=${page}`, `-dLastPage=${page}`, '-o', '-', file])
  // The header: P6, width, height and 255, with comment lines between.
  const header = ppm.toString('latin1', 0, 200).match(/^P6\s+(?:#[^\n]*\n\s*)*(\d+)\s+(\d+)\s+255\s/)
  const width = Number(header[1])
  const height = Number(header[2])
  const at = header[0].length + ((height - 1 - y) * width + x) * 3
  return [...ppm.subarray(at, at + 3)]
}

programSuite(
  'editing the drawn objects of a page',
  (suite) => {
    const session = () => suite.app.session
    const markBox = (kind, i) => run(session(), `const e = document.querySelectorAll('.page-mark')[arguments[0]]; const b = e.getBoundingClientRect()
      return { x: b.left + b.width / 2, y: b.top + b.height / 2, w: b.width }`, [i])

    suite.check('a rectangle moved and another deleted with Edit Objects are saved that way', async () => {
      await acceptAgreement(session())
      await until(() => visible(session(), '.pdf-page-canvas'), 'the page')
      await click(session(), '.toolbar-button[data-tool="edit-object"]')
      await until(async () => (await run(session(), "return document.querySelectorAll('.page-mark').length")) === 2, 'the two rectangles as marks')
      const zoom = await run(session(), `return ${STORE}.activeDocument.zoom`)
      const red = await markBox('path', 0)
      const data = () => run(session(), `return ${STORE}.activeDocument.data.length + ':' + ${STORE}.activeDocument.isModified`)
      const before = await data()
      // Down by 100 page units.
      const to = { x: red.x, y: red.y + 100 * zoom }
      const mv = (p) => ({ type: 'pointerMove', x: Math.round(p.x), y: Math.round(p.y), origin: 'viewport' })
      await pointer(session(), [mv(red), { type: 'pointerDown', button: 0 }, mv({ x: red.x, y: red.y + 20 }), mv({ x: red.x, y: red.y + 60 }), mv(to), { type: 'pointerUp', button: 0 }])
      await until(async () => (await data()) !== before, 'the moved rectangle')
      // Read again, with the moved rectangle selected again.
      await until(async () => (await run(session(), "return document.querySelectorAll('.page-mark').length")) === 2 && (await run(session(), "return document.querySelector('.page-mark.selected')?.dataset.mark")) === '0', 'the marks read again')
      const blue = await markBox('path', 1)
      await pointer(session(), [mv(blue), { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }])
      await until(() => visible(session(), '.page-mark.selected'), 'the blue rectangle selected')
      await session().pressKeys(['\uE017'])
      await until(async () => (await run(session(), "return document.querySelectorAll('.page-mark').length")) === 1, 'the deleted rectangle gone')
      await session().pressKeys(['s'], [CTRL])
      await until(() => run(session(), `return ${STORE}.activeDocument?.isModified === false`), 'the document to be saved')
      // Red now at y 100..140; its old place and the blue one are white.
      assert.deepEqual(colourAt(drawn, 70, 120), [255, 0, 0])
      assert.deepEqual(colourAt(drawn, 70, 220), [255, 255, 255])
      assert.deepEqual(colourAt(drawn, 210, 220), [255, 255, 255])
    })
  },
  () => ({ args: [drawn] }),
)

// An XFA form: a name field and a repeatable dependant section (one to three copies).
const XFA_TEMPLATE = `<template xmlns="http://www.xfa.org/schema/xfa-template/3.3/">
<subform name="form1" layout="tb" locale="en_US">
<pageSet><pageArea name="Page1" id="Page1"><contentArea x="0.5in" y="0.5in" w="7.5in" h="10in"/><medium stock="letter" short="8.5in" long="11in"/></pageArea></pageSet>
<subform name="applicant" layout="tb" w="7.5in">
<field name="fullName" w="4in" h="0.4in"><caption reserve="1.2in"><value><text>Full name</text></value></caption><ui><textEdit/></ui></field>
</subform>
<subform name="people" layout="tb" w="7.5in">
<subform name="sfDependent" layout="tb" w="7.5in"><occur min="1" max="3"/>
<field name="first" w="4in" h="0.4in"><caption reserve="1.2in"><value><text>Dependant</text></value></caption><ui><textEdit/></ui></field>
</subform></subform>
</subform></template>`
const xfaData = (root) => `<xfa:datasets xmlns:xfa="http://www.xfa.org/schema/xfa-data/1.0/"><xfa:data>${root}</xfa:data></xfa:datasets>`

async function makeXfa(target, datasets) {
  const doc = await PDFDocument.create()
  doc.addPage([612, 792])
  const ctx = doc.context
  const stream = (text) => ctx.register(ctx.flateStream(new TextEncoder().encode(text)))
  const parts = [['preamble', '<xdp:xdp xmlns:xdp="http://ns.adobe.com/xdp/">'], ['template', XFA_TEMPLATE], ['datasets', datasets], ['postamble', '</xdp:xdp>']]
  const xfa = ctx.obj(parts.flatMap(([name, text]) => [pdfLib.PDFString.of(name), stream(text)]))
  doc.catalog.set(PDFName.of('AcroForm'), ctx.obj({ Fields: [], XFA: xfa }))
  doc.catalog.set(PDFName.of('NeedsRendering'), ctx.obj(true))
  fs.writeFileSync(target, await doc.save())
}
const xfaForm = path.join(folder, 'dependants.pdf')
await makeXfa(xfaForm, xfaData('<form1><applicant><fullName></fullName></applicant><people><sfDependent><first>Ann</first></sfDependent></people></form1>'))
// Data whose root is not the template's form.
const xfaOdd = path.join(folder, 'mismatch.pdf')
await makeXfa(xfaOdd, xfaData('<invoice><total>3</total></invoice>'))

// The datasets packet of a saved XFA form, as qpdf reads it.
function datasetsOf(file) {
  const json = JSON.parse(execFileSync('qpdf', ['--json', '--json-stream-data=inline', '--decode-level=generalized', file], { maxBuffer: 1 << 26 }).toString())
  const objects = json.qpdf[1]
  const catalog = Object.values(objects).find((o) => o.value?.['/Type'] === '/Catalog').value
  const acro = typeof catalog['/AcroForm'] === 'string' ? objects[`obj:${catalog['/AcroForm']}`].value : catalog['/AcroForm']
  const xfa = acro['/XFA']
  const at = xfa.findIndex((e) => e === 'u:datasets')
  return Buffer.from(objects[`obj:${xfa[at + 1]}`].stream.data, 'base64').toString('utf8')
}

const xfaInputs = (session) => run(session, "return [...document.querySelectorAll('.xfa-page input')].map((e) => e.value)")

programSuite(
  'filling an XFA form',
  (suite) => {
    const session = () => suite.app.session

    suite.check('a typed name and an added dependant section are saved and shown again after a restart', async () => {
      await acceptAgreement(session())
      await until(async () => (await xfaInputs(session())).length === 2, 'the form laid out on its page')
      assert.deepEqual(await xfaInputs(session()), ['', 'Ann'])
      await click(session(), '.xfa-page input')
      await session().pressKeys([...'Cleo Ray'])
      await until(() => run(session(), `return ${STORE}.activeDocument?.isModified === true`), 'the form to count as changed')

      await click(session(), '.xfa-sections-button')
      await until(() => visible(session(), '.xfa-section[data-section="people/sfDependent"] .xfa-add'), 'the sections dialog')
      assert.equal(await run(session(), "return document.querySelectorAll('.xfa-instance').length"), 1)
      await click(session(), '.xfa-add')
      await until(async () => (await run(session(), "return document.querySelectorAll('.xfa-instance').length")) === 2, 'the new copy in the list')
      await click(session(), '.gtk-dialog-close')
      await until(async () => (await xfaInputs(session())).length === 3, 'the new section on the page')
      assert.deepEqual(await xfaInputs(session()), ['Cleo Ray', 'Ann', ''])
      const third = await run(session(), "const b = document.querySelectorAll('.xfa-page input')[2].getBoundingClientRect(); return { x: b.left + b.width / 2, y: b.top + b.height / 2 }")
      await pointer(session(), [{ type: 'pointerMove', x: Math.round(third.x), y: Math.round(third.y), origin: 'viewport' }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }])
      await session().pressKeys([...'Dan'])

      await session().pressKeys(['s'], [CTRL])
      await until(() => run(session(), `return ${STORE}.activeDocument?.isModified === false`), 'the form to be saved')
      const data = datasetsOf(xfaForm)
      assert.match(data, /<fullName>Cleo Ray<\/fullName>/)
      assert.deepEqual([...data.matchAll(/<first>([^<]*)<\/first>/g)].map((m) => m[1]), ['Ann', 'Dan'])

      await suite.app.restart()
      await until(async () => (await xfaInputs(session())).length === 3, 'the form after the restart')
      assert.deepEqual(await xfaInputs(session()), ['Cleo Ray', 'Ann', 'Dan'])
    })
  },
  () => ({ args: [xfaForm] }),
)

programSuite(
  'an XFA form whose data is not its template\'s',
  (suite) => {
    const session = () => suite.app.session

    suite.check('adding a section is refused with a clear message and the document is unchanged', async () => {
      await acceptAgreement(session())
      await until(() => visible(session(), '.xfa-sections-button'), 'the sections button on the banner')
      const before = await run(session(), `return ${STORE}.activeDocument.data.length`)
      await click(session(), '.xfa-sections-button')
      await until(() => visible(session(), '.xfa-sections-error'), 'the message in the sections dialog')
      await click(session(), '.xfa-add')
      await until(() => run(session(), "return !document.querySelector('.xfa-add').disabled"), 'the dialog to be idle')
      assert.equal(await run(session(), "return document.querySelector('.xfa-sections-error').textContent.trim()"), "This form's data does not match its template.")
      assert.equal(await run(session(), `return ${STORE}.activeDocument.data.length`), before)
      assert.equal(await run(session(), `return ${STORE}.activeDocument.isModified`), false)
      assert.equal(await run(session(), `return ${STORE}.canUndo`), false)
    })
  },
  () => ({ args: [xfaOdd] }),
)

const twoPages = path.join(folder, 'two-pages.pdf')
{
  const doc = await PDFDocument.create()
  const page = doc.addPage([300, 300])
  page.drawRectangle({ x: 40, y: 200, width: 60, height: 40, color: pdfLib.rgb(1, 0, 0) })
  doc.addPage([300, 300])
  fs.writeFileSync(twoPages, await doc.save())
}

programSuite(
  'resizing, undoing and copying page objects',
  (suite) => {
    const session = () => suite.app.session
    const mv = (p) => ({ type: 'pointerMove', x: Math.round(p.x), y: Math.round(p.y), origin: 'viewport' })
    const box = (css) => run(session(), `const b = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: b.left + b.width / 2, y: b.top + b.height / 2, left: b.left, top: b.top, w: b.width, h: b.height }`, [css])
    const marksRead = () => until(async () => (await run(session(), "return document.querySelectorAll('.page-mark').length")) === 1 && (await run(session(), "return !document.querySelector('.mark-hint')?.textContent.includes('Reading')")), 'the marks read')

    suite.check('a marquee selects, a corner handle resizes, Ctrl+Z undoes that one step, and Copy to Page puts the rectangle on page 2', async () => {
      await acceptAgreement(session())
      await until(() => visible(session(), '.pdf-page-canvas'), 'the page')
      await click(session(), '.toolbar-button[data-tool="edit-object"]')
      await marksRead()
      const red = await box('.page-mark')
      // A marquee from empty page above and left of the rectangle to its middle.
      await pointer(session(), [mv({ x: red.left - 15, y: red.top - 15 }), { type: 'pointerDown', button: 0 }, mv({ x: red.left, y: red.top }), mv(red), { type: 'pointerUp', button: 0 }])
      await until(() => visible(session(), '.page-mark.selected'), 'the rectangle selected by the marquee')
      await until(() => visible(session(), '.mark-handle-se'), 'the resize handles')
      const original = await run(session(), `return ${STORE}.activeDocument.data.length`)

      // Twice as wide and as high, the top left corner staying put.
      const se = await box('.mark-handle-se')
      const to = { x: se.x + red.w, y: se.y + red.h }
      await pointer(session(), [mv(se), { type: 'pointerDown', button: 0 }, mv({ x: se.x + 10, y: se.y + 10 }), mv(to), { type: 'pointerUp', button: 0 }])
      await until(async () => (await run(session(), `return ${STORE}.activeDocument.data.length`)) !== original, 'the resized rectangle')
      await marksRead()
      const big = await box('.page-mark')
      assert.ok(Math.abs(big.w - 2 * red.w) < 3 && Math.abs(big.h - 2 * red.h) < 3, `resized to ${big.w} x ${big.h} from ${red.w} x ${red.h}`)
      assert.ok(Math.abs(big.left - red.left) < 2 && Math.abs(big.top - red.top) < 2)
      // The resized mark is selected again.
      await until(() => visible(session(), '.page-mark.selected'), 'the resized rectangle selected again')

      await session().pressKeys(['z'], [CTRL])
      await until(async () => (await run(session(), `return ${STORE}.activeDocument.data.length`)) === original, 'the resize undone')
      await marksRead()
      const back = await box('.page-mark')
      assert.ok(Math.abs(back.w - red.w) < 2 && Math.abs(back.h - red.h) < 2)
      assert.equal(await run(session(), "return document.querySelector('.mark-undo').disabled"), true)

      await pointer(session(), [mv(back), { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }])
      await until(() => visible(session(), '.mark-copy'), 'the Copy to Page button')
      await click(session(), '.mark-copy')
      await until(() => visible(session(), '.mark-copy-page'), 'the page number field')
      assert.equal(await run(session(), "return document.querySelector('.mark-copy-page').value"), '2')
      await session().pressKeys(['\uE007'])
      await until(async () => !(await visible(session(), '.mark-copy-page')) && (await run(session(), `return ${STORE}.activeDocument.data.length`)) !== original, 'the copy made')
      await session().pressKeys(['s'], [CTRL])
      await until(() => run(session(), `return ${STORE}.activeDocument?.isModified === false`), 'the document to be saved')
      assert.deepEqual(colourAt(twoPages, 70, 220, 1), [255, 0, 0])
      assert.deepEqual(colourAt(twoPages, 70, 220, 2), [255, 0, 0])
      // The undone resize is not in the file.
      assert.deepEqual(colourAt(twoPages, 130, 190, 1), [255, 255, 255])
    })
  },
  () => ({ args: [twoPages] }),
)

const xfaKept = path.join(folder, 'kept.pdf')
await makeXfa(xfaKept, xfaData('<form1><applicant><fullName></fullName></applicant><people><sfDependent><first></first></sfDependent></people></form1>'))

programSuite(
  'an XFA form left for another tab',
  (suite) => {
    const session = () => suite.app.session
    const tab = async (name) => {
      const b = await run(session(), "const t = [...document.querySelectorAll('.gtk-tab')].find((e) => e.textContent.includes(arguments[0])).getBoundingClientRect(); return { x: t.left + t.width / 2, y: t.top + t.height / 2 }", [name])
      await pointer(session(), [{ type: 'pointerMove', x: Math.round(b.x), y: Math.round(b.y), origin: 'viewport' }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }])
    }

    suite.check('what was typed is still there when its tab is shown again', async () => {
      await acceptAgreement(session())
      await until(() => run(session(), 'return document.querySelectorAll(\'.gtk-tab\').length === 2'), 'both documents open')
      await tab('kept')
      await until(async () => (await xfaInputs(session())).length === 2, 'the XFA form')
      await click(session(), '.xfa-page input')
      await session().pressKeys([...'Eve'])
      await click(session(), '.gtk-tab:not(.active)')
      await until(() => visible(session(), '.pdf-page-canvas'), 'the other document')
      await tab('kept')
      await until(async () => (await xfaInputs(session())).length === 2, 'the XFA form again')
      assert.deepEqual(await xfaInputs(session()), ['Eve', ''])
      assert.equal(await run(session(), `return ${STORE}.activeDocument.isModified`), true)
    })
  },
  () => ({ args: [plain, xfaKept] }),
)

// A page of many marks, slow to read, then a page of two rectangles.
const crowded = path.join(folder, 'crowded.pdf')
{
  const doc = await PDFDocument.create()
  const first = doc.addPage([600, 800])
  for (let i = 0; i < 12000; i++) first.drawRectangle({ x: 10 + (i % 100) * 5.8, y: 10 + Math.floor(i / 100) * 6.5, width: 3, height: 3, color: pdfLib.rgb(0, 0.5, 0) })
  const second = doc.addPage([300, 300])
  second.drawRectangle({ x: 40, y: 200, width: 60, height: 40, color: pdfLib.rgb(1, 0, 0) })
  second.drawRectangle({ x: 180, y: 200, width: 60, height: 40, color: pdfLib.rgb(0, 0, 1) })
  fs.writeFileSync(crowded, await doc.save())
}

programSuite(
  'Edit Objects across pages',
  (suite) => {
    const session = () => suite.app.session
    const marksOn = (page) => run(session(), `return document.querySelectorAll('.pdf-page-wrapper[data-page="${page}"] .page-mark').length`)

    suite.check('a page reached while the marks of another are read shows its own', async () => {
      await acceptAgreement(session())
      await until(() => visible(session(), '.pdf-page-wrapper[data-page="1"] .pdf-page-canvas'), 'page 1', 20000)
      // Edit Objects starts reading page 1; the next page is asked for at once.
      await click(session(), '.toolbar-button[data-tool="edit-object"]')
      await click(session(), '.page-box .page-next')
      await until(() => run(session(), `return ${STORE}.activeDocument.currentPage === 2`), 'page 2 current')
      await until(async () => (await marksOn(2)) === 2, 'the two rectangles of page 2 as marks', 30000)
    })
  },
  () => ({ args: [crowded] }),
)

// The office library of this desk is a folder; the form is added from the menu.
const officeFolder = path.join(folder, 'office')
fs.mkdirSync(officeFolder)
const xfaOffice = path.join(folder, 'claim.pdf')
await makeXfa(xfaOffice, xfaData('<form1><applicant><fullName></fullName></applicant><people><sfDependent><first>Ann</first></sfDependent></people></form1>'))

programSuite(
  'an XFA form and the office',
  (suite) => {
    const session = () => suite.app.session
    const share = async (name, args) => assert.equal((await command(session(), name, JSON.stringify(args))).status, 200)

    suite.check('a marking tool chosen on the form says it does not apply and the pointer stays', async () => {
      await acceptAgreement(session())
      await until(async () => (await xfaInputs(session())).length === 2, 'the form laid out on its page')
      await click(session(), '.toolbar-button[data-tool="rectangle"]')
      const said = await until(() => run(session(), "return document.querySelector('.message-dialog .message-text')?.textContent ?? null"), 'the refusal')
      assert.equal(said.trim(), 'This tool does not apply to an XFA form.')
      await click(session(), '.message-dialog .message-ok')
      assert.equal(await run(session(), `return ${STORE}.currentTool`), 'select')
    })

    suite.check('filled and added to the office library, the form is stored with what was typed', async () => {
      await share('share_set_library', { folder: officeFolder })
      await share('share_set_office_name', { name: 'North' })
      await click(session(), '.xfa-page input')
      await session().pressKeys([...'Cleo Ray'])
      await until(() => run(session(), `return ${STORE}.activeDocument?.isModified === true`), 'the form to count as changed')
      await chooseMenu(session(), 'file', 'office-library')
      await until(() => visible(session(), '.office-library-modal .library-add-current:not([disabled])'), 'the library dialog')
      await click(session(), '.office-library-modal .library-add-current')
      await until(() => visible(session(), '.message-dialog .message-ok'), 'the added notice', 20000)
      await click(session(), '.message-dialog .message-ok')
      assert.equal(await run(session(), `return ${STORE}.activeDocument.shared?.office ?? null`), 'North')
      assert.equal(await run(session(), `return ${STORE}.activeDocument.isModified`), false)
      const stored = fs.readdirSync(officeFolder).filter((n) => n.endsWith('.pdf'))
      assert.deepEqual(stored, ['claim.pdf'])
      const data = datasetsOf(path.join(officeFolder, stored[0]))
      assert.match(data, /<fullName>Cleo Ray<\/fullName>/)
      assert.match(data, /<first>Ann<\/first>/)
    })

    suite.check('a marking tool brought from another tab says at the first press on the form why it does nothing', async () => {
      const tab = async (name) => {
        const b = await run(session(), "const t = [...document.querySelectorAll('.gtk-tab')].find((e) => e.textContent.includes(arguments[0])).getBoundingClientRect(); return { x: t.left + t.width / 2, y: t.top + t.height / 2 }", [name])
        await pointer(session(), [{ type: 'pointerMove', x: Math.round(b.x), y: Math.round(b.y), origin: 'viewport' }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }])
      }
      await tab('contact')
      await until(() => run(session(), `return ${STORE}.activeDocument?.isXfa === false`), 'the plain document')
      await click(session(), '.toolbar-button[data-tool="rectangle"]')
      assert.equal(await run(session(), `return ${STORE}.currentTool`), 'rectangle')
      await tab('claim')
      await until(() => run(session(), `return ${STORE}.activeDocument?.isXfa === true && !!document.querySelector('.pdf-page-wrapper[data-page="1"]')`), 'the form\'s page')
      // Below the form's fields, inside the view.
      const spot = await run(session(), `const r = document.querySelector('.pdf-page-wrapper[data-page="1"]').getBoundingClientRect()
        const v = document.querySelector('.pdf-viewer-container').getBoundingClientRect()
        return { x: r.left + r.width / 2, y: Math.min(r.top + r.height * 0.8, v.bottom - 30) }`)
      await pointer(session(), [{ type: 'pointerMove', x: Math.round(spot.x), y: Math.round(spot.y), origin: 'viewport' }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }])
      const said = await until(() => run(session(), "return document.querySelector('.message-dialog .message-text')?.textContent ?? null"), 'the refusal')
      assert.equal(said.trim(), 'This tool does not apply to an XFA form.')
      await click(session(), '.message-dialog .message-ok')
      assert.equal(await run(session(), `return ${STORE}.currentTool`), 'select')
    })
  },
  () => ({ args: [plain, xfaOffice], env: { DBUS_SYSTEM_BUS_ADDRESS: 'unix:path=/nonexistent/brevane-test-bus' } }),
)
