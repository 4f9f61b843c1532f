// What a save writes into a form made by others, in the real program as a
// person works: a text field whose /DA names Times and whose form has only
// that font in /DR, a hidden field and a list box with two entries chosen.
// The person types into the text field, Ctrl+clicks a third entry of the list
// and saves with Ctrl+S; qpdf and poppler then read the file.
import assert from 'node:assert/strict'
import { execFileSync, spawnSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import pdfLib from '../../web/node_modules/pdf-lib/cjs/index.js'
import { programSuite, until } from './harness.mjs'
import { acceptAgreement, click, run, STORE, visible } from './page.mjs'

const { PDFDocument, PDFName, PDFString } = pdfLib
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-forms-written-'))
after(() => fs.rmSync(folder, { recursive: true, force: true }))
const file = path.join(folder, 'request.pdf')
const CTRL = '\uE009'
const MULTI_SELECT = 1 << 21

{
  const first = await PDFDocument.create()
  const page = first.addPage([500, 500])
  const form = first.getForm()
  form.createTextField('applicant').addToPage(page, { x: 40, y: 420, width: 240, height: 24 })
  const secret = form.createTextField('secret')
  secret.addToPage(page, { x: 40, y: 360, width: 240, height: 24 })
  secret.setText('Kept as it was')
  form.createOptionList('colours').addToPage(page, { x: 40, y: 160, width: 160, height: 120 })
  const doc = await PDFDocument.load(await first.save())
  const ctx = doc.context
  const f = doc.getForm()
  const times = ctx.register(ctx.obj({ Type: 'Font', Subtype: 'Type1', BaseFont: 'Times-Roman', Encoding: 'WinAnsiEncoding' }))
  f.acroForm.dict.set(PDFName.of('DR'), ctx.obj({ Font: ctx.obj({ TiRo: times }) }))
  // Readers that redraw fields look the /DA font up in /DR.
  f.acroForm.dict.set(PDFName.of('NeedAppearances'), ctx.obj(true))
  for (const name of ['applicant', 'secret', 'colours']) {
    const acroField = f.getField(name).acroField
    for (const w of acroField.getWidgets()) w.dict.delete(PDFName.of('DA'))
    acroField.dict.set(PDFName.of('DA'), PDFString.of('/TiRo 12 Tf 0 g'))
  }
  f.getField('secret').acroField.getWidgets()[0].dict.set(PDFName.of('F'), ctx.obj(2))
  const list = f.getField('colours').acroField.dict
  list.set(PDFName.of('Opt'), ctx.obj([['r', 'Red'], ['g', 'Green'], ['b', 'Blue'], ['y', 'Yellow']].map(([e, d]) => ctx.obj([PDFString.of(e), PDFString.of(d)]))))
  list.set(PDFName.of('Ff'), ctx.obj(MULTI_SELECT))
  list.set(PDFName.of('V'), ctx.obj([PDFString.of('r'), PDFString.of('b')]))
  list.set(PDFName.of('I'), ctx.obj([0, 2]))
  fs.writeFileSync(file, await doc.save({ updateFieldAppearances: false }))
}

// The file's objects as qpdf reads them, and the form's fields by name.
function qpdfForm(pdf) {
  const objects = JSON.parse(execFileSync('qpdf', ['--json=2', '--json-key=qpdf', pdf], { encoding: 'utf8', maxBuffer: 64 << 20 })).qpdf[1]
  const value = (v) => (typeof v === 'string' && / 0 R$/.test(v) ? objects[`obj:${v}`].value : v)
  const root = value(objects.trailer.value['/Root'])
  const acroForm = value(root['/AcroForm'])
  const fields = {}
  for (const ref of value(acroForm['/Fields'])) {
    const dict = value(ref)
    fields[dict['/T'].replace(/^u:/, '')] = { dict, widgets: (dict['/Kids'] ?? [ref]).map(value) }
  }
  return { fonts: value(value(acroForm['/DR'])['/Font']), fields, value }
}

// Ctrl held while the pointer presses at one viewport point, as a person adds to a list's choice.
async function ctrlClickAt(session, p) {
  const base = `${session.base}/session/${session.sessionId}/actions`
  const send = (method, body) => fetch(base, { method, headers: { 'Content-Type': 'application/json' }, body: body && JSON.stringify(body) })
  const r = await send('POST', {
    actions: [
      { type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: CTRL }, { type: 'pause' }, { type: 'pause' }, { type: 'keyUp', value: CTRL }] },
      { type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', x: Math.round(p.x), y: Math.round(p.y), origin: 'viewport' }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }, { type: 'pause' }] },
    ],
  })
  assert.equal(r.status, 200, await r.text())
  await send('DELETE')
}

