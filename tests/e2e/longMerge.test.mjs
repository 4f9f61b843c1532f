// Two 500-page files merged through the merge dialog, as a person does it:
// the result's tab shows page 1 with its text while the other pages are
// still read, Save As chosen right away writes all 1,000 pages in order, and
// the page panel ends at page 1,000. A rectangle drawn right after a merge is
// saved beside the marks an earlier save left in a merged file. Files of
// pages of other sizes and turns merged show every page's frame as its page
// is from the first moment. In the page panel of the merged 1,000 pages, the
// last page is dragged up, and a Shift+click range to the last page deleted.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { createRequire } from 'node:module'
import { programSuite, REPO, steady, until } from './harness.mjs'
import { answerChooser, startPortal, stopPortal } from './portal.mjs'
import { acceptAgreement, chooseMenu, click, clickHolding, drag, pointer, pointerAt, run, STORE } from './page.mjs'

const { degrees, PDFDocument, PDFName, PDFNumber, PDFString } = createRequire(path.join(REPO, 'web/package.json'))('pdf-lib')

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-long-merge-'))
const portalDir = path.join(folder, 'portal')
after(async () => {
  await stopPortal()
  fs.rmSync(folder, { recursive: true, force: true })
})

const HALF = 500
function pdfOf(name, word) {
  const file = path.join(folder, name)
  execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-sPAPERSIZE=a4', '-o', file, '-c',
    `/Helvetica findfont 36 scalefont setfont 1 1 ${HALF} { 72 650 moveto (${word} ) show 4 string cvs show showpage } for`])
  return file
}
const first = pdfOf('first.pdf', 'First')
const second = pdfOf('second.pdf', 'Second')
const merged = path.join(folder, 'merged.pdf')
const mergedMarked = path.join(folder, 'merged-marked.pdf')

// The first file as an earlier save left it: a rectangle of this program's on
// page 3, kept only as the annotation it wrote (the merge keeps no stored model).
async function withEarlierMark(from, name) {
  const doc = await PDFDocument.load(fs.readFileSync(from))
  const ap = doc.context.register(doc.context.stream('0 0 1 RG 2 w 1 1 98 58 re S', { Type: 'XObject', Subtype: 'Form', BBox: [0, 0, 100, 60] }))
  const mark = doc.context.obj({ Type: 'Annot', Subtype: 'Square', Rect: [100, 500, 200, 560], C: [0, 0, 1], BS: { W: 2 }, AP: { N: ap } })
  mark.set(PDFName.of('NM'), PDFString.of('brevane-earlier-1'))
  doc.getPage(2).node.set(PDFName.of('Annots'), doc.context.obj([doc.context.register(mark)]))
  const file = path.join(folder, name)
  fs.writeFileSync(file, await doc.save())
  return file
}
// The names of each listed page's annotations, by page number.
function marksOn(file, numbers) {
  const json = JSON.parse(execFileSync('qpdf', ['--json=2', '--json-key=pages', '--json-key=qpdf', file], { maxBuffer: 1 << 28 }).toString())
  const objects = json.qpdf[1]
  const get = (v) => (typeof v === 'string' && / R$/.test(v) ? objects[`obj:${v}`]?.value : v)
  return numbers.map((n) => (get(get(json.pages[n - 1].object)['/Annots']) ?? []).map((a) => [get(a)['/Subtype'], String(get(a)['/NM'] ?? '').replace(/^u:/, '')]))
}

// Sixty pages of three sizes, some turned on their own; sixty more whose turn
// and media box the page tree passes down, one with a crop box of its own.
async function mixedPages(name, inherited) {
  const doc = await PDFDocument.create()
  for (let i = 0; i < 60; i++) {
    const page = doc.addPage(inherited ? [400, 300] : [[595, 842], [842, 595], [300, 500]][i % 3])
    if (!inherited && i % 4 === 1) page.setRotation(degrees(i % 8 === 1 ? 90 : 270))
    if (inherited) page.node.delete(PDFName.of('MediaBox'))
    if (inherited && i === 1) page.setCropBox(20, 20, 200, 100)
  }
  if (inherited) {
    const tree = doc.catalog.lookup(PDFName.of('Pages'))
    tree.set(PDFName.of('Rotate'), PDFNumber.of(90))
    tree.set(PDFName.of('MediaBox'), doc.context.obj([0, 0, 400, 300]))
  }
  const file = path.join(folder, name)
  fs.writeFileSync(file, await doc.save())
  return file
}
// Each page's frame as pdfinfo reads the file: its size, laid on its side when turned a quarter.
function framesOf(file) {
  const info = execFileSync('pdfinfo', ['-f', '1', '-l', '100000', file], { encoding: 'utf8' })
  const sizes = [...info.matchAll(/Page +\d+ size: +([\d.]+) x ([\d.]+)/g)].map((m) => [Number(m[1]), Number(m[2])])
  const turns = [...info.matchAll(/Page +\d+ rot: +(\d+)/g)].map((m) => Number(m[1]))
  return sizes.map(([w, h], i) => (turns[i] % 180 ? { width: h, height: w, rotation: turns[i] } : { width: w, height: h, rotation: turns[i] }))
}

