// Saving keeps what protects a document, in the real program, as a person
// works: a contract signed with a certificate made here gets a rectangle and
// a filled field, and Ctrl+S appends them so pdfsig still calls the
// signature valid; removing a page of it asks first, and Cancel writes
// nothing. A document that forbids printing without asking for a password
// still forbids it after a save; one with both passwords, saved with Keep
// Password, opens with the user password and the owner password still rules.
import assert from 'node:assert/strict'
import { execFileSync, spawnSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import pdfLib from '../../web/node_modules/pdf-lib/cjs/index.js'
import { programSuite, until } from './harness.mjs'
import { startFileChooserPortal } from './portal.mjs'
import { acceptAgreement, click, drag, run, STORE, visible } from './page.mjs'

const { PDFDocument, StandardFonts } = pdfLib
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-signed-'))
const CTRL = '\uE009'
let portal = null
const portals = []
const startPortal = async (dir) => {
  portal = await startFileChooserPortal(dir)
  portals.push(portal)
  return portal
}
after(async () => {
  for (const p of portals) await p.stop()
  fs.rmSync(folder, { recursive: true, force: true })
})

// Two pages and a text field, as a contract to sign and fill.
const contract = path.join(folder, 'contract.pdf')
{
  const doc = await PDFDocument.create()
  const font = await doc.embedFont(StandardFonts.Helvetica)
  for (const n of [1, 2]) doc.addPage([612, 792]).drawText(`Contract page ${n}`, { x: 72, y: 700, size: 24, font })
  doc.getForm().createTextField('buyer').addToPage(doc.getPage(0), { x: 72, y: 400, width: 240, height: 24 })
  fs.writeFileSync(contract, await doc.save({ useObjectStreams: false }))
}
const signed = path.join(folder, 'contract_signed.pdf')
const copy = path.join(folder, 'contract_copy.pdf')

const ssl = (...args) => execFileSync('openssl', args, { cwd: folder, stdio: 'pipe' })
ssl('req', '-x509', '-newkey', 'rsa:2048', '-keyout', 'signer.key', '-out', 'signer.crt', '-days', '30', '-nodes', '-subj', '/CN=Test Signer/O=Brevane Tests')
ssl('pkcs12', '-export', '-in', 'signer.crt', '-inkey', 'signer.key', '-out', 'signer.p12', '-passout', 'pass:correct horse')
const p12 = path.join(folder, 'signer.p12')

// Printing forbidden without any password to open; and a document with both passwords.
const plain = path.join(folder, 'plain.pdf')
execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-sPAPERSIZE=letter', '-o', plain, '-c',
  '/Helvetica findfont 24 scalefont setfont 72 700 moveto (Internal memo) show showpage'])
const restricted = path.join(folder, 'restricted.pdf')
execFileSync('qpdf', ['--encrypt', '', 'owner', '256', '--print=none', '--', plain, restricted])
const both = path.join(folder, 'both.pdf')
execFileSync('qpdf', ['--encrypt', 'reader', 'boss', '256', '--print=none', '--modify=none', '--', plain, both])

const pdfsig = (file) => spawnSync('pdfsig', [file], { encoding: 'utf8' }).stdout
const showEncryption = (file, password) =>
  spawnSync('qpdf', ['--show-encryption', ...(password === undefined ? [] : [`--password=${password}`]), file], { encoding: 'utf8' }).stdout
// qpdf's view of the file: the names of the annotations and each field's value.
function inFile(file, password) {
  const json = JSON.parse(execFileSync('qpdf', ['--json', '--json-key=qpdf', '--json-key=acroform', ...(password ? [`--password=${password}`] : []), file], { encoding: 'utf8' }))
  const objects = Object.values(json.qpdf[1]).map((o) => o.value ?? o.stream?.dict).filter(Boolean)
  return {
    marks: objects.filter((v) => v['/Type'] === '/Annot' && v['/NM']).map((v) => [v['/Subtype'], v['/NM']]),
    fields: Object.fromEntries(json.acroform.fields.map((f) => [f.fullname, f.value])),
  }
}

const text = (session, css) => run(session, 'return document.querySelector(arguments[0])?.textContent.trim() ?? null', [css])
const activeDoc = (session) =>
  run(session, `const d = ${STORE}.activeDocument; return d && { name: d.name, isModified: d.isModified, pages: d.pages.length,
    marks: d.pages.flatMap((p) => (p.annotations || []).map((a) => a.type + ':' + a.id)) }`)
