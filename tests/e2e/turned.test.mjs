// Working on turned pages as a person does: words highlighted by dragging the
// Highlight tool over them and underlined from a selection land on those
// words in the saved file, on a page the file itself turns and on pages
// turned in the editor; a form field of a turned page sits over its field,
// takes typing into the saved file and becomes a designer box in its place.
// Turned pages keep their shape when their document's tab is shown again,
// also those the view has not drawn.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import { createRequire } from 'node:module'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { programSuite, REPO, until } from './harness.mjs'
import { boxOf, shownPoint, union, words } from './pageSpace.mjs'
import { acceptAgreement, click, clickHolding, drag, run, stillCentre, STORE, visible } from './page.mjs'
import { covers, marksOf, pickTool, showPage, shownBoxes } from './pageFrames.mjs'

const web = createRequire(path.join(REPO, 'web/package.json'))
const { PDFDocument, PDFName, degrees } = web('pdf-lib')

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-turned-'))
after(() => fs.rmSync(folder, { recursive: true, force: true }))
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
const CTRL = '\uE009'
const SHIFT = '\uE008'

// Three letter pages with the same two lines of text. Page 1 is turned by the
// file, page 2 is turned in the editor, page 3 is turned half-way by the file
// and a quarter more in the editor. Pages 1 and 2 hold a text field.
const W = 612
const H = 792
const LINES = ['Alpha bravo charlie delta', 'echo foxtrot golf hotel']
const drawn = path.join(folder, 'drawn.pdf')
const file = path.join(folder, 'turned.pdf')
execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-sPAPERSIZE=letter', '-o', drawn, '-c',
  `1 1 3 { pop /Helvetica findfont 18 scalefont setfont 72 700 moveto (${LINES[0]}) show 72 660 moveto (${LINES[1]}) show showpage } for`])
const FIELD = { x: 300, y: 400, width: 200, height: 24 }
const PAGES = [
  { n: 1, file: 90, editor: 0, field: 'fieldOne', typed: 'Filed turn' },
  { n: 2, file: 0, editor: 90, field: 'fieldTwo', typed: 'Turned field' },
  { n: 3, file: 180, editor: 90 },
]
{
  const doc = await PDFDocument.load(fs.readFileSync(drawn))
  const form = doc.getForm()
  for (const p of PAGES) {
    const page = doc.getPage(p.n - 1)
    if (p.field) form.createTextField(p.field).addToPage(page, FIELD)
    if (p.file) page.setRotation(degrees(p.file))
  }
  fs.writeFileSync(file, await doc.save())
}

// The words as they lie on the upright page, in its own space.
const UPRIGHT = words(drawn, 1)
const word = (text) => UPRIGHT.find((w) => w.text === text)
// A point inside a word's line on the upright page: `along` from the word's
// start (negative: from its end), half-way down the line.
const onWord = (text, along) => {
  const w = word(text)
  return { x: along >= 0 ? w.left + along : w.right + along, y: H - (w.top + w.bottom) / 2 }
}

// A point of the upright page's own space on the screen.
const screenPoint = (f, p, turn) => {
  const s = shownPoint(p.x, p.y, turn)
  return { x: f.left + s.x, y: f.top + s.y }
}
const marks = marksOf
const tool = pickTool

// The marks of a subtype on page n of a saved file, each as the box of its
// QuadPoints on the page as shown.
async function quadBoxes(pdf, n, subtype) {
  const doc = await PDFDocument.load(fs.readFileSync(pdf))
  const page = doc.getPage(n - 1)
  const turn = page.getRotation().angle
  const annots = page.node.Annots()?.asArray().map((r) => doc.context.lookup(r)) ?? []
  return annots
    .filter((a) => a.lookup(PDFName.of('Subtype')) === PDFName.of(subtype))
    .map((a) => {
      const q = a.lookup(PDFName.of('QuadPoints')).asArray().map((v) => v.asNumber())
      const points = []
      for (let i = 0; i < q.length; i += 2) points.push(shownPoint(q[i], q[i + 1], turn))
      return boxOf(points)
    })
    .sort((a, b) => a.top - b.top || a.left - b.left)
}

