// Redaction in the real program as a person does it: a box drawn with the
// Redact tool over a sentence, the question Ctrl+S asks (Escape saves
// nothing, "Apply and Save" burns the box in), then the written file read
// with pdftotext and qpdf; find and replace with Ctrl+H; find and redact a
// word across three pages from the Tools menu, applied from the toolbar.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { programSuite, until } from './harness.mjs'
import { acceptAgreement, click, pointer, run, STORE, visible, chooseMenu, drag, press, pointerAt, screenshot, screenPixels } from './page.mjs'
import { showPage, shownBoxes } from './pageFrames.mjs'

const K = { Control: '\uE009', Escape: '\uE00C' }
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-redact-'))
after(() => fs.rmSync(folder, { recursive: true, force: true }))

const ps = (lines) => lines.map((page) => '/Helvetica findfont 18 scalefont setfont ' + page.map(([y, text]) => `72 ${y} moveto (${text}) show `).join('') + 'showpage ').join('')
function makePdf(name, pages) {
  const file = path.join(folder, name)
  execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-sPAPERSIZE=letter', '-o', file, '-c', ps(pages)])
  return file
}
const SECRET = 'The vault code is 4711 tonight.'
const vault = makePdf('vault.pdf', [
  [[700, SECRET], [400, 'Lunch is at noon.']],
  [[700, 'Page two keeps its text.']],
  [[700, 'Page three keeps its text.']],
])
const agents = makePdf('agents.pdf', [
  [[700, 'Agent Zephyr met the courier on day one.']],
  [[700, 'Agent Zephyr met the courier on day two.']],
  [[700, 'Agent Zephyr met the courier on day three.']],
  [[700, 'Apples and pears are kept here.']],
])

const pdftotext = (file, page) => execFileSync('pdftotext', ['-f', String(page), '-l', String(page), file, '-'], { encoding: 'utf8' })
// Every object of the file with its streams decoded, unreferenced ones too.
// (A page stream copied from the source may lose its last byte on saving, which
// qpdf warns about; the text is still all there to look through.)
function everything(file) {
  const out = `${file}.qdf`
  execFileSync('qpdf', ['--qdf', '--object-streams=disable', '--decode-level=all', '--preserve-unreferenced', '--warning-exit-0', file, out], { stdio: 'pipe' })
  return fs.readFileSync(out, 'latin1')
}
const hexOf = (text) => Buffer.from(text, 'latin1').toString('hex')
// The digits of the secret also turn up by chance inside the numbers, ids and
// hex strings of any file (a coordinate 231.47113, a mark's id); only digits
// standing on their own are the sentence's.
const FREE_4711 = /(?<![0-9A-Fa-f.])4711(?![0-9A-Fa-f])/

const state = (session) =>
  run(session, `const app = ${STORE}; const d = app.activeDocument
    return { isModified: d.isModified, tool: app.currentTool, undo: app.history[d.id]?.undoStack.length ?? 0,
      marks: d.pages.map((p) => (p.annotations || []).map((a) => ({ id: a.id, type: a.type, content: a.content ?? null }))) }`)
const frameOf = (session, page) =>
  run(session, `const r = document.querySelector('.pdf-page-wrapper[data-page="${page}"]').getBoundingClientRect()
    return { left: r.left, top: r.top, zoom: ${STORE}.activeDocument.zoom }`)
const at = (f, x, y) => ({ x: f.left + x * f.zoom, y: f.top + y * f.zoom })
const spanOf = (session, page, word) =>
  run(session, `const e = [...document.querySelectorAll('.pdf-page-wrapper[data-page="${page}"] .text-layer-item')].find((x) => x.textContent.includes(arguments[0]))
    if (!e) return null; const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom }`, [word])
