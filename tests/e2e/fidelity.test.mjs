// Document fidelity with the real program: marks made by another program are
// drawn and kept through a save; marks the editor saved survive another
// program rewriting the document information; the document's own Keywords
// survive saves; rotating under Fit Width settles; zoom steps keep the page
// being read; copied text keeps its lines.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { createRequire } from 'node:module'
import { programSuite, REPO, steady, until } from './harness.mjs'
import { acceptAgreement, click, pointer, run, screenPixels, STORE, visible } from './page.mjs'

const { PDFDocument, PDFName, PDFString, StandardFonts } = createRequire(path.join(REPO, 'web/package.json'))('pdf-lib')

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
const CTRL = '\uE009'
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-fidelity-'))
after(() => fs.rmSync(folder, { recursive: true, force: true }))

// Another program's review: a highlight, a box, a sticky note and a pen stroke,
// written without appearances (readers draw their own), and two lines of text.
const MARKED = { highlight: [72, 600, 272, 620], square: [300, 500, 420, 580], note: [450, 700, 472, 722], ink: [[100, 400], [160, 440], [220, 400]] }
async function othersPdf(file) {
  const doc = await PDFDocument.create()
  const page = doc.addPage([612, 792])
  const font = await doc.embedFont(StandardFonts.Helvetica)
  page.drawText('The quick brown fox jumps over the lazy dog.', { x: 72, y: 700, size: 14, font })
  page.drawText('Lorem ipsum dolor sit amet.', { x: 72, y: 680, size: 14, font })
  const ctx = doc.context
  const [hx1, hy1, hx2, hy2] = MARKED.highlight
  const annots = [
    { Type: 'Annot', Subtype: 'Highlight', Rect: MARKED.highlight, C: [1, 0.85, 0], QuadPoints: [hx1, hy2, hx2, hy2, hx1, hy1, hx2, hy1], F: 4 },
    { Type: 'Annot', Subtype: 'Square', Rect: MARKED.square, C: [0.9, 0, 0], BS: { W: 6 }, F: 4 },
    { Type: 'Annot', Subtype: 'Text', Rect: MARKED.note, C: [0, 0.6, 0], Contents: PDFString.of('Check this'), Name: 'Comment', F: 4 },
    { Type: 'Annot', Subtype: 'Ink', Rect: [90, 390, 230, 450], C: [0, 0, 0.9], InkList: [MARKED.ink.flat()], BS: { W: 6 }, F: 4 },
  ].map((a) => ctx.register(ctx.obj(a)))
  page.node.set(PDFName.of('Annots'), ctx.obj(annots))
  doc.setKeywords(['finance quarterly'])
  fs.writeFileSync(file, await doc.save())
  return file
}
const others = await othersPdf(path.join(folder, 'others.pdf'))
const edited = path.join(folder, 'edited.pdf')
execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-sPAPERSIZE=letter', '-o', edited, '-c',
  '/Helvetica findfont 24 scalefont setfont 72 700 moveto (Reviewed elsewhere) show showpage'])
const long = path.join(folder, 'long.pdf')
execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-sPAPERSIZE=letter', '-o', long, '-c',
  '/Helvetica findfont 60 scalefont setfont 1 1 20 { 72 600 moveto (Page ) show 3 string cvs show showpage } for'])

const annotationsIn = (file) => {
  const json = JSON.parse(execFileSync('qpdf', ['--json', '--json-key=qpdf', file], { encoding: 'utf8' }))
  return Object.values(json.qpdf[1]).map((o) => o.value).filter((v) => v?.['/Type'] === '/Annot')
}
const keywordsOf = (file) => /^Keywords:\s*(.*)$/m.exec(execFileSync('pdfinfo', [file], { encoding: 'utf8' }))?.[1] ?? ''
const tabs = (session) => run(session, "return [...document.querySelectorAll('.tab-title')].map((e) => e.textContent.trim())")
async function activate(session, name) {
  await run(session, "[...document.querySelectorAll('.gtk-tab')].find((t) => t.querySelector('.tab-title').textContent.trim() === arguments[0]).click()", [name])
  await until(() => run(session, `return ${STORE}.activeDocument?.name === arguments[0]`, [name]), `the tab ${name}`)
}
const drawn = (session, n) =>
  run(session, `const img = document.querySelector('.pdf-page-wrapper[data-page="${n}"] img.pdf-page-canvas'); return !!(img && img.complete && img.naturalWidth > 0)`)