programSuite(
  'marks, selections and form fields on turned pages',
  (suite) => {
    const session = () => suite.app.session

    suite.check('pages turned in the editor show turned', async () => {
      await acceptAgreement(session())
      await until(() => run(session(), `return ${STORE}.activeDocument?.pages?.length === 3`), 'the document', 20000)
      await run(session(), `const app = ${STORE}; app.setZoom(app.activeDocument.id, 1)`)
      await until(() => run(session(), `return ${STORE}.activeDocument.zoom === 1`), 'zoom 100%')
      for (const p of PAGES.filter((q) => q.editor)) {
        await showPage(session(), p.n)
        await click(session(), '.rotate-page')
        await until(() => run(session(), `return ${STORE}.activeDocument.pages[${p.n - 1}].rotation === ${(p.file + p.editor) % 360}`), `page ${p.n} turned`)
      }
    })

    suite.check('the Highlight tool dragged over two words of a turned page marks those words', async () => {
      await tool(session(), 'highlight')
      for (const p of PAGES) {
        const turn = (p.file + p.editor) % 360
        const f = await showPage(session(), p.n)
        assert.ok(turn % 180 === 0 ? f.height > f.width : f.width > f.height, `page ${p.n} shown at ${turn}: ${JSON.stringify(f)}`)
        await drag(session(), screenPoint(f, onWord('bravo', 2), turn), screenPoint(f, onWord('charlie', -2), turn), 10)
        await until(async () => (await marks(session(), p.n)).some((m) => m.type === 'highlight'), `the highlight on page ${p.n}`)
        // On the screen it lies over the two words.
        const want = union(['bravo', 'charlie'].map((t) => word(t)).map((w) => boxOf([shownPoint(w.left, H - w.top, turn), shownPoint(w.right, H - w.bottom, turn)])))
        const seen = await shownBoxes(session(), p.n, '.annotation-highlight')
        assert.equal(seen.length, 1, `one highlight on page ${p.n}`)
        covers(seen[0], want, `page ${p.n} on the screen`)
      }
    })

    // Beside the highlight: a press on a mark with the select tool moves the mark.
    suite.check('words selected across two lines of a turned page and underlined are underlined line by line', async () => {
      const p = PAGES[1]
      const turn = (p.file + p.editor) % 360
      await tool(session(), 'select')
      const f = await showPage(session(), p.n)
      await drag(session(), screenPoint(f, onWord('delta', 2), turn), screenPoint(f, onWord('golf', -2), turn), 10)
      await until(() => run(session(), 'return window.getSelection().toString()').then((t) => /elta[\s\S]*gol/.test(t)), 'the words selected')
      await click(session(), '.toolbar-button[data-tool="underline"]')
      await until(async () => (await marks(session(), p.n)).filter((m) => m.type === 'underline').length === 2, 'two underlines')
    })

    suite.check('a form field of a turned page sits over its field and takes typing', async () => {
      await tool(session(), 'select')
      for (const p of PAGES.filter((q) => q.field)) {
        const turn = (p.file + p.editor) % 360
        await showPage(session(), p.n)
        const want = boxOf([shownPoint(FIELD.x, FIELD.y, turn), shownPoint(FIELD.x + FIELD.width, FIELD.y + FIELD.height, turn)])
        const [seen] = await shownBoxes(session(), p.n, `.form-field[data-field="${p.field}"]`)
        assert.ok(seen, `the field of page ${p.n}`)
        for (const k of ['left', 'top', 'right', 'bottom']) assert.ok(Math.abs(seen[k] - want[k]) < 1.5, `page ${p.n} field ${k}: ${JSON.stringify(seen)} for ${JSON.stringify(want)}`)
        await click(session(), `.pdf-page-wrapper[data-page="${p.n}"] .form-field[data-field="${p.field}"]`)
        await session().pressKeys([...p.typed])
        await until(() => run(session(), `return document.querySelector('.form-field[data-field="${p.field}"]').value === arguments[0]`, [p.typed]), `typed into page ${p.n}'s field`)
      }
    })

    suite.check('saved with Ctrl+S, the marks cover the words pdftotext finds and the fields hold what was typed', async () => {
      await session().pressKeys(['s'], [CTRL])
      await until(() => run(session(), `return ${STORE}.activeDocument.isModified === false`), 'the document saved', 20000)
      execFileSync('qpdf', ['--check', file], { stdio: 'pipe' })
      for (const p of PAGES) {
        const found = words(file, p.n)
        const at = (text, line) => found.filter((w) => w.text === text)[line ?? 0]
        const highlights = await quadBoxes(file, p.n, 'Highlight')
        assert.equal(highlights.length, 1, `one highlight on page ${p.n}`)
        covers(highlights[0], union([at('bravo'), at('charlie')]), `page ${p.n} highlight`)
      }
      const underlines = await quadBoxes(file, 2, 'Underline')
      assert.equal(underlines.length, 2, 'two underlines on page 2')
      const found = words(file, 2)
      const at = (text) => found.find((w) => w.text === text)
      // Sorted by their place on the page as shown: at 90 degrees the second line lies left of the first.
      const [second, first] = underlines.sort((a, b) => a.left - b.left)
      // A selection's boxes are the web view's lines of text, a little taller than the words.
      covers(first, at('delta'), 'the first line underlined', 3, 8)
      covers(second, union([at('echo'), at('golf')]), 'the second line underlined', 3, 8)
      const form = (await PDFDocument.load(fs.readFileSync(file))).getForm()
      for (const p of PAGES.filter((q) => q.field)) assert.equal(form.getTextField(p.field).getText(), p.typed)
    })

    suite.check('Edit Form Fields makes each field of a turned page a box where the field was', async () => {
      await click(session(), '.toolbar-button[aria-label="Edit Form Fields"]')
      for (const p of PAGES.filter((q) => q.field)) {
        const turn = (p.file + p.editor) % 360
        await showPage(session(), p.n)
        const want = boxOf([shownPoint(FIELD.x, FIELD.y, turn), shownPoint(FIELD.x + FIELD.width, FIELD.y + FIELD.height, turn)])
        await until(async () => (await shownBoxes(session(), p.n, '.annotation-formfield')).length === 1, `the box of page ${p.n}'s field`)
        const [seen] = await shownBoxes(session(), p.n, '.annotation-formfield')
        for (const k of ['left', 'top', 'right', 'bottom']) assert.ok(Math.abs(seen[k] - want[k]) < 1.5, `page ${p.n} box ${k}: ${JSON.stringify(seen)} for ${JSON.stringify(want)}`)
      }
    })
  },
  { args: [file] },
)