const text = (session, css) => run(session, 'return document.querySelector(arguments[0])?.textContent.trim() ?? null', [css])
async function type(session, css, value) {
  await click(session, css)
  await session.pressKeys([...value])
}
// The information or question on top, answered with its OK button.
async function acknowledge(session, pattern) {
  await until(() => visible(session, '.message-dialog'), 'a message')
  assert.match(await text(session, '.message-text'), pattern)
  await click(session, '.message-ok')
  await until(async () => !(await visible(session, '.message-dialog')), 'the message to close')
}
async function openedAtFullSize(session) {
  await acceptAgreement(session)
  await until(() => visible(session, '.pdf-page-wrapper[data-page="1"] .text-layer-item'), 'the text of page 1', 20000)
  await run(session, `const app = ${STORE}; app.setZoom(app.activeDocument.id, 1)`)
  await until(async () => (await frameOf(session, 1)).zoom === 1 && visible(session, '.pdf-page-wrapper[data-page="1"] .text-layer-item'), 'zoom 100%')
  await sleep(300)
}

programSuite(
  'a redaction box and the question before saving',
  (suite) => {
    const session = () => suite.app.session
    let kept = null

    suite.check('a box drawn over a sentence; Ctrl+S asks, and Escape saves nothing', async () => {
      await openedAtFullSize(session())
      const span = await until(() => spanOf(session(), 1, 'vault'), 'the sentence on page 1')
      const f = await frameOf(session(), 1)
      // A note typed over the sentence: the editor's model would keep a copy of it.
      await click(session(), '.toolbar-button[data-tool="text"]')
      await press(session(), { x: span.left + 10, y: span.bottom + 4 })
      await until(() => run(session(), "return document.activeElement?.classList.contains('text-annotation-editor')"), 'the note editor')
      await session().pressKeys([...'note 4711'])
      await press(session(), at(f, 500, 720))
      await until(async () => (await state(session())).marks[0].some((m) => m.content === 'note 4711'), 'the note stored')
      // A rectangle far from the sentence stays.
      await click(session(), '.toolbar-button[data-tool="rectangle"]')
      await drag(session(), at(f, 100, 500), at(f, 200, 560))
      kept = await until(async () => (await state(session())).marks[0].find((m) => m.type === 'rectangle'), 'the rectangle')

      await click(session(), '.toolbar-button[data-tool="redact"]')
      await until(() => visible(session(), '.toolbar-button.apply-redactions'), 'the apply button while redacting')
      assert.equal(await run(session(), "return document.querySelector('.toolbar-button.apply-redactions').disabled"), true)
      await drag(session(), { x: span.left - 4, y: span.top - 4 }, { x: span.right + 6, y: span.bottom + 16 })
      await until(async () => (await state(session())).marks[0].some((m) => m.type === 'redaction'), 'the redaction mark')
      assert.equal(await run(session(), "return document.querySelector('.toolbar-button.apply-redactions').disabled"), false)

      const before = fs.readFileSync(vault)
      await session().pressKeys(['s'], [K.Control])
      await until(() => visible(session(), '.unapplied-redactions'), 'the question')
      assert.match(await text(session(), '.unapplied-message'), /1 redaction marks? that (is|are) not applied/)
      const buttons = await run(session(), "return [...document.querySelectorAll('.unapplied-redactions .gtk-dialog-footer button')].map((b) => b.textContent.trim())")
      assert.deepEqual(buttons, ['Save Without Applying', 'Cancel', 'Apply and Save'])
      await session().pressKeys([K.Escape])
      await until(async () => !(await visible(session(), '.unapplied-redactions')), 'the question to close')
      await sleep(800)
      assert.ok(fs.readFileSync(vault).equals(before), 'the file is untouched')
      const s = await state(session())
      assert.equal(s.isModified, true)
      assert.ok(s.marks[0].some((m) => m.type === 'redaction'))
    })

    suite.check('Apply and Save: the sentence and every stored copy of it are gone; the other pages keep their text', async () => {
      await session().pressKeys(['s'], [K.Control])
      await until(() => visible(session(), '.unapplied-redactions'), 'the question')
      await click(session(), '.unapplied-apply')
      await until(async () => !(await state(session())).isModified, 'the document saved', 30000)
      execFileSync('qpdf', ['--check', vault], { stdio: 'pipe' })
      assert.doesNotMatch(pdftotext(vault, 1), /vault|4711/)
      assert.match(pdftotext(vault, 2), /Page two keeps its text\./)
      assert.match(pdftotext(vault, 3), /Page three keeps its text\./)

      const json = execFileSync('qpdf', ['--json', vault], { encoding: 'utf8', maxBuffer: 64 << 20 })
      assert.doesNotMatch(json, /vault|"redaction"/)
      assert.doesNotMatch(json, FREE_4711)
      // The stored model is still there, with the mark that lay elsewhere.
      assert.match(json, /Brevane_Annotations/)
      assert.ok(json.includes(kept.id), 'the rectangle away from the sentence is kept')
      assert.equal(execFileSync('qpdf', ['--list-attachments', vault], { encoding: 'utf8' }).trim(), `${vault} has no embedded files`)
      const dump = everything(vault)
      for (const secret of ['vault', '4711']) {
        const found = secret === '4711' ? FREE_4711.test(dump) : dump.includes(secret)
        assert.ok(!found && !dump.includes(hexOf(secret)), `no copy of "${secret}" anywhere in the file`)
      }

      const s = await state(session())
      assert.deepEqual(s.marks[0].map((m) => m.id), [kept.id], 'the note under the box went with it')
      assert.equal(await run(session(), `const app = ${STORE}; const h = app.history[app.activeDocument.id].undoStack; return h[h.length - 1].label.key`), 'history.redactionsApplied')
    })
  },
  { args: [vault] },
)