const settled = (fn) => {
  try {
    return fn()
  } catch {
    return false
  }
}
const pages = (file) => Number(execFileSync('qpdf', ['--show-npages', file], { encoding: 'utf8', stdio: 'pipe' }).trim())
const textOf = (file, n) => execFileSync('pdftotext', ['-f', String(n), '-l', String(n), file, '-'], { encoding: 'utf8' }).trim()
const pageText = (session, n) => run(session, `return [...document.querySelectorAll('.pdf-page-wrapper[data-page="${n}"] .text-layer-item')].map((e) => e.textContent).join(' ')`)
const tabs = (session) => run(session, "return [...document.querySelectorAll('.tab-title')].map((e) => e.textContent.trim())")

// The welcome screen's Merge, both files chosen in the dialog, and Merge pressed.
async function mergeFromWelcome(session, files) {
  await until(() => run(session, "return !!document.querySelector('.welcome-merge')"), 'the welcome screen')
  await click(session, '.welcome-merge')
  await until(() => run(session, "return !!document.querySelector('.merge-add')"), 'the merge dialog')
  answerChooser(portalDir, files)
  await click(session, '.merge-add')
  await until(() => run(session, "return document.querySelectorAll('.merge-dialog .file-row').length === 2"), 'two files listed', 30000)
  await click(session, '.merge-run')
}