const frameOf = (session, page) =>
  run(session, `const f = document.querySelector('.pdf-page-wrapper[data-page="${page}"]'); const r = f.getBoundingClientRect()
    return { left: r.left, top: r.top, zoom: ${STORE}.activeDocument.zoom }`)
const at = (f, x, y) => ({ x: f.left + x * f.zoom, y: f.top + y * f.zoom })

async function fromToolsMenu(session, id) {
  await click(session, '[data-menu="tools"]')
  await until(() => visible(session, `[data-menu-list="tools"] [data-command="${id}"]:not([disabled])`), `${id} enabled in the Tools menu`)
  await click(session, `[data-menu-list="tools"] [data-command="${id}"]`)
}
async function type(session, css, value) {
  await click(session, css)
  await session.pressKeys([...value])
}
async function closeMessage(session, pattern) {
  await until(() => visible(session, '.message-dialog'), 'a message')
  assert.match(await text(session, '.message-text'), pattern)
  await click(session, '.message-ok')
  await until(async () => !(await visible(session, '.message-dialog')), 'the message to close')
}
async function openWithKeys(session, file) {
  portal.answer(file)
  await session.pressKeys(['o'], [CTRL])
}
async function saved(session) {
  await until(async () => (await activeDoc(session))?.isModified === false, 'the document to be saved', 20000)
}
// A rectangle dragged with the toolbar's tool on page 1.
async function drawRectangle(session) {
  await until(() => visible(session, '.pdf-page-wrapper[data-page="1"] img.pdf-page-canvas'), 'page 1 drawn', 20000)
  await run(session, `const app = ${STORE}; app.setZoom(app.activeDocument.id, 1)`)
  await until(async () => (await frameOf(session, 1)).zoom === 1, 'zoom 100%')
  await new Promise((resolve) => setTimeout(resolve, 300))
  const before = (await activeDoc(session)).marks.length
  const f = await frameOf(session, 1)
  await click(session, '.toolbar-button[data-tool="rectangle"]')
  await drag(session, at(f, 100, 150), at(f, 260, 230))
  await until(async () => (await activeDoc(session)).marks.length === before + 1, 'the rectangle')
  await click(session, '.toolbar-button[data-tool="select"]').catch(() => {})
}

programSuite(
  'saving a signed document',
  (suite) => {
    const session = () => suite.app.session

    suite.check('a rectangle and a filled field are appended: pdfsig still calls the signature valid', async () => {
      await acceptAgreement(session())
      await until(async () => (await activeDoc(session()))?.name === 'contract.pdf', 'the contract')
      await fromToolsMenu(session(), 'digital-signature')
      await until(() => visible(session(), '.sig-none'), 'the dialog saying the document is unsigned', 20000)
      portal.answer(p12)
      await click(session(), '.sig-choose')
      await until(async () => (await text(session(), '.sig-choose')) === 'signer.p12', 'the chosen certificate')
      await type(session(), '#sig-password', 'correct horse')
      portal.answer(signed)
      await click(session(), '.sig-sign-button')
      await closeMessage(session(), /^Signed copy saved\.$/)
      assert.match(pdfsig(signed), /Signature Validation: Signature is Valid\./)
      const signedBytes = fs.readFileSync(signed)

      await openWithKeys(session(), signed)
      await until(async () => (await activeDoc(session()))?.name === 'contract_signed.pdf', 'the signed copy open', 20000)
      await drawRectangle(session())
      await until(() => visible(session(), '.form-field[data-field="buyer"]'), 'the form field over the page')
      await type(session(), '.form-field[data-field="buyer"]', 'Ada Lovelace')
      await session().pressKeys(['s'], [CTRL])
      await saved(session())

      const after = fs.readFileSync(signed)
      assert.ok(after.length > signedBytes.length)
      assert.ok(after.subarray(0, signedBytes.length).equals(signedBytes), 'the signed bytes are untouched')
      execFileSync('qpdf', ['--check', signed], { stdio: 'pipe' })
      const report = pdfsig(signed)
      assert.match(report, /Signer Certificate Common Name: Test Signer/)
      assert.match(report, /Signature Validation: Signature is Valid\./)
      // The signature covers its own revision; the update follows it.
      assert.doesNotMatch(report, /Total document signed/)
      const { marks, fields } = inFile(signed)
      assert.deepEqual(marks.map(([subtype]) => subtype), ['/Square'])
      assert.match(marks[0][1], /^u:brevane-/)
      assert.equal(fields.buyer, 'u:Ada Lovelace')
    })

    suite.check('removing a page asks before the signatures are lost: Cancel writes nothing, Save a Copy writes the copy', async () => {
      const before = fs.readFileSync(signed)
      await run(session(), "document.querySelector('.page-thumb:nth-child(2)').scrollIntoView()")
      await click(session(), '.page-thumb:nth-child(2) .page-thumb-delete')
      await until(async () => (await activeDoc(session())).pages === 1, 'page 2 gone')
      await session().pressKeys(['s'], [CTRL])
      await until(() => visible(session(), '.signed-save-message'), 'the question about the signatures')
      assert.equal(await text(session(), '.signed-save-message'), "Saving will invalidate the document's signatures")
      assert.deepEqual(
        await run(session(), "return [...document.querySelectorAll('.signed-save-cancel, .signed-save-anyway, .signed-save-copy')].map((b) => b.textContent.trim())"),
        ['Cancel', 'Save Anyway', 'Save a Copy'],
      )
      await click(session(), '.signed-save-cancel')
      await until(async () => !(await visible(session(), '.signed-save-message')), 'the question to close')
      assert.equal((await activeDoc(session())).isModified, true)
      assert.ok(fs.readFileSync(signed).equals(before), 'nothing was written')

      await session().pressKeys(['s'], [CTRL])
      await until(() => visible(session(), '.signed-save-copy'), 'the question again')
      portal.answer(copy)
      await click(session(), '.signed-save-copy')
      await saved(session())
      assert.equal((await activeDoc(session())).name, 'contract_copy.pdf')
      assert.equal(execFileSync('qpdf', ['--show-npages', copy], { encoding: 'utf8' }).trim(), '1')
      assert.ok(fs.readFileSync(signed).equals(before), 'the signed file is as it was')
      assert.match(pdfsig(signed), /Signature Validation: Signature is Valid\./)
    })
  },
  async () => ({ args: [contract], env: (await startPortal(path.join(folder, 'portal'))).env }),
)