programSuite(
  'find and replace, find and redact',
  (suite) => {
    const session = () => suite.app.session

    suite.check('Ctrl+H: a word that is not there says so and changes nothing; a word that is is replaced in one undo step', async () => {
      await openedAtFullSize(session())
      await run(session(), 'document.activeElement?.blur()')
      const before = await state(session())
      await session().pressKeys(['h'], [K.Control])
      await until(() => visible(session(), '.find-replace .find-term'), 'the find and replace dialog')
      await type(session(), '.find-term', 'grapefruit')
      await type(session(), '.find-replacement', 'plums')
      await click(session(), '.find-all')
      await until(async () => (await text(session(), '.find-summary')) === 'Not found.', 'nothing found')
      assert.equal(await run(session(), "return document.querySelector('.find-replace-button').disabled"), true)

      await run(session(), "const i = document.querySelector('.find-term'); i.select()")
      await session().pressKeys([...'pears'])
      await session().pressKeys(['\uE007'])
      await until(async () => /^1 found on 1 page(?!s)\. Untick any you want to keep\.$/.test((await text(session(), '.find-summary')) ?? ''), 'one hit')
      assert.match(await text(session(), '.find-page-link'), /Page 4/)
      await click(session(), '.find-replace-button')
      await acknowledge(session(), /^1 line changed\. Check it before you save\.$/)
      const s = await state(session())
      assert.equal(s.undo, before.undo + 1, 'one undo step')
      assert.ok(s.marks[3].some((m) => m.type === 'text' && m.content === 'Apples and plums are kept here.'), JSON.stringify(s.marks[3]))
      assert.deepEqual(s.marks.slice(0, 3), [[], [], []])

      await session().pressKeys(['z'], [K.Control])
      await until(async () => (await state(session())).marks[3].length === 0, 'the replacement undone whole')
      await session().pressKeys(['y'], [K.Control])
      await until(async () => (await state(session())).marks[3].length === 2, 'and redone')
    })

    suite.check('find and redact a word on three pages, apply from the toolbar, save: the word is gone, page 4 keeps its text', async () => {
      await chooseMenu(session(), 'tools', 'find-and-redact')
      await until(() => visible(session(), '.redact-search .redact-terms'), 'the find and redact dialog')
      await type(session(), '.redact-terms', 'Zephyr')
      await click(session(), '.redact-search-button')
      await until(async () => /^Found 3 on 3 pages\. Untick anything that should stay\.$/.test((await text(session(), '.redact-summary')) ?? ''), 'three findings')
      assert.deepEqual(await run(session(), "return [...document.querySelectorAll('.redact-page-link')].map((a) => a.textContent.trim())"), ['Page 1', 'Page 2', 'Page 3'])
      await click(session(), '.redact-mark')
      await acknowledge(session(), /^3 items marked for redaction\./)
      let s = await state(session())
      assert.equal(s.tool, 'redact')
      assert.deepEqual(s.marks.slice(0, 3).map((list) => list.map((m) => m.type)), [['redaction'], ['redaction'], ['redaction']])

      await click(session(), '.toolbar-button.apply-redactions')
      await acknowledge(session(), /^Apply 3 redactions on 3 pages\?/)
      await until(async () => !(await state(session())).marks.flat().some((m) => m.type === 'redaction'), 'the redactions applied', 30000)
      await session().pressKeys(['s'], [K.Control])
      await until(async () => !(await state(session())).isModified, 'the document saved', 30000)
      assert.equal(await visible(session(), '.unapplied-redactions'), false, 'nothing left to ask about')
      for (const page of [1, 2, 3]) assert.doesNotMatch(pdftotext(agents, page), /Zephyr/)
      // Page 4 keeps its own text, and readers see the replaced line drawn over it.
      const fourth = pdftotext(agents, 4)
      assert.match(fourth, /Apples/)
      assert.match(fourth, /plums/)
      assert.doesNotMatch(everything(agents), new RegExp(`Zephyr|${hexOf('Zephyr')}`))
      // The replaced line is in the file as the editor's box on page 4.
      assert.match(execFileSync('qpdf', ['--json', agents], { encoding: 'utf8', maxBuffer: 64 << 20 }), /Apples and plums are kept here\./)
      s = await state(session())
      assert.equal(s.marks[3].length, 2)
    })
  },
  { args: [agents] },
)

