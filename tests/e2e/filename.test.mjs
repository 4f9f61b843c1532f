// A document whose file name holds a byte that is not UTF-8 (0xff), given on the command
// line: its tab shows a replacement character, and Ctrl+S writes the mark into that same
// file; no file of another name appears.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-filename-e2e-'))
after(() => fs.rmSync(folder, { recursive: true, force: true }))
const odd = Buffer.concat([Buffer.from(`${folder}/`), Buffer.from([0xff]), Buffer.from('.pdf')])

// WebDriver hands the program its arguments as JSON text, which cannot hold the byte: a
// small launcher adds the name as bytes.
const real = process.env.BREVANE_BIN || path.resolve(import.meta.dirname, '../../build/src/brevane')
const launcher = path.join(folder, 'brevane-with-odd-name')
fs.writeFileSync(launcher, `#!/bin/sh\nexec "${real}" "$@" "$(printf '${folder}/\\377.pdf')"\n`, { mode: 0o755 })
process.env.BREVANE_BIN = launcher

const { programSuite, until } = await import('./harness.mjs')
const { acceptAgreement, click, drag, run, STORE, visible } = await import('./page.mjs')

const plain = path.join(folder, 'plain.pdf')
execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-sPAPERSIZE=letter', '-o', plain, '-c',
  '/Helvetica findfont 24 scalefont setfont 72 700 moveto (Odd name) show showpage'])
fs.renameSync(plain, odd)
const names = () => fs.readdirSync(folder, { encoding: 'buffer' }).filter((n) => !n.equals(Buffer.from('brevane-with-odd-name')))

// What other readers see in the file, read through a copy under a plain name.
function marksInFile() {
  const copy = path.join(folder, 'inspect.tmp')
  fs.writeFileSync(copy, fs.readFileSync(odd))
  try {
    execFileSync('qpdf', ['--check', copy], { stdio: 'pipe' })
    const json = JSON.parse(execFileSync('qpdf', ['--json', '--json-key=qpdf', copy], { encoding: 'utf8' }))
    return Object.values(json.qpdf[1]).map((o) => o.value?.['/NM']).filter((n) => n?.startsWith('u:brevane-')).length
  } finally {
    fs.rmSync(copy)
  }
}

programSuite('a file name that is not UTF-8', (suite) => {
  const session = () => suite.app.session
  suite.check('the mark is saved into the same file and no other file appears', async () => {
    await acceptAgreement(session())
    await until(() => run(session(), `return ${STORE}.documents.length === 1`), 'the document')
    assert.deepEqual(await run(session(), "return [...document.querySelectorAll('.tab-title')].map((e) => e.textContent.trim())"), ['\uFFFD.pdf'])
    await until(() => visible(session(), '.pdf-page-wrapper[data-page="1"]'), 'page 1')
    const f = await run(session(), `const r = document.querySelector('.pdf-page-wrapper[data-page="1"]').getBoundingClientRect()
      return { left: r.left, top: r.top, zoom: ${STORE}.activeDocument.zoom }`)
    await click(session(), '.toolbar-button[data-tool="rectangle"]')
    await drag(session(), { x: f.left + 80 * f.zoom, y: f.top + 120 * f.zoom }, { x: f.left + 160 * f.zoom, y: f.top + 180 * f.zoom })
    await until(() => run(session(), `return ${STORE}.activeDocument.isModified`), 'the mark')
    await session().pressKeys(['s'], ['\uE009'])
    await until(() => run(session(), `return ${STORE}.activeDocument.isModified === false`), 'the save')
    assert.equal(await session().title(), '\uFFFD.pdf — Brevane')
    assert.deepEqual(names(), [odd.subarray(folder.length + 1)])
    assert.equal(marksInFile(), 1)
  })
})
