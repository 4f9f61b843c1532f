// The document tools in the real program, used as a person uses them: the
// Tools menu, the dialogs' fields and buttons, the keys. A scanned page is
// recognised and becomes searchable; a three-page document gets Bates
// numbers; a contract is signed with a certificate made here, and both
// pdfsig and the program's own check agree it is intact, and broken once one
// signed byte changes. File dialogs are answered by the portal's test backend.
import assert from 'node:assert/strict'
import { execFileSync, spawnSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { programSuite, until } from './harness.mjs'
import { startFileChooserPortal } from './portal.mjs'
import { acceptAgreement, click, run, STORE, visible } from './page.mjs'

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-doctools-'))
const CTRL = '\uE009'
const BACKSPACE = '\uE003'

function gs(name, postscript) {
  const file = path.join(folder, name)
  execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-sPAPERSIZE=letter', '-o', file, '-c', postscript])
  return file
}
const pdftotext = (file, page) => execFileSync('pdftotext', [...(page ? ['-f', String(page), '-l', String(page)] : []), file, '-'], { encoding: 'utf8' })

// A scan: text rendered by Ghostscript and kept only as a picture of the page.
const typed = gs('typed.pdf', '/Helvetica-Bold findfont 40 scalefont setfont 72 650 moveto (Quarterly invoice) show 72 560 moveto (Payment received) show showpage')
const scan = path.join(folder, 'scan.pdf')
execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfimage24', '-r150', '-o', scan, typed])
const three = gs('three.pdf', '/Helvetica findfont 24 scalefont setfont 1 1 3 { 72 650 moveto (Exhibit page ) show 1 string cvs show showpage } for')
const contract = gs('contract.pdf', '/Helvetica findfont 24 scalefont setfont 72 650 moveto (Contract of sale) show showpage')

// A self-signed certificate and its key in a PKCS#12 file, as openssl makes them.
const ssl = (...args) => execFileSync('openssl', args, { cwd: folder, stdio: 'pipe' })
ssl('req', '-x509', '-newkey', 'rsa:2048', '-keyout', 'signer.key', '-out', 'signer.crt', '-days', '30', '-nodes', '-subj', '/CN=Test Signer/O=Brevane Tests')
ssl('pkcs12', '-export', '-in', 'signer.crt', '-inkey', 'signer.key', '-out', 'signer.p12', '-passout', 'pass:correct horse')
const p12 = path.join(folder, 'signer.p12')
const signed = path.join(folder, 'contract_signed.pdf')
const tampered = path.join(folder, 'tampered.pdf')

let portal = null
after(async () => {
  await portal?.stop()
  fs.rmSync(folder, { recursive: true, force: true })
})
const answerFileDialog = (file) => portal.answer(file)
const dialogRequests = () => portal.requests()

const text = (session, css) => run(session, 'return document.querySelector(arguments[0])?.textContent.trim() ?? null', [css])
const activeDoc = (session) => run(session, `const d = ${STORE}.activeDocument; return d && { name: d.name, isModified: d.isModified }`)

async function activate(session, name) {
  await run(session, "[...document.querySelectorAll('.gtk-tab')].find((t) => t.querySelector('.tab-title').textContent.trim() === arguments[0]).click()", [name])
  await until(async () => (await activeDoc(session))?.name === name, `the tab ${name}`)
}

async function fromToolsMenu(session, id) {
  await click(session, '[data-menu="tools"]')
  await until(() => visible(session, `[data-menu-list="tools"] [data-command="${id}"]:not([disabled])`), `${id} enabled in the Tools menu`)
  await click(session, `[data-menu-list="tools"] [data-command="${id}"]`)
}

// Clicks into a field and types, as a person does; `replace` first clears it.
async function type(session, css, value, { replace = false } = {}) {
  await click(session, css)
  if (replace) {
    await session.pressKeys(['a'], [CTRL])
    await session.pressKeys([BACKSPACE])
  }
  await session.pressKeys([...value])
}

async function saveWithKeys(session) {
  await session.pressKeys(['s'], [CTRL])
  await until(async () => (await activeDoc(session)).isModified === false, 'the document to be saved')
}

async function closeMessage(session, pattern) {
  await until(() => visible(session, '.message-dialog'), 'a message')
  const said = await text(session, '.message-text')
  assert.match(said, pattern)
  await click(session, '.message-ok')
  await until(async () => !(await visible(session, '.message-dialog')), 'the message to close')
  return said
}

async function openWithKeys(session, file) {
  answerFileDialog(file)
  await session.pressKeys(['o'], [CTRL])
  await until(async () => (await activeDoc(session))?.name === path.basename(file), `${path.basename(file)} open`, 20000)
}

// What the signature dialog says of the active document's signatures.
async function signatureReport(session) {
  await fromToolsMenu(session, 'digital-signature')
  await until(() => visible(session, '.sig-record'), 'the checked signature', 20000)
  const report = await run(session, `return [...document.querySelectorAll('.sig-record')].map((e) => ({
    status: e.dataset.status, signer: e.querySelector('.sig-signer').textContent.trim(), says: e.querySelector('.sig-status').textContent.trim() }))`)
  await session.pressKeys(['\uE00C'])
  await until(async () => !(await visible(session, '.signature-modal')), 'the dialog to close')
  return report
}

programSuite(
  'the document tools',
  (suite) => {
    const session = () => suite.app.session

    suite.check('a scanned page is recognised from the OCR dialog and the saved file has its words', async () => {
      assert.equal(pdftotext(scan).trim(), '', 'the scan starts without text')
      await acceptAgreement(session())
      await until(async () => (await run(session(), "return document.querySelectorAll('.gtk-tab').length")) === 3, 'the three documents')
      await activate(session(), 'scan.pdf')
      await fromToolsMenu(session(), 'ocr')
      await until(() => run(session(), "const b = document.querySelector('.ocr-start'); return !!b && !b.disabled"), 'OCR to be ready')
      // The annotations hint belongs to the editable result only.
      assert.equal(await text(session(), '.ocr-pages-line'), '1 page')
      await click(session(), '.ocr-start')
      await until(() => visible(session(), '.ocr-done'), 'recognition to finish', 45000)
      assert.match(await text(session(), '.ocr-summary'), /^Processed 1 page with average confidence of \d+%$/)
      assert.equal(await visible(session(), '.ocr-annotations-hint'), false)
      await click(session(), '.ocr-done')
      await until(async () => !(await visible(session(), '.ocr-modal')), 'the dialog to close')
      await saveWithKeys(session())
      const words = pdftotext(scan)
      assert.match(words, /Quarterly\s+invoice/)
      assert.match(words, /Payment\s+received/)
    })

    suite.check('recognising the page again says it already has text and changes nothing', async () => {
      const before = fs.readFileSync(scan)
      await fromToolsMenu(session(), 'ocr')
      await until(() => run(session(), "const b = document.querySelector('.ocr-start'); return !!b && !b.disabled"), 'OCR to be ready')
      await click(session(), '.ocr-mode-editable')
      await click(session(), '.ocr-start')
      await until(() => visible(session(), '.ocr-done'), 'the run to finish', 20000)
      assert.equal(await text(session(), '.ocr-already-text'), 'Page(s) 1 already have text and were skipped.')
      assert.equal(await visible(session(), '.ocr-summary'), false)
      await click(session(), '.ocr-done')
      assert.equal((await activeDoc(session())).isModified, false)
      assert.deepEqual(fs.readFileSync(scan), before)
    })

    suite.check('Bates numbers typed into the dialog are on every page of the saved file', async () => {
      await activate(session(), 'three.pdf')
      await fromToolsMenu(session(), 'bates')
      await until(() => visible(session(), '#bates-prefix'), 'the Bates dialog')
      await type(session(), '#bates-prefix', 'CASE-')
      await type(session(), '#bates-start', '41', { replace: true })
      assert.equal(await text(session(), '.bates-preview'), 'CASE-000041 … CASE-000043')
      await click(session(), '.bates-apply')
      await until(async () => !(await visible(session(), '.bates-modal')), 'the dialog to close after stamping', 20000)
      await saveWithKeys(session())
      for (const page of [1, 2, 3]) {
        const words = pdftotext(three, page)
        assert.match(words, new RegExp(`Exhibit page ${page}`))
        assert.match(words, new RegExp(`CASE-00004${page}`))
      }
    })

    suite.check('a wrong certificate password is refused and nothing is saved', async () => {
      await activate(session(), 'contract.pdf')
      await fromToolsMenu(session(), 'digital-signature')
      await until(() => visible(session(), '.sig-none'), 'the dialog saying the document is unsigned', 20000)
      answerFileDialog(p12)
      await click(session(), '.sig-choose')
      await until(async () => (await text(session(), '.sig-choose')) === 'signer.p12', 'the chosen certificate')
      await type(session(), '#sig-password', 'wrong')
      await click(session(), '.sig-sign-button')
      await closeMessage(session(), /^Signing failed: Could not open the certificate file: the password is wrong$/)
      assert.equal(dialogRequests().filter((r) => r.method === 'SaveFile').length, 0)
      assert.ok(await visible(session(), '.signature-modal'), 'the dialog stays for another try')
    })

    suite.check('signing saves a copy pdfsig accepts, and the program reads its signature as intact', async () => {
      await type(session(), '#sig-password', 'correct horse', { replace: true })
      await type(session(), '#sig-reason', 'Approved')
      await type(session(), '#sig-location', 'Lisboa')
      answerFileDialog(signed)
      await click(session(), '.sig-sign-button')
      await closeMessage(session(), /^Signed copy saved\.$/)
      await until(async () => !(await visible(session(), '.signature-modal')), 'the dialog to close')
      const save = dialogRequests().filter((r) => r.method === 'SaveFile').at(-1)
      assert.equal(save.options.current_name, 'contract_signed.pdf')
      execFileSync('qpdf', ['--check', signed], { stdio: 'pipe' })
      const sig = spawnSync('pdfsig', [signed], { encoding: 'utf8' }).stdout
      assert.match(sig, /Signer Certificate Common Name: Test Signer/)
      assert.match(sig, /Signature Validation: Signature is Valid\./)
      assert.match(sig, /Signature Type: adbe\.pkcs7\.detached/)
      assert.match(sig, /Total document signed/)
      // The open document itself stays unsigned; the signed copy is opened to be checked.
      await openWithKeys(session(), signed)
      assert.deepEqual(await signatureReport(session()), [{ status: 'intact', signer: 'Test Signer', says: 'Intact; signer identity not verified' }])
      // Its details: the signing time written as dates are in the language, and the location typed.
      await fromToolsMenu(session(), 'digital-signature')
      await until(() => visible(session(), '.sig-record'), 'the checked signature', 20000)
      const details = await run(session(), "return [...document.querySelectorAll('.sig-record .sig-meta')].map((e) => e.textContent.trim())")
      await session().pressKeys(['\uE00C'])
      await until(async () => !(await visible(session(), '.signature-modal')), 'the dialog to close')
      assert.match(details[0], /^Signed [A-Z][a-z]{2} \d{1,2}, \d{4}, \d{1,2}:\d{2}\s?[AP]M · Issued by /)
      assert.deepEqual(details.slice(1), ['Reason: Approved', 'Location: Lisboa'])
    })

    suite.check('one changed byte in the signed range: pdfsig and the program both call it broken', async () => {
      const bytes = fs.readFileSync(signed)
      const [first] = /\/ByteRange \[(\d+) (\d+)/.exec(bytes.toString('latin1')).slice(1).map(Number)
      assert.equal(first, 0)
      // A byte of the header's comment line: the file still reads, its digest does not match.
      const at = bytes.indexOf('\n') + 2
      bytes[at] ^= 0x01
      fs.writeFileSync(tampered, bytes)
      const sig = spawnSync('pdfsig', [tampered], { encoding: 'utf8' }).stdout
      assert.match(sig, /Signature Validation: Digest Mismatch\./)
      await openWithKeys(session(), tampered)
      assert.deepEqual(await signatureReport(session()), [{ status: 'modified', signer: 'Test Signer', says: 'INVALID — the document was modified after this signature was applied.' }])
    })
  },
  async () => ({ args: [scan, three, contract], env: (portal = await startFileChooserPortal(path.join(folder, 'portal'))).env }),
)