// Words running up their pages: drawn a quarter turn anticlockwise, on an
// upright page and on pages the file turns by 90, 180 and 270 (a landscape
// page drawn turned, a scan turned upright); a fifth page without the word.
const SIDEWAYS_TURNS = [0, 90, 180, 270]
const sidewaysDrawn = path.join(folder, 'sideways-drawn.pdf')
const sideways = path.join(folder, 'sideways.pdf')
const sidewaysPage = (first) => `gsave 800 0 translate 90 rotate 72 700 moveto (${first}) show 72 660 moveto (The weather was fine.) show grestore showpage`
execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-sPAPERSIZE=letter', '-o', sidewaysDrawn, '-c',
  `/Helvetica findfont 18 scalefont setfont ${SIDEWAYS_TURNS.length} { ${sidewaysPage('Agent Zephyr met the courier.')} } repeat ${sidewaysPage('Nobody else came.')}`])
execFileSync('qpdf', [sidewaysDrawn, ...SIDEWAYS_TURNS.flatMap((turn, i) => (turn ? [`--rotate=+${turn}:${i + 1}`] : [])), sideways])

programSuite(
  'find and redact words running up their pages',
  (suite) => {
    const session = () => suite.app.session

    suite.check('each finding gets a box over its word; applied and saved, the word is gone and the rest kept', async () => {
      await openedAtFullSize(session())
      await chooseMenu(session(), 'tools', 'find-and-redact')
      await until(() => visible(session(), '.redact-search .redact-terms'), 'the find and redact dialog')
      await type(session(), '.redact-terms', 'Zephyr')
      await click(session(), '.redact-search-button')
      await until(async () => /^Found 4 on 4 pages\./.test((await text(session(), '.redact-summary')) ?? ''), 'four findings')
      await click(session(), '.redact-mark')
      await acknowledge(session(), /^4 items marked for redaction\./)
      // Each page's box lies over the word on the screen, across its line; kept
      // as boxes on the page as shown (page units: the zoom is 100%).
      const shown = []
      for (const n of SIDEWAYS_TURNS.keys()) {
        const page = n + 1
        await showPage(session(), page)
        const word = await spanOf(session(), page, 'Zephyr')
        const rest = await spanOf(session(), page, 'weather')
        const [box] = await shownBoxes(session(), page, '.annotation-redaction')
        const f = await frameOf(session(), page)
        assert.ok(box, `a box on page ${page}`)
        const line = { left: word.left - f.left, right: word.right - f.left, top: word.top - f.top, bottom: word.bottom - f.top }
        const what = `page ${page}: ${JSON.stringify({ box, line })}`
        // The word's span holds its whole line: the box lies on it and across all of it.
        assert.ok(box.left >= line.left - 6 && box.right <= line.right + 6 && box.top >= line.top - 6 && box.bottom <= line.bottom + 6, `the box on its line, ${what}`)
        assert.ok(Math.min(box.right - box.left, box.bottom - box.top) >= Math.min(line.right - line.left, line.bottom - line.top) - 4, `the box across the line, ${what}`)
        shown.push({ box, rest: { left: rest.left - f.left, right: rest.right - f.left, top: rest.top - f.top, bottom: rest.bottom - f.top } })
      }
      await click(session(), '.toolbar-button.apply-redactions')
      await acknowledge(session(), /^Apply 4 redactions on 4 pages\?/)
      await until(async () => !(await state(session())).marks.flat().some((m) => m.type === 'redaction'), 'the redactions applied', 30000)
      await session().pressKeys(['s'], [K.Control])
      await until(async () => !(await state(session())).isModified, 'the document saved', 30000)
      assert.doesNotMatch(everything(sideways), new RegExp(`Zephyr|${hexOf('Zephyr')}`))
      assert.match(pdftotext(sideways, 5), /Nobody else came\.[\s\S]*The weather was fine\./)
      // Each redacted page is one 300 dpi colour JPEG of the letter page; the fifth has none.
      const pictures = execFileSync('pdfimages', ['-list', sideways], { encoding: 'utf8' })
        .split('\n')
        .slice(2)
        .filter((l) => l.trim())
        .map((l) => l.trim().split(/\s+/))
      assert.deepEqual(
        pictures.map(([page, , type, width, height, color, comp, bpc, enc]) => [Number(page), type, width, height, color, comp, bpc, enc]),
        SIDEWAYS_TURNS.map((_, i) => [i + 1, 'image', '2550', '3300', 'rgb', '3', '8', 'jpeg']),
      )
      // Drawn by another reader, each word is black and the other line still there.
      for (const [n, { box, rest }] of shown.entries()) {
        const page = n + 1
        assert.doesNotMatch(pdftotext(sideways, page), /Zephyr/)
        const dark = darkShare(sideways, page)
        const share = (b) => dark(Math.round(b.left + 2), Math.round(b.top + 2), Math.round(b.right - 2), Math.round(b.bottom - 2))
        assert.ok(share(box) > 0.9, `page ${page}: the word painted over (${share(box)})`)
        assert.ok(share(rest) > 0.03 && share(rest) < 0.5, `page ${page}: the other line kept (${share(rest)})`)
      }
    })
  },
  { args: [sideways] },
)