programSuite(
  'saving a protected document',
  (suite) => {
    const session = () => suite.app.session

    suite.check('printing forbidden without a password stays forbidden after a save with a mark', async () => {
      await acceptAgreement(session())
      await until(async () => (await activeDoc(session()))?.name === 'restricted.pdf', 'the document, opened without a question')
      assert.equal(await visible(session(), '#pdf-password'), false)
      await drawRectangle(session())
      await session().pressKeys(['s'], [CTRL])
      await closeMessage(session(), /^"restricted\.pdf" was saved with the restrictions it had\. Its owner password was replaced by a new random one/)
      await saved(session())
      const shown = showEncryption(restricted)
      assert.match(shown, /print low resolution: not allowed/)
      assert.match(shown, /print high resolution: not allowed/)
      assert.match(shown, /extract for any purpose: allowed/)
      assert.match(shown, /Supplied password is user password/)
      // The old owner password no longer lifts the restriction.
      assert.doesNotMatch(showEncryption(restricted, 'owner'), /Supplied password is owner password/)
      execFileSync('qpdf', ['--check', restricted], { stdio: 'pipe' })
      assert.deepEqual(inFile(restricted).marks.map(([subtype]) => subtype), ['/Square'])
    })

    suite.check('Keep Password keeps both passwords and what the owner allowed', async () => {
      await openWithKeys(session(), both)
      await until(() => visible(session(), '#pdf-password'), 'the password prompt', 20000)
      await type(session(), '#pdf-password', 'reader')
      await click(session(), '.password-open')
      await until(async () => (await activeDoc(session()))?.name === 'both.pdf', 'the unlocked document', 20000)
      await drawRectangle(session())
      await session().pressKeys(['s'], [CTRL])
      await until(() => visible(session(), '.save-protection-keep'), 'the protection question')
      await click(session(), '.save-protection-keep')
      await saved(session())
      assert.equal(spawnSync('qpdf', ['--check', both]).status === 0, false, 'no password opens it')
      const asUser = showEncryption(both, 'reader')
      assert.match(asUser, /Supplied password is user password/)
      assert.match(asUser, /print high resolution: not allowed/)
      assert.match(asUser, /modify anything: not allowed/)
      const asOwner = showEncryption(both, 'boss')
      assert.match(asOwner, /Supplied password is owner password/)
      assert.match(asOwner, /print high resolution: not allowed/)
      assert.deepEqual(inFile(both, 'reader').marks.map(([subtype]) => subtype), ['/Square'])
    })
  },
  async () => ({ args: [restricted], env: (await startPortal(path.join(folder, 'portal-2'))).env }),
)
