// Text recognition of scanned pages that are turned, by the file, in the
// editor or both, run from the Tools menu as a person runs it: the hidden
// text it writes lies over the words as the page shows them, in the saved
// file and under the program's own search; the editable boxes it makes sit
// over the words on screen and in the saved file. A text box placed on a
// page turned in the editor stays a text box.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import { createRequire } from 'node:module'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { programSuite, REPO, steady, until } from './harness.mjs'
import { boxOf, shownPoint, union, words } from './pageSpace.mjs'
import { acceptAgreement, chooseMenu, click, drag, press, run, showTab, STORE, visible } from './page.mjs'

const web = createRequire(path.join(REPO, 'web/package.json'))
const { PDFDocument, PDFName } = web('pdf-lib')

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-ocr-turned-'))
after(() => fs.rmSync(folder, { recursive: true, force: true }))
const CTRL = '\uE009'

// A scan: two lines typed by Ghostscript, kept only as a picture of the page.
const typed = path.join(folder, 'typed.pdf')
const scan = path.join(folder, 'scan.pdf')
execFileSync('gs', [
  '-q',
  '-dNOPAUSE',
  '-dBATCH',
  '-sDEVICE=pdfwrite',
  '-sPAPERSIZE=letter',
  '-o',
  typed,
  '-c',
  '/Helvetica-Bold findfont 40 scalefont setfont 72 650 moveto (Quarterly invoice) show 72 560 moveto (Payment received) show showpage',
])
execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfimage24', '-r150', '-o', scan, typed])

// The scan as a scanner lays it sideways: its picture turned back by `turn`,
// so that turned by it the page reads upright.
function sideways(turn) {
  if (!turn) return scan
  const marked = path.join(folder, `back${turn}.pdf`)
  const out = path.join(folder, `sideways${turn}.pdf`)
  execFileSync('qpdf', [scan, `--rotate=+${360 - turn}`, marked])
  execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfimage24', '-r150', '-o', out, marked])
  return out
}
const turnOf = (p) => (p.file + p.editor) % 360
// Pages lying sideways as scanned, turned upright by the file (its /Rotate,
// set by qpdf) or by the person in the editor, or partly by each.
function scanned(name, pages) {
  const flat = path.join(folder, `${name}.flat.pdf`)
  const out = path.join(folder, name)
  execFileSync('qpdf', ['--empty', '--pages', ...pages.flatMap((p) => [sideways(turnOf(p)), '1']), '--', flat])
  const turns = pages.flatMap((p, i) => (p.file ? [`--rotate=+${p.file}:${i + 1}`] : []))
  execFileSync('qpdf', [flat, ...turns, out])
  return out
}
const SEARCHABLE = [
  { n: 1, file: 90, editor: 0 },
  { n: 2, file: 0, editor: 90 },
  { n: 3, file: 180, editor: 90 },
]
const EDITABLE = [
  { n: 1, file: 270, editor: 0 },
  { n: 2, file: 0, editor: 90 },
]
const searchable = scanned('searchable.pdf', SEARCHABLE)
const editable = scanned('editable.pdf', EDITABLE)

// Where the typed words lie on the upright page, which every page shows.
const TYPED = words(typed, 1)
const wordShown = (text) => {
  const w = TYPED.find((t) => t.text === text)
  assert.ok(w, `pdftotext finds "${text}" in the typed page`)
  return w
}
const WORDS = ['Quarterly', 'invoice', 'Payment', 'received']

// `got` lies where `want` is: its ends along the line within `along`, its top
// and bottom within `across` (the recognised box is the ink, the typed one the
// font's height).
function lies(got, want, what, { along = 8, across = 14 } = {}) {
  const text = `${what}: ${JSON.stringify(got)} for ${JSON.stringify(want)}`
  assert.ok(Math.abs(got.left - want.left) <= along && Math.abs(got.right - want.right) <= along, `along the line, ${text}`)
  assert.ok(Math.abs(got.top - want.top) <= across && Math.abs(got.bottom - want.bottom) <= across, `across the line, ${text}`)
}