// A long report: 2,000 pages of numbered lines, a few pages turned.
const LONG = 2000
const plainReport = path.join(folder, 'report-plain.pdf')
const longReport = path.join(folder, 'report.pdf')
execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-sPAPERSIZE=a4', '-o', plainReport, '-c',
  `/Helvetica findfont 11 scalefont setfont 1 1 ${LONG} { /n exch def 0 1 9 { /l exch def 56 740 l 17 mul sub moveto
    (Page ) show n 10 string cvs show ( line ) show l 1 add 3 string cvs show (: the quick brown fox.) show } for showpage } for`])
execFileSync('qpdf', [plainReport, '--rotate=+90:3,1500', '--rotate=+180:7', longReport])
const allTexts = (file) => execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8', maxBuffer: 256 << 20 }).split('\f').slice(0, -1)
// Page n of the file drawn in grey at a pixel a point: the share of dark pixels in a box of it.
function darkShare(file, n) {
  const pgm = execFileSync('pdftoppm', ['-r', '72', '-gray', '-f', String(n), '-l', String(n), file], { maxBuffer: 1 << 26 })
  const head = /^P5\s+(\d+)\s+(\d+)\s+\d+\s/.exec(pgm.subarray(0, 40).toString('latin1'))
  const [width, pixels] = [Number(head[1]), pgm.subarray(head[0].length)]
  return (x0, y0, x1, y1) => {
    let dark = 0
    for (let y = y0; y < y1; y++) for (let x = x0; x < x1; x++) dark += pixels[y * width + x] < 96
    return dark / ((x1 - x0) * (y1 - y0))
  }
}
// Pages by number: their content streams decoded, and the fonts they name.
function pageObjects(file, pages) {
  const json = JSON.parse(execFileSync('qpdf', ['--json', '--json-key=pages', '--json-key=qpdf', file], { encoding: 'utf8', maxBuffer: 256 << 20 }))
  const objects = json.qpdf[1]
  const value = (ref) => objects[`obj:${ref}`]?.value ?? objects[`obj:${ref}`]?.stream?.dict
  const resolved = (v) => (typeof v === 'string' && / R$/.test(v) ? value(v) : v)
  return pages.map((n) => {
    const page = json.pages[n - 1]
    const content = page.contents.map((ref) => execFileSync('qpdf', [`--show-object=${ref.split(' ')[0]}`, '--filtered-stream-data', file], { encoding: 'latin1' })).join('\n')
    const fonts = resolved(resolved(value(page.object)['/Resources'])['/Font'])
    return { content, fonts: Object.fromEntries(Object.entries(fonts).map(([k, ref]) => [k, resolved(ref)['/BaseFont']])) }
  })
}