const frameOf = (session, n) =>
  run(session, `const f = document.querySelector('.pdf-page-wrapper[data-page="${n}"]'); const r = f.getBoundingClientRect()
    const c = document.querySelector('.pdf-viewer-container').getBoundingClientRect()
    return { left: r.left, top: r.top, width: r.width, height: r.height, zoom: ${STORE}.activeDocument.zoom, inView: r.bottom > c.top && r.top < c.bottom }`)
const marks = (session) => run(session, `return JSON.parse(JSON.stringify(${STORE}.activeDocument.pages.flatMap((p) => p.annotations || [])))`)
const saved = async (session) => {
  await session.pressKeys(['s'], [CTRL])
  await until(() => run(session, `return ${STORE}.activeDocument.isModified === false`), 'the document saved', 20000)
}
// A PDF point of page 1 (y from the bottom of a 792-point page) in the viewport.
const pdfPoint = (f, x, y) => ({ x: f.left + x * f.zoom, y: f.top + (792 - y) * f.zoom })
async function pixels(session, points) {
  const png = await session.screenshot()
  const dir = process.env.BREVANE_SHOT_DIR ?? folder
  fs.mkdirSync(dir, { recursive: true })
  fs.writeFileSync(path.join(dir, `fidelity-${Date.now()}.png`), png)
  return screenPixels(session, png, points)
}
async function showTop(session, n = 1) {
  await run(session, `document.querySelector('.pdf-viewer-container').scrollTop = 0`)
  await until(() => drawn(session, n), `page ${n} drawn`, 20000)
  await sleep(400)
}
async function drawRectangle(session, from, to) {
  await click(session, '.toolbar-button[data-tool="rectangle"]')
  const move = (p) => ({ type: 'pointerMove', x: Math.round(p.x), y: Math.round(p.y), origin: 'viewport' })
  await pointer(session, [move(from), { type: 'pointerDown', button: 0 }, move({ x: (from.x + to.x) / 2, y: (from.y + to.y) / 2 }), move(to), { type: 'pointerUp', button: 0 }])
  await click(session, '.toolbar-button[data-tool="select"]')
}