const chosen = (session) => run(session, `const s = document.querySelector('.form-field[data-field="colours"]')
  return s && [...s.options].filter((o) => o.selected).map((o) => o.textContent)`)

programSuite(
  'a form saved keeps what the person did not touch',
  (suite) => {
    const session = () => suite.app.session

    suite.check('typing and a Ctrl+click on a list are written with fonts from /DR; the hidden field stays hidden and unchanged', async () => {
      await acceptAgreement(session())
      await until(() => visible(session(), '.form-field[data-field="applicant"]'), 'the form fields over the page')
      // The hidden field is not on screen; the list shows both chosen entries.
      assert.equal(await visible(session(), '[data-field="secret"]'), false)
      assert.equal(await run(session(), `return document.querySelector('.form-field[data-field="colours"]').multiple`), true)
      assert.deepEqual(await chosen(session()), ['Red', 'Blue'])

      await click(session(), '.form-field[data-field="applicant"]')
      await session().pressKeys([...'Ann Lee'])
      const yellow = await run(session(), `const s = document.querySelector('.form-field[data-field="colours"]')
        const o = s.options[3].getBoundingClientRect()
        if (o.height > 0) return { x: o.left + o.width / 2, y: o.top + o.height / 2 }
        const b = s.getBoundingClientRect(); const row = s.scrollHeight / s.options.length
        return { x: b.left + b.width / 2, y: b.top + row * 3.5 }`)
      await ctrlClickAt(session(), yellow)
      await until(async () => JSON.stringify(await chosen(session())) === JSON.stringify(['Red', 'Blue', 'Yellow']), 'the third entry to join the choice')

      await session().pressKeys(['s'], [CTRL])
      await until(() => run(session(), `return ${STORE}.activeDocument?.isModified === false`), 'the form to be saved')

      const { fonts, fields, value } = qpdfForm(file)
      const applicant = fields.applicant
      const da = applicant.widgets[0]['/DA'] ?? applicant.dict['/DA']
      const tag = /\/(\S+)\s+[\d.]+\s+Tf/.exec(da.replace(/^u:/, ''))[1]
      assert.equal(tag, 'TiRo', 'the field keeps its Times')
      assert.equal(value(fonts[`/${tag}`])['/BaseFont'], '/Times-Roman')
      assert.equal(applicant.dict['/V'].replace(/^u:/, ''), 'Ann Lee')
      assert.deepEqual(fields.colours.dict['/V'].map((v) => v.replace(/^u:/, '')), ['r', 'b', 'y'])
      assert.deepEqual(fields.colours.dict['/I'], [0, 2, 3])
      assert.equal(fields.secret.dict['/V'].replace(/^u:/, ''), 'Kept as it was')
      assert.equal(fields.secret.widgets[0]['/F'], 2)

      execFileSync('qpdf', ['--check', file], { stdio: 'pipe' })
      // Poppler redraws the fields and finds every font.
      const drawn = spawnSync('pdftoppm', ['-r', '50', '-png', file, path.join(folder, 'page')], { encoding: 'utf8' })
      assert.equal(drawn.status, 0, drawn.stderr)
      assert.doesNotMatch(drawn.stderr, /Unknown font tag/)
      const words = spawnSync('pdftotext', [file, '-'], { encoding: 'utf8' })
      assert.doesNotMatch(words.stderr, /Unknown font tag/)
      assert.match(words.stdout, /Ann Lee/)
      assert.doesNotMatch(words.stdout, /Kept as it was/)
      assert.match(execFileSync('pdffonts', [file], { encoding: 'utf8' }), /Times-Roman/)
    })
  },
  () => ({ args: [file] }),
)