const activeDoc = (session) => run(session, `const d = ${STORE}.activeDocument; return d && { name: d.name, isModified: d.isModified }`)
const frameOf = (session, n) =>
  run(
    session,
    `const r = document.querySelector('.pdf-page-wrapper[data-page="${n}"]').getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width, height: r.height }`,
  )
// Through the page box, as a person goes to a page; `text`: wait for its text layer too.
async function showPage(session, n, { text = false } = {}) {
  if ((await run(session, `return ${STORE}.activeDocument.currentPage`)) !== n) {
    await click(session, '.page-input')
    await session.pressKeys([...String(n), '\uE007'])
  }
  await until(() => run(session, `return ${STORE}.activeDocument.currentPage === ${n}`), `page ${n} current`)
  await until(() => visible(session, `.pdf-page-wrapper[data-page="${n}"] img.pdf-page-canvas:not(.pdf-page-turning)`), `page ${n} drawn`, 20000)
  if (text) await until(() => visible(session, `.pdf-page-wrapper[data-page="${n}"] .text-layer-item`), `the text of page ${n}`, 20000)
  await steady(async () => JSON.stringify(await frameOf(session, n)), `page ${n} still`)
  return frameOf(session, n)
}
// Boxes on the screen of what the page frame holds, as boxes on the page as shown (zoom 100%).
const shownBoxes = (session, n, css) =>
  run(
    session,
    `const f = document.querySelector('.pdf-page-wrapper[data-page="${n}"]'); const o = f.getBoundingClientRect()
    return [...f.querySelectorAll(arguments[0])].map((e) => { const r = e.getBoundingClientRect(); return { left: r.left - o.left, top: r.top - o.top, right: r.right - o.left, bottom: r.bottom - o.top, text: e.textContent } })`,
    [css],
  )
const marks = (session, n) => run(session, `return JSON.parse(JSON.stringify(${STORE}.activeDocument.pages[arguments[0] - 1].annotations || []))`, [n])

async function turnInEditor(session, pages) {
  await run(session, `const app = ${STORE}; app.setZoom(app.activeDocument.id, 1)`)
  await until(() => run(session, `return ${STORE}.activeDocument.zoom === 1`), 'zoom 100%')
  for (const p of pages.filter((q) => q.editor)) {
    await showPage(session, p.n)
    await click(session, '.rotate-page')
    await until(() => run(session, `return ${STORE}.activeDocument.pages[${p.n - 1}].rotation === ${turnOf(p)}`), `page ${p.n} turned`)
  }
}

// Every page, in the mode chosen in the dialog; the dialog is closed after.
async function recognise(session, mode, pageCount) {
  await chooseMenu(session, 'tools', 'ocr')
  await until(() => run(session, "const b = document.querySelector('.ocr-start'); return !!b && !b.disabled"), 'OCR to be ready', 20000)
  await click(session, `.ocr-mode-${mode}`)
  assert.equal(await run(session, "return document.querySelector('.ocr-pages-line').textContent.trim()"), `All ${pageCount} pages`)
  await click(session, '.ocr-start')
  await until(() => visible(session, '.ocr-done'), 'recognition to finish', 180000)
  const summary = await run(session, "return document.querySelector('.ocr-summary')?.textContent.trim() ?? null")
  assert.match(summary ?? '', new RegExp(`^Processed ${pageCount} pages with average confidence of \\d+%$`))
  await click(session, '.ocr-done')
  await until(async () => !(await visible(session, '.ocr-modal')), 'the dialog to close')
}

async function saveWithKeys(session) {
  await session.pressKeys(['s'], [CTRL])
  await until(async () => (await activeDoc(session)).isModified === false, 'the document saved', 30000)
}