programSuite(
  'document fidelity',
  (suite) => {
    const session = () => suite.app.session

    suite.check("another program's marks are drawn and a save keeps them, and the document's Keywords", async () => {
      await acceptAgreement(session())
      await until(async () => (await tabs(session())).length === 3, 'the three documents')
      await activate(session(), 'others.pdf')
      await showTop(session())
      assert.deepEqual(await marks(session()), [], 'nothing of them becomes an editor mark')
      const f = await frameOf(session(), 1)
      const [h1, h2, hy1, hy2] = [MARKED.highlight[0], MARKED.highlight[2], MARKED.highlight[1], MARKED.highlight[3]]
      // The screen may show the page a moment after its image is decoded.
      const points = [
        pdfPoint(f, (h1 + h2) / 2, (hy1 + hy2) / 2), pdfPoint(f, 300 + 1.5, 540), pdfPoint(f, 160, 440 - 1), pdfPoint(f, 500, 300),
      ]
      const [highlight, square, ink, bare] = await until(async () => {
        const seen = await pixels(session(), points)
        return seen && seen[0].some((c) => c < 200) ? seen : null
      }, 'the page on the screen')
      assert.ok(highlight[0] > 200 && highlight[1] > 150 && highlight[2] < 150, `the highlight: ${highlight}`)
      assert.ok(square[0] > 150 && square[1] < 100 && square[2] < 100, `the box: ${square}`)
      assert.ok(ink[2] > 150 && ink[0] < 100, `the pen stroke: ${ink}`)
      assert.ok(bare.every((c) => c > 240), `bare page: ${bare}`)
      // The note has no appearance of its own: an icon with its words stands for it.
      assert.equal(await run(session(), "return document.querySelector('.pdf-page-wrapper[data-page=\"1\"] .document-note')?.title"), 'Check this')

      await saved(session())
      const kept = annotationsIn(others).map((a) => a['/Subtype']).sort()
      assert.deepEqual(kept, ['/Highlight', '/Ink', '/Square', '/Text'])
      assert.equal(keywordsOf(others), 'finance quarterly', 'Keywords after a save without marks')
    })

    suite.check('Keywords survive a save with marks; the written mark is drawn once, from the model', async () => {
      const f = await frameOf(session(), 1)
      await drawRectangle(session(), pdfPoint(f, 80, 300), pdfPoint(f, 200, 240))
      await until(async () => (await marks(session())).length === 1, 'the rectangle')
      await saved(session())
      // With marks the Keywords hold the editor's model, which carries the document's own words.
      const stored = keywordsOf(others)
      assert.match(stored, /^Brevane_Annotations:/)
      assert.equal(JSON.parse(stored.slice('Brevane_Annotations:'.length)).keywords, 'finance quarterly')
      const list = annotationsIn(others)
      assert.deepEqual(list.map((a) => a['/Subtype']).sort(), ['/Highlight', '/Ink', '/Square', '/Square', '/Text'])
      assert.equal(list.filter((a) => String(a['/NM'] ?? '').startsWith('u:brevane-')).length, 1)

      // The mark deleted and saved again: the document's own words are back as they were.
      const centre = pdfPoint(await frameOf(session(), 1), 140, 270)
      await pointer(session(), [{ type: 'pointerMove', x: Math.round(centre.x), y: Math.round(centre.y), origin: 'viewport' }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }])
      await session().pressKeys(['\uE017'])
      await until(async () => (await marks(session())).length === 0, 'the rectangle deleted')
      await saved(session())
      assert.equal(keywordsOf(others), 'finance quarterly', 'Keywords after the marks are gone')
      assert.equal(annotationsIn(others).length, 4)
    })

    suite.check("a file the editor saved keeps its marks after another program rewrote its information", async () => {
      await activate(session(), 'edited.pdf')
      await showTop(session())
      const f = await frameOf(session(), 1)
      await drawRectangle(session(), pdfPoint(f, 100, 500), pdfPoint(f, 300, 400))
      const [mark] = await until(async () => ((await marks(session())).length === 1 ? marks(session()) : null), 'the rectangle')
      await saved(session())
      // qpdf writes the pages into a new file: no document information, no stored model.
      const rewritten = `${edited}.qpdf`
      execFileSync('qpdf', ['--empty', '--pages', edited, '--', rewritten])
      fs.renameSync(rewritten, edited)
      assert.equal(keywordsOf(edited), '')

      await suite.app.restart()
      await until(async () => (await tabs(session())).length === 3, 'the documents after the restart', 20000)
      await activate(session(), 'edited.pdf')
      await showTop(session())
      const back = await marks(session())
      assert.deepEqual(back.map((m) => [m.id, m.type]), [[mark.id, 'rectangle']])
      assert.ok(Math.abs(back[0].x - mark.x) < 0.5 && Math.abs(back[0].width - mark.width) < 0.5, JSON.stringify(back[0]))
      const g = await frameOf(session(), 1)
      const [edge] = await pixels(session(), [{ x: g.left + (mark.x + 1) * g.zoom, y: g.top + (mark.y + mark.height / 2) * g.zoom }])
      assert.ok(edge.some((c) => c < 200), `the rectangle is drawn: ${edge}`)
      // Saved again, the mark stays in the file.
      await run(session(), `${STORE}.updateDocument(${STORE}.activeDocument.id, { isModified: true })`)
      await saved(session())
      const written = annotationsIn(edited).filter((a) => a['/NM'] === `u:brevane-${mark.id}`)
      assert.equal(written.length, 1)
    })

    suite.check('three zoom steps keep page 10 in view', async () => {
      await activate(session(), 'long.pdf')
      await until(() => drawn(session(), 1), 'page 1 of the long document', 20000)
      await click(session(), '.page-input')
      await session().pressKeys(['1', '0', '\uE007'])
      await until(async () => (await frameOf(session(), 10)).inView && (await drawn(session(), 10)), 'page 10 shown', 20000)
      await sleep(700)
      for (let step = 1; step <= 3; step++) {
        const before = (await frameOf(session(), 10)).width
        await click(session(), '.zoom-in')
        await until(async () => (await frameOf(session(), 10)).width > before + 1, `zoom step ${step}`)
        await until(() => drawn(session(), 10), `page 10 drawn after step ${step}`, 20000)
        const f = await frameOf(session(), 10)
        assert.ok(f.inView, `page 10 in view after step ${step}: ${JSON.stringify(f)}`)
        assert.equal(await run(session(), "return document.querySelector('.page-input').value"), '10')
      }
      await click(session(), '.fit-width')
      await until(async () => run(session(), `return ${STORE}.activeDocument.fitMode === 'width'`), 'fit width')
      await sleep(700)
      assert.ok((await frameOf(session(), 10)).inView, 'page 10 in view after Fit Width')
    })

    suite.check('rotating a page under Fit Width settles', async () => {
      const zoomBefore = await run(session(), `return ${STORE}.activeDocument.zoom`)
      // Every zoom from the turn on, in order: a loop goes back to the page's unturned fit.
      await run(session(), `window.__fits = []; window.__fitTimer = setInterval(() => { const z = ${STORE}.activeDocument.zoom; if (window.__fits.at(-1) !== z) window.__fits.push(z) }, 10)`)
      await click(session(), '.rotate-page')
      await until(async () => (await run(session(), `return ${STORE}.activeDocument.zoom`)) < zoomBefore, 'the turned page fitted')
      await until(() => drawn(session(), 10), 'the turned page drawn', 5000)
      // Nothing is drawn again and the zoom stays: count image changes for a while.
      await run(session(), `window.__changes = []; window.__zooms = new Set()
        const what = (r) => (r.target.closest?.('.pdf-page-wrapper')?.dataset.page ?? '-') + ':' + (r.type === 'attributes' ? 'src' : [...r.addedNodes, ...r.removedNodes].map((n) => n.className || n.nodeName).join('+'))
        window.__watch = new MutationObserver((list) => { window.__changes.push(...list.map(what)) }); window.__watch.observe(document.querySelector('.pdf-viewer-container'), { subtree: true, attributes: true, attributeFilter: ['src'], childList: true })
        window.__timer = setInterval(() => window.__zooms.add(${STORE}.activeDocument.zoom), 50)`)
      // The pages beside it may still be drawing on a loaded machine: wait for a quiet second
      // (a redraw loop never gets one), then watch a while longer.
      const quiet = await steady(() => run(session(), 'return window.__changes.length'), 'a quiet second', { gapMs: 1000, timeoutMs: 15000 }).catch(() => false)
      const settling = await run(session(), 'const c = window.__changes; window.__changes = []; window.__zooms = new Set([' + STORE + '.activeDocument.zoom]); return c')
      assert.ok(quiet, `the view settles: ${settling.slice(-20)}`)
      await sleep(1500)
      const seen = await run(session(), 'window.__watch.disconnect(); clearInterval(window.__timer); return { changes: window.__changes, zooms: [...window.__zooms] }')
      assert.equal(seen.zooms.length, 1, `one zoom: ${seen.zooms}`)
      const fits = await run(session(), 'clearInterval(window.__fitTimer); return window.__fits')
      assert.deepEqual(fits.slice(1), [fits.at(-1)], `fitted once after the turn: ${fits}`)
      assert.deepEqual(seen.changes, [], 'no redraw loop')
      assert.ok(await drawn(session(), 10))
      const f = await frameOf(session(), 10)
      assert.ok(f.width > f.height, `page 10 lies on its side: ${JSON.stringify(f)}`)
    })

    suite.check('copying two lines gives two lines', async () => {
      await activate(session(), 'others.pdf')
      await showTop(session())
      await until(() => visible(session(), '.pdf-page-wrapper[data-page="1"] .text-layer-item'), 'the text layer')
      const box = await run(session(), `const spans = [...document.querySelectorAll('.pdf-page-wrapper[data-page="1"] .text-layer-item')]
        const a = spans.find((e) => e.textContent.startsWith('The quick')).getBoundingClientRect()
        const b = spans.find((e) => e.textContent.startsWith('Lorem')).getBoundingClientRect()
        return { x1: Math.round(a.left + 1), y1: Math.round(a.top + a.height / 2), x2: Math.round(b.right + 120), y2: Math.round(b.bottom - 2) }`)
      const move = (x, y) => ({ type: 'pointerMove', x, y, origin: 'viewport' })
      await pointer(session(), [move(box.x1, box.y1), { type: 'pointerDown', button: 0 }, move(box.x1 + 40, box.y1 + 5), move(box.x2, box.y2), { type: 'pointerUp', button: 0 }])
      await session().pressKeys(['c'], [CTRL])
      const clip = await until(() => run(session(), "return localStorage.getItem('Brevane_clipboard')").then((t) => t && JSON.parse(t)[0]), 'the clipping')
      assert.equal(clip.content, 'The quick brown fox jumps over the lazy dog.\nLorem ipsum dolor sit amet.')
    })

    suite.check('Edit › Paste from Clipboard puts the newest clipping on the page as a text box', async () => {
      const boxes = () => run(session(), "return [...document.querySelectorAll('.text-annotation-content')].map((e) => e.textContent.trim())")
      const before = (await boxes()).length
      await click(session(), '.menu-bar [data-menu="edit"]')
      await until(() => visible(session(), '[data-menu-list="edit"] [data-command="paste-from-clipboard"]:not([disabled])'), 'the entry enabled')
      await click(session(), '[data-menu-list="edit"] [data-command="paste-from-clipboard"]')
      const shown = await until(async () => ((await boxes()).length > before ? boxes() : null), 'the pasted text box')
      assert.match(shown.at(-1), /^The quick brown fox jumps over the lazy dog\.\s*Lorem ipsum dolor sit amet\.$/)
    })
  },
  { args: [others, long, edited], env: { WEBKIT_DISABLE_COMPOSITING_MODE: '0', WEBKIT_DISABLE_DMABUF_RENDERER: '0' } },
)