programSuite(
  'two 500-page files merged',
  (suite) => {
    const session = () => suite.app.session

    suite.check('the result shows page 1 at once, Save As right after writes every page, the page panel ends at 1000', async () => {
      await acceptAgreement(session())
      await mergeFromWelcome(session(), [first, second])
      await until(async () => (await tabs(session())).includes('Merged Document.pdf'), 'the merged document', 30000)
      await until(async () => /First\s*1\b/.test(await pageText(session(), 1)), 'the text of page 1', 20000)
      // Page 1's picture is drawn at the size its frame has, not stretched from another zoom.
      const picture = await until(
        () =>
          run(
            session(),
            "const f = document.querySelector('.pdf-page-wrapper[data-page=\"1\"]'); const i = f?.querySelector('img.pdf-page-canvas'); return i?.naturalWidth > 0 && { natural: i.naturalWidth, frame: f.getBoundingClientRect().width }",
          ),
        'page 1 drawn',
        20000,
      )
      assert.ok(picture && Math.abs(picture.natural - picture.frame) <= 2, `page 1 drawn ${picture?.natural} px wide in a frame of ${picture?.frame} px`)
      const stillReading = await run(session(), `return ${STORE}.activeDocument.pagesPending === true`)
      console.log(`page 1 shown ${stillReading ? 'while the other pages were still read' : 'with every page already read'}`)

      answerChooser(portalDir, [merged])
      await chooseMenu(session(), 'file', 'save-as')
      await until(() => settled(() => pages(merged) === 2 * HALF), 'the merged file written', 60000)
      execFileSync('qpdf', ['--check', merged], { stdio: 'pipe' })
      const texts = [1, HALF, HALF + 1, 2 * HALF].map((n) => textOf(merged, n))
      assert.deepEqual(texts, ['First 1', `First ${HALF}`, 'Second 1', `Second ${HALF}`])

      // The page panel scrolled to its end shows the last page as page 1000.
      await until(() => run(session(), `return ${STORE}.activeDocument.pagesPending !== true`), 'the pages read', 30000)
      await run(session(), "const s = document.querySelector('.page-sidebar-scroll'); s.scrollTop = s.scrollHeight")
      await until(
        () => run(session(), "const n = [...document.querySelectorAll('.page-thumb-number')].at(-1); return n?.textContent.trim() === arguments[0]", [String(2 * HALF)]),
        'the last thumbnail numbered 1000',
        20000,
      )
      assert.equal(await run(session(), "return document.querySelectorAll('.page-thumb').length"), 2 * HALF)
    })

    suite.check('a rectangle drawn on page 1 right after the merge and an earlier save\'s mark of a merged file are both saved', async () => {
      const marked = await withEarlierMark(first, 'first-marked.pdf')
      await chooseMenu(session(), 'file', 'close-document')
      await mergeFromWelcome(session(), [marked, second])
      await until(
        () => run(session(), "return document.querySelector('.toolbar-button[data-tool=\"rectangle\"]')?.disabled === false && !!document.querySelector('.pdf-page-wrapper[data-page=\"1\"] img.pdf-page-canvas')"),
        'page 1 of the merged document editable',
        30000,
      )
      await click(session(), '.toolbar-button[data-tool="rectangle"]')
      const f = await run(session(), "const r = document.querySelector('.pdf-page-wrapper[data-page=\"1\"]').getBoundingClientRect(); return { left: r.left, top: r.top }")
      await drag(session(), { x: f.left + 60, y: f.top + 80 }, { x: f.left + 220, y: f.top + 180 })
      await until(() => run(session(), `return ${STORE}.activeDocument.pages[0].annotations.some((a) => a.type === 'rectangle')`), 'the rectangle stored')
      const drawn = await run(session(), `return ${STORE}.activeDocument.pages[0].annotations.find((a) => a.type === 'rectangle').id`)
      const stillReading = await run(session(), `return ${STORE}.activeDocument.pagesPending === true`)
      console.log(`Save As chosen ${stillReading ? 'while the other pages were still read' : 'with every page already read'}`)
      answerChooser(portalDir, [mergedMarked])
      await chooseMenu(session(), 'file', 'save-as')
      await until(() => run(session(), `return ${STORE}.activeDocument.isModified === false`), 'the merged document saved', 60000)
      execFileSync('qpdf', ['--check', mergedMarked], { stdio: 'pipe' })
      assert.equal(pages(mergedMarked), 2 * HALF)
      assert.deepEqual(marksOn(mergedMarked, [1, 3, HALF + 3]), [[['/Square', `brevane-${drawn}`]], [['/Square', 'brevane-earlier-1']], []])
      assert.deepEqual([1, 3, HALF + 1].map((n) => textOf(mergedMarked, n)), ['First 1', 'First 3', 'Second 1'])
    })

    suite.check('pages of other sizes and turns: every frame as its page is from the moment page 1 shows', async () => {
      const files = [await mixedPages('mixed.pdf', false), await mixedPages('passed-down.pdf', true)]
      const want = files.flatMap(framesOf)
      await chooseMenu(session(), 'file', 'close-document')
      await mergeFromWelcome(session(), files)
      await until(
        () => run(session(), `return ${STORE}.activeDocument?.pageCount === 120 && !!document.querySelector('.pdf-page-wrapper[data-page="1"] img.pdf-page-canvas')`),
        'page 1 of the merged document shown',
        30000,
      )
      const seen = await run(
        session(),
        `const d = ${STORE}.activeDocument
        const frames = [...document.querySelectorAll('.pdf-page-wrapper')].map((f) => { const r = f.getBoundingClientRect(); return [Number(f.dataset.page), r.width / r.height] })
        return { pending: d.pagesPending === true, pages: d.pages.map((p) => ({ width: p.width, height: p.height, rotation: p.rotation })), frames }`,
      )
      assert.equal(seen.pending, false, 'the pages were still being read')
      assert.deepEqual(seen.pages.map((p) => [Math.round(p.width), Math.round(p.height), p.rotation]), want.map((p) => [p.width, p.height, p.rotation]))
      // The frames on screen have their pages' proportions: page 2 lies landscape.
      assert.ok(seen.frames.length >= 2, `${seen.frames.length} frames built`)
      for (const [n, ratio] of seen.frames) assert.ok(Math.abs(ratio - want[n - 1].width / want[n - 1].height) < 0.02, `page ${n} framed ${ratio.toFixed(3)} wide to tall`)
    })

    suite.check('in the page panel of the 1000 merged pages: the last page dragged up and undone; Shift+click ranges to the last page deleted', async () => {
      await chooseMenu(session(), 'file', 'close-document')
      await mergeFromWelcome(session(), [first, second])
      const count = () => run(session(), "return document.querySelector('.page-sidebar-count').textContent.trim()")
      const order = () => run(session(), `return ${STORE}.activeDocument.pages.map((p) => p.originalPageIndex + 1)`)
      const cell = (n) => `.page-thumb:nth-child(${n})`
      const centre = (css) => run(session(), 'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }', [css])
      const scroller = "document.querySelector('.page-sidebar-scroll')"
      // The panel is as long from its first entries as once every entry is built.
      const early = await until(() => run(session(), `return document.querySelector('.page-thumb') && ${scroller}.scrollHeight`), 'the first entries of the panel', 30000)
      await until(() => run(session(), "return document.querySelectorAll('.page-thumb').length === arguments[0]", [2 * HALF]), 'every entry in the panel', 20000)
      const whole = await run(session(), `return ${scroller}.scrollHeight`)
      assert.ok(Math.abs(early - whole) <= whole * 0.02, `the panel ${early} px long at first, ${whole} px once whole`)
      await until(() => run(session(), `return ${STORE}.activeDocument.pagesPending !== true`), 'the pages read', 30000)
      // Scrolled to the end, again while the panel settles, till the last entry stands still in sight.
      const lastEntry = () =>
        run(session(), `const s = ${scroller}; const r = document.querySelector(arguments[0]).getBoundingClientRect(); const v = s.getBoundingClientRect(); return JSON.stringify({ x: r.left + r.width / 2, y: r.top + r.height / 2, seen: r.top >= v.top && r.bottom <= v.bottom + 1 })`, [cell(2 * HALF)])
      const toEnd = async () => {
        for (let tries = 0; tries < 10; tries++) {
          await run(session(), `const s = ${scroller}; s.scrollTop = s.scrollHeight`)
          await steady(lastEntry, 'the last entry standing still')
          if (JSON.parse(await lastEntry()).seen) return
        }
        assert.fail('the last entry never stood in sight')
      }

      // Page 1000 dragged above page 999 at the end of the panel, once both are drawn and stand still.
      await toEnd()
      await until(() => run(session(), 'return [arguments[0], arguments[1]].every((c) => document.querySelector(c + " img")?.complete)', [cell(2 * HALF - 1), cell(2 * HALF)]), 'pages 999 and 1000 drawn', 20000)
      await toEnd()
      const ends = () => run(session(), 'return JSON.stringify([arguments[0], arguments[1]].map((c) => { const r = document.querySelector(c).getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 } }))', [cell(2 * HALF), cell(2 * HALF - 1)])
      await steady(ends, 'pages 999 and 1000 standing still in the panel')
      const [from, to] = JSON.parse(await ends())
      const steps = []
      for (let i = 1; i <= 12; i++) steps.push(pointerAt({ x: from.x, y: from.y + ((to.y - 20 - from.y) * i) / 12 }))
      await pointer(session(), [pointerAt(from), { type: 'pointerDown', button: 0 }, ...steps, { type: 'pause', duration: 300 }, { type: 'pointerUp', button: 0 }])
      await until(async () => (await order()).slice(-3).join() === '998,1000,999', 'page 1000 before page 999', 5000)
      assert.equal((await order()).length, 2 * HALF)
      await session().pressKeys(['z'], ['\uE009'])
      await until(async () => (await order()).slice(-3).join() === '998,999,1000', 'the drag undone', 5000)

      // A click at the top, a Shift+click on the last entry, the selection's delete:
      // from page 1 every page is selected and nothing goes; from page 2 only page 1 stays.
      for (const [start, left] of [
        [1, 2 * HALF],
        [2, 1],
      ]) {
        await run(session(), `${scroller}.scrollTop = 0`)
        await click(session(), `${cell(start)} .page-thumb-number`)
        await toEnd()
        await clickHolding(session(), pointerAt(await centre(`${cell(2 * HALF)} .page-thumb-number`)), '\uE008')
        await until(async () => (await count()) === `${2 * HALF - start + 1} selected`, `pages ${start} to 1000 selected`)
        await click(session(), '.page-sidebar-delete-selected')
        await until(() => run(session(), `return ${STORE}.activeDocument.pageCount === arguments[0]`, [left]), `${left} pages left`, 30000)
        if (left === 2 * HALF) assert.equal(await count(), `${2 * HALF} selected`)
      }
      const kept = path.join(folder, 'kept.pdf')
      answerChooser(portalDir, [kept])
      await chooseMenu(session(), 'file', 'save-as')
      await until(() => settled(() => pages(kept) === 1), 'the file of one page written', 60000)
      assert.equal(textOf(kept, 1), 'First 1')
      assert.equal(await count(), 'Pages (1)')
    })
  },
  async () => ({ env: await startPortal(portalDir) }),
)