// A document of many pages, every page turned in the page panel: shown again
// from its tab, the pages the view has not drawn keep their turned shape.
const many = path.join(folder, 'many.pdf')
const other = path.join(folder, 'other.pdf')
const COUNT = 30
execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-sPAPERSIZE=a4', '-o', many, '-c',
  `/Helvetica findfont 40 scalefont setfont 1 1 ${COUNT} { 72 650 moveto (Page ) show 4 string cvs show showpage } for`])
execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-sPAPERSIZE=a4', '-o', other, '-c', '/Helvetica findfont 40 scalefont setfont 72 650 moveto (Other) show showpage'])

const thumb = (n) => `.page-thumb:nth-child(${n})`
async function activate(session, name) {
  await run(session, "[...document.querySelectorAll('.gtk-tab')].find((t) => t.querySelector('.tab-title').textContent.trim() === arguments[0]).click()", [name])
  await until(() => run(session, "return document.querySelector('.gtk-tab.active .tab-title')?.textContent.trim() === arguments[0]", [name]), `the tab ${name}`)
}
// The shape of every page frame: 'wide' or 'tall'.
// Only the frames near the view are built: the column is looked through from
// its top to its end, a view's height at a time.
async function shapes(session) {
  const seen = new Map()
  await run(session, "document.querySelector('.pdf-viewer-container').scrollTop = 0")
  for (let i = 0; i < 200; i++) {
    await sleep(60)
    const { got, end } = await run(session, `const c = document.querySelector('.pdf-viewer-container')
      const got = [...document.querySelectorAll('.pdf-page-wrapper')].map((f) => { const r = f.getBoundingClientRect(); return [Number(f.dataset.page), r.width > r.height ? 'wide' : 'tall'] })
      const end = c.scrollTop + c.clientHeight >= c.scrollHeight - 1
      c.scrollTop += c.clientHeight
      return { got, end }`)
    for (const [n, shape] of got) seen.set(n, shape)
    if (end) break
  }
  return [...seen.keys()].sort((a, b) => a - b).map((n) => seen.get(n))
}

programSuite(
  'turned pages shown again',
  (suite) => {
    const session = () => suite.app.session

    suite.check('every page turned in the page panel keeps its turned shape when the tab is shown again, and undone its own', async () => {
      await acceptAgreement(session())
      await until(() => run(session(), 'return document.querySelectorAll(".gtk-tab").length === 2'), 'both documents open', 20000)
      await activate(session(), 'many.pdf')
      await until(() => visible(session(), `${thumb(1)} .page-thumb-number`), 'the page panel', 20000)
      await click(session(), `${thumb(1)} .page-thumb-number`)
      await clickHolding(session(), await stillCentre(session(), `${thumb(COUNT)} .page-thumb-number`), SHIFT)
      await until(() => run(session(), "return document.querySelector('.page-sidebar-count').textContent.trim()").then((t) => t === `${COUNT} selected`), 'every page selected')
      await click(session(), `${thumb(COUNT)} .page-thumb-rotate-right`)
      await until(async () => (await shapes(session())).every((s) => s === 'wide'), 'every frame turned', 20000)
      await activate(session(), 'other.pdf')
      await until(() => run(session(), `return ${STORE}.activeDocument.pageCount === 1`), 'the other document shown')
      await activate(session(), 'many.pdf')
      await until(async () => (await shapes(session())).length === COUNT, 'the frames', 20000)
      await sleep(500)
      assert.deepEqual(await shapes(session()), Array(COUNT).fill('wide'))
      await session().pressKeys(['z'], [CTRL])
      await until(async () => (await shapes(session())).every((s) => s === 'tall'), 'every frame upright again', 20000)
      await activate(session(), 'other.pdf')
      await activate(session(), 'many.pdf')
      await until(async () => (await shapes(session())).length === COUNT, 'the frames', 20000)
      await sleep(500)
      assert.deepEqual(await shapes(session()), Array(COUNT).fill('tall'))
    })
  },
  { args: [other, many] },
)
