// Saving a long document after one new mark, in the real program: a
// rectangle drawn with the Rectangle tool by the pointer on page 1, then
// Ctrl+S, timed from the key press until the file on disk has been replaced,
// against `qpdf in.pdf out.pdf` on the same file (qpdf reads and writes the
// whole file too, with no mark to add). Both written files must be complete:
// every page, the text of each page, and the program's has the
// rectangle on page 1. Printed per document: both times, their ratio, and the
// saved file's size against the input's. One run of each.
// Usage: node bench/save.mjs [pages...]   (BREVANE_BIN / BREVANE_WEB_DIST pick the build)
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { launchApp, until } from '../tests/e2e/harness.mjs'
import { acceptAgreement, click, drag, run, STORE } from '../tests/e2e/page.mjs'

const sizes = process.argv.slice(2).map(Number).filter((n) => n > 0)
const PAGES = sizes.length ? sizes : [500, 2000]
const CTRL = '\uE009'
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-bench-save-'))

// Pages of 40 lines of running text in one font, which Ghostscript writes
// once and every page shares, as a long report or manual has.
function makeDocument(pages, file) {
  const ps = `/Helvetica findfont 11 scalefont setfont
    1 1 ${pages} { /n exch def
      0 1 39 { /l exch def 56 740 l 17 mul sub moveto
        (Page ) show n 10 string cvs show ( line ) show l 1 add 3 string cvs show
        (: the quick brown fox jumps over the lazy dog by the river bank.) show } for
      showpage } for`
  execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-sPAPERSIZE=a4', '-o', file, '-c', ps])
}

const text = (file) => execFileSync('pdftotext', [file, '-'], { encoding: 'utf8', maxBuffer: 256 * 1024 * 1024 }).split('\f').map((t) => t.replace(/\s+/g, ' ').trim())

// The file is whole: qpdf reads it without complaint, with every page and the
// text of each page as in the input.
function complete(file, input, pages) {
  execFileSync('qpdf', ['--check', file], { stdio: 'pipe' })
  const count = Number(execFileSync('qpdf', ['--show-npages', file], { encoding: 'utf8' }).trim())
  if (count !== pages) throw new Error(`${file} has ${count} pages, not ${pages}`)
  const want = text(input)
  const changed = text(file).findIndex((t, i) => t !== want[i])
  if (changed >= 0) throw new Error(`the text of page ${changed + 1} of ${file} changed`)
}

// The /NM of each /Square annotation on page 1.
function squaresOnFirstPage(file) {
  const json = JSON.parse(execFileSync('qpdf', ['--json=2', '--json-key=pages', file], { encoding: 'utf8', maxBuffer: 256 * 1024 * 1024 }))
  const pageRef = json.pages[0].object.split(' ')[0]
  const show = (n) => execFileSync('qpdf', [`--show-object=${n}`, file], { encoding: 'latin1' })
  const annots = show(pageRef).match(/\/Annots\s*\[([^\]]*)\]/)
  const refs = annots ? [...annots[1].matchAll(/(\d+) \d+ R/g)].map((m) => m[1]) : []
  return refs.map(show).filter((a) => /\/Subtype\s*\/Square/.test(a)).map((a) => a.match(/\/NM\s*\(([^)]*)\)/)?.[1])
}

const identity = (file) => {
  const s = fs.statSync(file, { bigint: true })
  return `${s.ino}:${s.mtimeNs}:${s.size}`
}

async function saveInProgram(file, pages) {
  const app = await launchApp({ args: [file] })
  try {
    const { session } = app
    await acceptAgreement(session)
    await until(() => run(session, `return ${STORE}.activeDocument?.pages?.length === ${pages}`), 'the document open', 120000)
    await until(() => run(session, "return !!document.querySelector('.pdf-page-wrapper[data-page=\"1\"] .text-layer-item')"), 'page 1 drawn', 60000)
    await run(session, `const app = ${STORE}; app.setZoom(app.activeDocument.id, 1)`)
    await sleep(500)
    await click(session, '.toolbar-button[data-tool="rectangle"]')
    const f = await run(session, "const r = document.querySelector('.pdf-page-wrapper[data-page=\"1\"]').getBoundingClientRect(); return { left: r.left, top: r.top }")
    await drag(session, { x: f.left + 100, y: f.top + 120 }, { x: f.left + 260, y: f.top + 200 }, 8)
    const mark = await until(() => run(session, `return ${STORE}.activeDocument.pages[0].annotations.find((a) => a.type === 'rectangle')?.id ?? null`), 'the rectangle in the document')
    const before = identity(file)
    // The clock runs from the key press to the file replaced on disk.
    const start = process.hrtime.bigint()
    const pressed = session.pressKeys(['s'], [CTRL])
    let written = null
    const deadline = Date.now() + 600000
    while (!written) {
      if (identity(file) !== before) written = process.hrtime.bigint()
      else if (Date.now() > deadline) throw new Error('the file was not written within ten minutes')
      else await sleep(2)
    }
    await pressed
    await until(() => run(session, `return ${STORE}.activeDocument.isModified === false`), 'the document saved', 60000)
    return { ms: Number(written - start) / 1e6, mark }
  } finally {
    await app.stop()
  }
}

function qpdfCopy(input, output) {
  const start = process.hrtime.bigint()
  execFileSync('qpdf', [input, output])
  return Number(process.hrtime.bigint() - start) / 1e6
}

try {
  const rows = []
  for (const pages of PAGES) {
    const input = path.join(folder, `in-${pages}.pdf`)
    makeDocument(pages, input)
    const saved = path.join(folder, `document-${pages}.pdf`)
    fs.copyFileSync(input, saved)
    const { ms, mark } = await saveInProgram(saved, pages)
    complete(saved, input, pages)
    const squares = squaresOnFirstPage(saved)
    if (!squares.includes(`brevane-${mark}`)) throw new Error(`the saved file has no rectangle ${mark} on page 1 (${squares})`)
    const copied = path.join(folder, `qpdf-${pages}.pdf`)
    const qpdfMs = qpdfCopy(input, copied)
    complete(copied, input, pages)
    const size = (f) => fs.statSync(f).size
    rows.push({ pages, ms, qpdfMs, inSize: size(input), outSize: size(saved), qpdfSize: size(copied) })
  }
  const kb = (n) => `${(n / 1024).toFixed(0)} KB`
  for (const r of rows) {
    console.log(`${r.pages} pages (${kb(r.inSize)}): Ctrl+S after one rectangle ${r.ms.toFixed(0)} ms, qpdf in.pdf out.pdf ${r.qpdfMs.toFixed(0)} ms, ratio ${(r.ms / r.qpdfMs).toFixed(1)}`)
    console.log(`  saved file ${kb(r.outSize)} = ${(r.outSize / r.inSize).toFixed(2)} x the input (qpdf's ${kb(r.qpdfSize)} = ${(r.qpdfSize / r.inSize).toFixed(2)} x)`)
  }
} finally {
  fs.rmSync(folder, { recursive: true, force: true })
}