// The annotations of a subtype on page n of a saved file, each as its /Rect on the page as shown.
async function savedBoxes(pdf, n, subtype) {
  const doc = await PDFDocument.load(fs.readFileSync(pdf))
  const page = doc.getPage(n - 1)
  const turn = page.getRotation().angle
  const { width, height } = page.getSize()
  const annots =
    page.node
      .Annots()
      ?.asArray()
      .map((r) => doc.context.lookup(r)) ?? []
  return annots
    .filter((a) => a.lookup(PDFName.of('Subtype')) === PDFName.of(subtype))
    .map((a) => {
      const [x0, y0, x1, y1] = a
        .lookup(PDFName.of('Rect'))
        .asArray()
        .map((v) => v.asNumber())
      return {
        ...boxOf([shownPoint(x0, y0, turn, width, height), shownPoint(x1, y1, turn, width, height)]),
        text: a.lookup(PDFName.of('Contents'))?.decodeText?.() ?? '',
      }
    })
}

programSuite(
  'text recognition on turned pages',
  (suite) => {
    const session = () => suite.app.session

    suite.check('the searchable text of turned pages lies over their words in the saved file and under search', async () => {
      await acceptAgreement(session())
      await until(async () => (await run(session(), "return document.querySelectorAll('.gtk-tab').length")) === 2, 'both documents', 20000)
      await showTab(session(), 'searchable.pdf')
      await turnInEditor(session(), SEARCHABLE)
      await recognise(session(), 'searchable', SEARCHABLE.length)
      await saveWithKeys(session())
      execFileSync('qpdf', ['--check', searchable], { stdio: 'pipe' })
      for (const p of SEARCHABLE) {
        const found = words(searchable, p.n)
        for (const text of WORDS) {
          const w = found.find((f) => f.text === text)
          assert.ok(w, `"${text}" found on page ${p.n}: ${found.map((f) => f.text).join(' ')}`)
          lies(w, wordShown(text), `"${text}" of page ${p.n} turned ${turnOf(p)}`)
        }
      }
      // The program's search finds the word on every page and highlights it where it is shown.
      await click(session(), '.search-input')
      await session().pressKeys([...'invoice'])
      await until(() => run(session(), "return document.querySelector('.search-count')?.textContent.trim()").then((t) => /\/3$/.test(t ?? '')), 'three hits')
      for (const p of SEARCHABLE) {
        await showPage(session(), p.n, { text: true })
        const [seen] = await until(async () => {
          const boxes = await shownBoxes(session(), p.n, '.search-highlight')
          return boxes.length ? boxes : null
        }, `the hit on page ${p.n} highlighted`)
        // The hidden words are set a little smaller than the line: the highlight is their height.
        lies(seen, wordShown('invoice'), `the highlight on page ${p.n}`, {
          across: 20,
        })
      }
      await session().pressKeys(['\uE00C'])
      // Dragged over with the Select tool, the words are selected where they are shown.
      await click(session(), '.toolbar-button[data-tool="select"]')
      await until(async () => (await run(session(), `return ${STORE}.currentTool`)) === 'select', 'the select tool')
      for (const p of SEARCHABLE) {
        const f = await showPage(session(), p.n, { text: true })
        const [from, to] = [wordShown('Quarterly'), wordShown('invoice')]
        const middle = (from.top + from.bottom) / 2
        await drag(session(), { x: f.left + from.left + 2, y: f.top + middle }, { x: f.left + to.right - 2, y: f.top + middle }, 10)
        const selected = await until(async () => {
          const t = await run(session(), 'return window.getSelection().toString()')
          return /Quarterly\s+invoic/.test(t) ? t : null
        }, `the words of page ${p.n} selected`)
        assert.doesNotMatch(selected, /Payment/)
        const rects = await run(
          session(),
          `const o = document.querySelector('.pdf-page-wrapper[data-page="${p.n}"]').getBoundingClientRect()
          return [...window.getSelection().getRangeAt(0).getClientRects()].filter((r) => r.width > 1 && r.height > 1)
            .map((r) => ({ left: r.left - o.left, top: r.top - o.top, right: r.right - o.left, bottom: r.bottom - o.top }))`,
        )
        lies(union(rects), union([from, to]), `the selection on page ${p.n}`, { along: 10, across: 20 })
        // Copied, the words of the line come apart by a space.
        await session().pressKeys(['c'], [CTRL])
        const clip = await until(
          () => run(session(), "return localStorage.getItem('Brevane_clipboard')").then((t) => (t && JSON.parse(t)[0]?.content) || null),
          `the copied text of page ${p.n}`,
        )
        assert.match(clip, /^Quarterly invoic/, `copied from page ${p.n}: ${JSON.stringify(clip)}`)
        await run(session(), "localStorage.removeItem('Brevane_clipboard')")
        await run(session(), 'window.getSelection().removeAllRanges()')
      }
    })

    suite.check('the editable boxes of turned pages sit over their words on screen and in the saved file', async () => {
      await showTab(session(), 'editable.pdf')
      await turnInEditor(session(), EDITABLE)
      await recognise(session(), 'editable', EDITABLE.length)
      for (const p of EDITABLE) {
        const turn = turnOf(p)
        await showPage(session(), p.n)
        const want = union(WORDS.map(wordShown))
        const texts = await until(async () => {
          const boxes = await shownBoxes(session(), p.n, '.annotation-text')
          return boxes.length ? boxes : null
        }, `the recognised text on page ${p.n}`)
        assert.match(texts.map((b) => b.text).join(' '), /Quarterly\s+invoice[\s\S]*Payment\s+received/, `page ${p.n}`)
        lies(union(texts), want, `the text boxes of page ${p.n} turned ${turn} on screen`)
        // Each white cover lies round its text box.
        const covers = await shownBoxes(session(), p.n, '.annotation-rectangle')
        assert.equal(covers.length, texts.length, `a cover for each text box of page ${p.n}`)
        for (const t of texts) {
          assert.ok(
            covers.some((c) => c.left <= t.left + 1 && c.top <= t.top + 1 && c.right >= t.right - 1 && c.bottom >= t.bottom - 1),
            `a cover round ${JSON.stringify(t)} on page ${p.n}: ${JSON.stringify(covers)}`,
          )
        }
      }
      // A text box placed by a click on the page turned in the editor.
      const p = EDITABLE[1]
      const f = await showPage(session(), p.n)
      await click(session(), '.toolbar-button[data-tool="text"]')
      await until(async () => (await run(session(), `return ${STORE}.currentTool`)) === 'text', 'the text tool')
      // Below the words, inside the window.
      const low = Math.min(f.top + 420, (await run(session(), 'return window.innerHeight')) - 80)
      await press(session(), { x: f.left + 100, y: low })
      await until(() => run(session(), "return document.activeElement?.classList.contains('text-annotation-editor')"), 'the editor to have the focus')
      await session().pressKeys([...'Memo'])
      await press(session(), { x: f.left + f.width - 60, y: low + 50 })
      const memo = await until(async () => (await marks(session(), p.n)).find((m) => m.content === 'Memo'), 'the typed text stored')
      assert.equal(memo.type, 'text')
      await saveWithKeys(session())
      execFileSync('qpdf', ['--check', editable], { stdio: 'pipe' })
      for (const q of EDITABLE) {
        const turn = turnOf(q)
        const boxes = (await savedBoxes(editable, q.n, 'FreeText')).filter((b) => b.text !== 'Memo')
        assert.ok(boxes.length, `recognised text saved on page ${q.n}`)
        lies(union(boxes), union(WORDS.map(wordShown)), `the saved text boxes of page ${q.n} turned ${turn}`)
      }
      assert.equal((await savedBoxes(editable, p.n, 'FreeText')).filter((b) => b.text === 'Memo').length, 1, 'the placed text box saved as one')
    })
  },
  { args: [searchable, editable] },
)
