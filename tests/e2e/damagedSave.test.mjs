// Saving a document the viewer shows but whose structure the writing library
// cannot parse (a stray brace in its trailer): a rectangle drawn with the
// pointer and Ctrl+S write the file from the native repair, with the page's
// text and the rectangle, and no error is shown.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { programSuite, until } from './harness.mjs'
import { acceptAgreement, click, drag, run, STORE, visible } from './page.mjs'

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-damaged-save-'))
after(() => fs.rmSync(folder, { recursive: true, force: true }))

const made = path.join(folder, 'made.pdf')
const plain = path.join(folder, 'plain.pdf')
const file = path.join(folder, 'damaged.pdf')
execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-sPAPERSIZE=letter', '-o', made, '-c',
  '/Helvetica findfont 30 scalefont setfont 72 700 moveto (Damaged report) show showpage'])
execFileSync('qpdf', ['--qdf', '--object-streams=disable', made, plain])
fs.writeFileSync(file, fs.readFileSync(plain, 'latin1').replace('trailer <<', 'trailer <<\n  /Something {'), 'latin1')

// The /NM of every annotation in a file.
const names = (pdf) => {
  const json = JSON.parse(execFileSync('qpdf', ['--json=2', '--json-key=qpdf', pdf], { encoding: 'utf8' }))
  return Object.values(json.qpdf[1]).map((o) => o.value?.['/NM']).filter(Boolean)
}

programSuite(
  'saving a document the writing library cannot parse',
  (suite) => {
    const session = () => suite.app.session
    suite.check('a rectangle drawn and Ctrl+S write the repaired file with the rectangle and the text', async () => {
      await acceptAgreement(session())
      await until(() => visible(session(), '.pdf-page-wrapper[data-page="1"] .text-layer-item'), 'the text of page 1', 20000)
      await run(session(), `const app = ${STORE}; app.setZoom(app.activeDocument.id, 1)`)
      await click(session(), '.toolbar-button[data-tool="rectangle"]')
      const f = await run(session(), "const r = document.querySelector('.pdf-page-wrapper[data-page=\"1\"]').getBoundingClientRect(); return { left: r.left, top: r.top }")
      await drag(session(), { x: f.left + 100, y: f.top + 200 }, { x: f.left + 260, y: f.top + 280 }, 8)
      const id = await until(() => run(session(), `return ${STORE}.activeDocument.pages[0].annotations.find((a) => a.type === 'rectangle')?.id ?? null`), 'the rectangle')
      await session().pressKeys(['s'], ['\uE009'])
      await until(() => run(session(), `return ${STORE}.activeDocument.isModified === false`), 'the document saved', 20000)
      assert.equal(await visible(session(), '.message-dialog'), false)
      execFileSync('qpdf', ['--check', file], { stdio: 'pipe' })
      assert.deepEqual(names(file), [`u:brevane-${id}`])
      assert.match(execFileSync('pdftotext', [file, '-'], { encoding: 'utf8' }), /Damaged report/)
    })
  },
  { args: [file] },
)
