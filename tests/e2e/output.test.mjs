// Copies of a document in other forms, made in the real program as a person
// makes them: the File menu, the dialog's fields and buttons. The written
// files are checked with qpdf and Ghostscript's own tools; the open document
// is left as it was. File dialogs are answered by the portal's test backend.
import assert from 'node:assert/strict'
import { execFileSync, spawnSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { programSuite, until } from './harness.mjs'
import { startFileChooserPortal } from './portal.mjs'
import { acceptAgreement, click, run, STORE, visible } from './page.mjs'

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-output-'))
const out = (name) => path.join(folder, name)
const CTRL = '\uE009'
const SHIFT = '\uE008'

function gs(name, postscript) {
  const file = path.join(folder, name)
  execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-sPAPERSIZE=letter', '-o', file, '-c', postscript])
  return file
}
const report = gs('report.pdf', '/Helvetica findfont 24 scalefont setfont 1 1 2 { 72 650 moveto (Annual report page ) show 1 string cvs show showpage } for')
const before = fs.readFileSync(report)
// Two pages, the first with an 800 x 800 picture of noise at about 120 ppi: the smallest preset has pixels to drop.
const fat = gs('fat.pdf', '/Helvetica findfont 24 scalefont setfont 72 720 moveto (Annual report page 1) show /str 2400 string def gsave 72 100 translate 468 468 scale 800 800 8 [800 0 0 -800 0 800] { 0 1 2399 { str exch rand -16 bitshift 255 and put } for str } false 3 colorimage grestore showpage 72 720 moveto (Annual report page 2) show showpage')
// qpdf --requires-password: 0 a password is needed, 2 the file is not encrypted.
const requiresPassword = (file) => spawnSync('qpdf', ['--requires-password', file]).status

let portal = null
after(async () => {
  await portal?.stop()
  fs.rmSync(folder, { recursive: true, force: true })
})
const saveRequests = () => portal.requests().filter((r) => r.method === 'SaveFile')

const text = (session, css) => run(session, 'return document.querySelector(arguments[0])?.textContent.trim() ?? null', [css])
const activeDoc = (session) => run(session, `const d = ${STORE}.activeDocument; return d && { name: d.name, isModified: d.isModified }`)

async function fromFileMenu(session, id) {
  await click(session, '[data-menu="file"]')
  await until(() => visible(session, `[data-menu-list="file"] [data-command="${id}"]:not([disabled])`), `${id} enabled in the File menu`)
  await click(session, `[data-menu-list="file"] [data-command="${id}"]`)
}

async function type(session, css, value) {
  await click(session, css)
  await session.pressKeys([...value])
}

async function closeMessage(session, pattern) {
  await until(() => visible(session, '.message-dialog'), 'a message', 20000)
  const said = await text(session, '.message-text')
  assert.match(said, pattern)
  await click(session, '.message-ok')
  await until(async () => !(await visible(session, '.message-dialog')), 'the message to close')
  return said
}

async function openWithKeys(session, file) {
  portal.answer(file)
  await session.pressKeys(['o'], [CTRL])
  await until(async () => (await activeDoc(session))?.name === path.basename(file), `${path.basename(file)} open`, 20000)
}

programSuite(
  'copies in other forms',
  (suite) => {
    const session = () => suite.app.session

    suite.check('Save with Password writes a copy qpdf cannot open without the password', async () => {
      await acceptAgreement(session())
      await until(async () => (await activeDoc(session()))?.name === 'report.pdf', 'the document')
      await fromFileMenu(session(), 'save-encrypted')
      await until(() => visible(session(), '#user-password'), 'the password dialog', 20000)
      assert.equal(await run(session(), 'return document.activeElement?.id'), 'user-password')
      await session().pressKeys([...'open sesame'])
      await type(session(), '#confirm-password', 'open sesamE')
      assert.equal(await text(session(), '.enc-mismatch'), 'The passwords do not match.')
      assert.equal(await run(session(), "return document.querySelector('.enc-save').disabled"), true)
      await session().pressKeys(['\uE003'])
      await session().pressKeys(['e'])
      portal.answer(out('report_encrypted.pdf'))
      await click(session(), '.enc-save')
      await closeMessage(session(), /^The document was saved with a password\.$/)
      assert.equal(await visible(session(), '.encrypt-modal'), false)
      assert.equal(saveRequests().at(-1).options.current_name, 'report_encrypted.pdf')

      const written = out('report_encrypted.pdf')
      assert.equal(requiresPassword(written), 0)
      execFileSync('qpdf', ['--password=open sesame', '--check', written], { stdio: 'pipe' })
      assert.notEqual(spawnSync('qpdf', ['--password=wrong', '--check', written]).status, 0)
      assert.match(execFileSync('pdftotext', ['-upw', 'open sesame', written, '-'], { encoding: 'utf8' }), /Annual report page 2/)
    })

    suite.check('the open document stays unencrypted: saved again it opens without a password', async () => {
      assert.deepEqual(await activeDoc(session()), { name: 'report.pdf', isModified: false })
      assert.deepEqual(fs.readFileSync(report), before)
      portal.answer(out('copy.pdf'))
      await session().pressKeys(['s'], [CTRL, SHIFT])
      await until(() => fs.existsSync(out('copy.pdf')), 'the copy to be written', 20000)
      assert.equal(requiresPassword(out('copy.pdf')), 2)
      execFileSync('qpdf', ['--check', out('copy.pdf')], { stdio: 'pipe' })
    })

    suite.check('Compress PDF with a preset shows the report and saves a smaller, sound copy', async () => {
      await openWithKeys(session(), fat)
      await fromFileMenu(session(), 'compress')
      await until(() => run(session(), "const b = document.querySelector('.cmp-run'); return !!b && !b.disabled"), 'compression to be ready', 20000)
      await click(session(), '.cmp-preset-screen input')
      await click(session(), '.cmp-run')
      await until(() => visible(session(), '.cmp-result'), 'the report', 60000)
      const original = fs.statSync(fat).size
      assert.match(await text(session(), '.cmp-summary'), /^.+ → .+ \(\d+% smaller\)$/)
      assert.equal(await text(session(), '.cmp-features tr[data-feature="pages"] td:last-child'), '2')
      assert.ok(await visible(session(), '.cmp-space tr[data-class="total"]'))
      portal.answer(out('fat_compressed.pdf'))
      await click(session(), '.cmp-save')
      await closeMessage(session(), /^Compressed from .+ to .+ \([\d.]+% smaller\), saved to .*fat_compressed\.pdf\.$/)
      assert.equal(saveRequests().at(-1).options.current_name, 'fat_compressed.pdf')
      const written = out('fat_compressed.pdf')
      assert.ok(fs.statSync(written).size < original)
      execFileSync('qpdf', ['--check', written], { stdio: 'pipe' })
      assert.match(execFileSync('pdftotext', [written, '-'], { encoding: 'utf8' }), /Annual report page 2/)
      assert.equal(fs.statSync(fat).size, original, 'the original is unchanged')
    })

    suite.check('Export as PDF/A-2b writes a copy that carries the PDF/A identification', async () => {
      await fromFileMenu(session(), 'export-pdfa')
      await until(() => run(session(), "const b = document.querySelector('.pdfa-export'); return !!b && !b.disabled"), 'the export to be ready', 20000)
      await click(session(), '.pdfa-level-2b input')
      portal.answer(out('fat_PDFA-2B.pdf'))
      await click(session(), '.pdfa-export')
      await until(async () => !(await visible(session(), '.pdfa-modal')), 'the dialog to close once saved', 60000)
      assert.equal(saveRequests().at(-1).options.current_name, 'fat_PDFA-2B.pdf')
      const written = out('fat_PDFA-2B.pdf')
      execFileSync('qpdf', ['--check', written], { stdio: 'pipe' })
      // Ghostscript writes the XMP metadata stream uncompressed.
      const xmp = fs.readFileSync(written, 'latin1')
      assert.match(xmp, /pdfaid:part\s*=\s*['"]2['"]|<pdfaid:part>2</)
      assert.match(xmp, /pdfaid:conformance\s*=\s*['"]B['"]|<pdfaid:conformance>B</)
      assert.match(execFileSync('pdftotext', [written, '-'], { encoding: 'utf8' }), /Annual report page 1/)
    })
  },
  async () => ({ args: [report], env: (portal = await startFileChooserPortal(path.join(folder, 'portal'))).env }),
)