// A box drawn with the Redact tool over the first two lines of a page of the
// long report (baselines 102 and 119 points from the top), applied from the toolbar.
async function redactFirstLines(session, page, f) {
  await click(session, '.toolbar-button[data-tool="redact"]')
  await drag(session, at(f, 40, 88), at(f, 560, 124))
  await until(async () => (await state(session)).marks[page - 1].some((m) => m.type === 'redaction'), 'the redaction mark')
  await click(session, '.toolbar-button.apply-redactions')
  await acknowledge(session, /^Apply 1 redaction on 1 page\?/)
  await until(async () => !(await state(session)).marks.flat().some((m) => m.type === 'redaction'), 'the redaction applied', 50000)
}

programSuite(
  'one redaction on a long document',
  (suite) => {
    const session = () => suite.app.session

    suite.check('a box on page 1 of 2,000 applied from the toolbar and saved: only page 1 changes', async () => {
      await acceptAgreement(session())
      await until(() => run(session(), `const d = ${STORE}.activeDocument; return d?.pages?.length === ${LONG} && !d.pagesPending`), 'the document open, all its pages read', 50000)
      await until(() => visible(session(), '.pdf-page-wrapper[data-page="1"] .text-layer-item'), 'page 1 drawn', 20000)
      await run(session(), `const app = ${STORE}; app.setZoom(app.activeDocument.id, 1)`)
      await until(async () => (await frameOf(session(), 1)).zoom === 1 && visible(session(), '.pdf-page-wrapper[data-page="1"] .text-layer-item'), 'zoom 100%')
      await sleep(300)
      const shapes = () => run(session(), `return ${STORE}.activeDocument.pages.map((p) => [p.width, p.height, p.rotation])`)
      const before = await shapes()
      assert.deepEqual([before[2][2], before[6][2], before[1499][2]], [90, 180, 90])

      await redactFirstLines(session(), 1, await frameOf(session(), 1))
      // The pages are what they were, the same sizes and turns; page 1 has no text now.
      assert.deepEqual(await shapes(), before)
      await until(async () => !(await visible(session(), '.pdf-page-wrapper[data-page="1"] .text-layer-item')), 'page 1 without text')
      // The screen shows the covered lines black on the white page.
      const f = await frameOf(session(), 1)
      await until(async () => {
        const [box, blank] = await screenPixels(session(), await screenshot(session()), [at(f, 300, 106), at(f, 300, 500)])
        return Math.max(...box) < 60 && Math.min(...blank) > 200
      }, 'page 1 drawn again with the box black')
      await session().pressKeys(['s'], [K.Control])
      await until(async () => !(await state(session())).isModified, 'the document saved', 50000)

      execFileSync('qpdf', ['--check', longReport], { stdio: 'pipe' })
      const [was, now] = [allTexts(plainReport), allTexts(longReport)]
      assert.equal(now.length, LONG)
      assert.doesNotMatch(now[0], /Page 1 line/)
      // The picture of page 1: the covered lines black, the lines below them still there to read, the rest white.
      const share = darkShare(longReport, 1)
      assert.ok(share(60, 92, 540, 120) > 0.95, 'the box is black')
      const line3 = share(56, 127, 300, 139)
      assert.ok(line3 > 0.02 && line3 < 0.6, `line 3 is drawn (${line3})`)
      assert.equal(share(56, 300, 540, 800), 0)
      const differs = now.findIndex((t, i) => i > 0 && t !== was[i])
      assert.equal(differs, -1, `page ${differs + 1} keeps its text`)
      // Pages away from the box keep their content and fonts; page 1's old content is nowhere in the file.
      const [oldFirst, ...others] = pageObjects(plainReport, [1, 2, 1500, LONG])
      assert.deepEqual(pageObjects(longReport, [2, 1500, LONG]), others)
      assert.match(oldFirst.content, /Tj|TJ/)
      assert.ok(!everything(longReport).includes(oldFirst.content.trim()), 'the old content of page 1 is gone')
      assert.equal(await run(session(), `const app = ${STORE}; const h = app.history[app.activeDocument.id].undoStack; return h[h.length - 1].label.key`), 'history.redactionsApplied')
    })

    suite.check('a rectangle left unsaved on page 2 and a box beside it applied and saved: the rectangle stays, the covered lines go', async () => {
      await click(session(), '.page-box .page-next')
      await until(async () => {
        const f = await frameOf(session(), 2)
        return f.top > -1 && f.top < 200 && visible(session(), '.pdf-page-wrapper[data-page="2"] .text-layer-item')
      }, 'page 2 in view')
      await sleep(300)
      const f = await frameOf(session(), 2)
      await click(session(), '.toolbar-button[data-tool="rectangle"]')
      await drag(session(), at(f, 100, 400), at(f, 260, 460))
      await until(async () => (await state(session())).marks[1].some((m) => m.type === 'rectangle'), 'the rectangle')
      await redactFirstLines(session(), 2, f)
      assert.deepEqual((await state(session())).marks[1].map((m) => m.type), ['rectangle'])
      await session().pressKeys(['s'], [K.Control])
      await until(async () => !(await state(session())).isModified, 'the document saved', 50000)

      // Page 2 is a picture of itself now, without the covered lines; the pages after it keep their text.
      execFileSync('qpdf', ['--check', longReport], { stdio: 'pipe' })
      const saved = allTexts(longReport)
      assert.doesNotMatch(saved[1], /Page 2 line/)
      assert.ok(saved.length === LONG && allTexts(plainReport).every((t, i) => i < 2 || saved[i] === t), 'the other pages keep their text')
      const json = JSON.parse(execFileSync('qpdf', ['--json', '--json-key=pages', '--json-key=qpdf', longReport], { encoding: 'utf8', maxBuffer: 256 << 20 }))
      const object = (ref) => json.qpdf[1][`obj:${ref}`].value
      const annots = (object(json.pages[1].object)['/Annots'] ?? []).map((ref) => object(ref)['/Subtype'])
      assert.deepEqual(annots, ['/Square'])
    })
  },
  { args: [longReport] },
)
