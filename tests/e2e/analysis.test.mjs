// The analysis tools in the real program, used as a person would: a scale
// calibrated from a drawn line and a distance measured with it, two versions
// of a document compared with the difference outlined, an accessibility
// check whose fixes are saved (read back with pdfinfo and qpdf), and the
// faint-writing panel in its floating window.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import { createRequire } from 'node:module'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { programSuite, REPO, until } from './harness.mjs'
import { startFileChooserPortal } from './portal.mjs'
import { acceptAgreement, click, drag, run, screenPixels, STORE, visible, chooseMenu } from './page.mjs'

const { PDFDocument, StandardFonts, rgb } = createRequire(path.join(REPO, 'web/package.json'))('pdf-lib')

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-analysis-'))
const out = (name) => path.join(folder, name)
let portal = null
after(async () => {
  await portal?.stop()
  fs.rmSync(folder, { recursive: true, force: true })
})
const CTRL = '\uE009'
const SHIFT = '\uE008'

// Letter pages with the given lines of text and no title or language.
async function textPdf(name, lines, ...more) {
  const doc = await PDFDocument.create()
  const font = await doc.embedFont(StandardFonts.Helvetica)
  for (const text of [lines, ...more]) {
    const page = doc.addPage([612, 792])
    text.forEach((line, i) => page.drawText(line, { x: 72, y: 700 - i * 30, size: 20, font }))
  }
  fs.writeFileSync(out(name), await doc.save())
  return out(name)
}
const plan = await textPdf('plan.pdf', ['Ground floor plan'])
const before = await textPdf('before.pdf', ['The quick brown fox jumps', 'over the lazy dog.', 'Signed in March.'])
const afterEdit = await textPdf('after.pdf', ['The quick brown cat jumps', 'over the lazy dog.', 'Signed in March.'])
const longer = await textPdf('longer.pdf', ['The quick brown fox jumps', 'over the lazy dog.', 'Signed in March.'], ['Appendix: the dog replies.'])
const untitled = await textPdf('untitled.pdf', ['A document nobody named.'])
const contract = await textPdf('contract.pdf', ['Terms of the agreement', 'Payment within thirty days.'])
// Pale pencil on greyish paper, and a page with nothing on it.
async function faintPdf(name) {
  const doc = await PDFDocument.create()
  const font = await doc.embedFont(StandardFonts.Helvetica)
  const page = doc.addPage([612, 792])
  page.drawRectangle({ x: 0, y: 0, width: 612, height: 792, color: rgb(0.82, 0.82, 0.8) })
  for (let i = 0; i < 12; i++) page.drawText('faint pencil notes written long ago', { x: 60, y: 720 - i * 40, size: 24, font, color: rgb(0.55, 0.55, 0.55) })
  doc.addPage([612, 792])
  fs.writeFileSync(out(name), await doc.save())
  return out(name)
}
const faint = await faintPdf('faint.pdf')

const text = (session, css) => run(session, 'return document.querySelector(arguments[0])?.textContent.trim() ?? null', [css])
const activeName = (session) => run(session, `return ${STORE}.activeDocument?.name ?? null`)
const undoDepth = (session) => run(session, `const app = ${STORE}; return app.history[app.activeDocument.id]?.undoStack.length ?? 0`)


async function openWithKeys(session, file) {
  portal.answer(file)
  await session.pressKeys(['o'], [CTRL])
  await until(async () => (await activeName(session)) === path.basename(file), `${path.basename(file)} open`, 20000)
  await until(() => visible(session, '.pdf-page-wrapper[data-page="1"] img.pdf-page-canvas'), 'page 1 drawn', 20000)
}

// Opens file and compares it with other, picked in the comparison window.
async function compare(session, file, other) {
  await openWithKeys(session, file)
  await chooseMenu(session, 'tools', 'compare')
  await until(() => visible(session, '.compare-window .cmp-pick'), 'the comparison window')
  portal.answer(other)
  await click(session, '.cmp-pick')
}

// Replaces what a field holds with the typed text.
async function retype(session, css, value) {
  await click(session, css)
  await session.pressKeys(['a'], [CTRL])
  await session.pressKeys([...value])
}

const frameOf = (session, page) =>
  run(session, `const r = document.querySelector('.pdf-page-wrapper[data-page="${page}"]').getBoundingClientRect()
    return { left: r.left, top: r.top, zoom: ${STORE}.activeDocument.zoom }`)
const at = (f, x, y) => ({ x: f.left + x * f.zoom, y: f.top + y * f.zoom })

programSuite(
  'analysis tools',
  (suite) => {
    const session = () => suite.app.session

    suite.check('a scale calibrated from a 100-point line of 2 m measures a 200-point line as 4 m', async () => {
      await acceptAgreement(session())
      await until(async () => (await activeName(session())) === 'plan.pdf', 'the plan')
      await until(() => visible(session(), '.pdf-page-wrapper[data-page="1"] img.pdf-page-canvas'), 'page 1 drawn', 20000)
      await run(session(), `const app = ${STORE}; app.setZoom(app.activeDocument.id, 1)`)

      await chooseMenu(session(), 'tools', 'measure-scale')
      await until(() => visible(session(), '.measure-scale-modal .ms-draw'), 'the scale dialog')
      await click(session(), '.ms-draw')
      await until(() => visible(session(), '.message-dialog'), 'the calibration hint')
      await click(session(), '.message-ok')
      await until(async () => !(await visible(session(), '.message-dialog')), 'the hint to close')
      assert.equal(await run(session(), `return ${STORE}.currentTool`), 'measure-calibrate')

      const f = await frameOf(session(), 1)
      await drag(session(), at(f, 150, 400), at(f, 250, 400))
      await until(() => visible(session(), '.measure-scale-modal #ms-known'), 'the dialog asking for the real length')
      assert.equal(await run(session(), 'return document.activeElement?.id'), 'ms-known')
      assert.equal(await run(session(), "return document.querySelector('.ms-use').disabled"), true)
      await click(session(), '#ms-known')
      await session().pressKeys(['2'])
      await click(session(), '.ms-known-unit option[value="m"]')
      await click(session(), '.ms-use')
      await until(async () => !(await visible(session(), '.measure-scale-modal')), 'the dialog to close')
      assert.equal(await run(session(), `return ${STORE}.currentTool`), 'measure-distance')

      await drag(session(), at(f, 150, 500), at(f, 350, 500))
      const label = () => run(session(), `return [...document.querySelectorAll('.pdf-page-wrapper[data-page="1"] .annotation-svg text')].map((t) => t.textContent.trim())`)
      await until(async () => (await label()).length === 1, 'the measurement')
      assert.deepEqual(await label(), ['4.00 m'])

      // The dialog now shows the calibrated scale in use: 1 cm of paper is 28.35 pt, 0.567 m.
      await chooseMenu(session(), 'tools', 'measure-scale')
      await until(() => visible(session(), '.measure-scale-modal .ms-current'), 'the scale dialog again')
      assert.match(await text(session(), '.ms-current'), /1 cm = 0\.567 m/)
      assert.equal(await run(session(), "return document.querySelector('.ms-mode-custom input').checked"), true)
      await session().pressKeys(['\uE00C'])
      await until(async () => !(await visible(session(), '.measure-scale-modal')), 'the dialog to close')
    })

    suite.check('two versions that differ in one word show one outlined region and the changed line', async () => {
      await compare(session(), afterEdit, before)
      await until(() => visible(session(), '.cmp-status.differ'), 'the comparison result', 20000)
      assert.equal((await text(session(), '.cmp-page')).replace(/\D+/g, ' ').trim(), '1 1')
      await click(session(), '.cmp-text-toggle input')
      const lines = await run(session(), "return [...document.querySelectorAll('.cmp-changes li')].map((e) => e.className + ' ' + e.textContent.trim())")
      assert.deepEqual(lines, ['cmp-removed \u2212 The quick brown fox jumps', 'cmp-added + The quick brown cat jumps'])

      const regions = (side) => run(session(), `return [...document.querySelectorAll('.cmp-side-${side} .cmp-region')].map((e) => { const r = e.getBoundingClientRect(); const p = e.parentElement.getBoundingClientRect()
        return { x: (r.left - p.left) / p.width, y: (r.top - p.top) / p.height, w: r.width / p.width, h: r.height / p.height, left: r.left, top: r.top, height: r.height } })`)
      const a = await regions('a')
      const b = await regions('b')
      assert.equal(a.length, 1)
      assert.equal(b.length, 1)
      // "fox"/"cat" sits on the first line, about halfway along it, and is small.
      assert.ok(a[0].w < 0.25 && a[0].h < 0.06, JSON.stringify(a[0]))
      assert.ok(a[0].y > 0.05 && a[0].y < 0.15, JSON.stringify(a[0]))
      assert.deepEqual(b.map((r) => [r.x, r.y]), a.map((r) => [r.x, r.y]))

      // The outline is drawn on screen in red over both pages.
      const png = await session().screenshot()
      const edge = (r) => ({ x: r.left + 1, y: r.top + r.height / 2 })
      const [ca, cb] = await screenPixels(session(), png, [edge(a[0]), edge(b[0])])
      for (const c of [ca, cb]) assert.ok(c[0] > 180 && c[1] < 110 && c[2] < 110, `outline colour ${c}`)

      await click(session(), '.compare-window .fw-close')
      await until(async () => !(await visible(session(), '.compare-window')), 'the window to close')
      assert.equal(await run(session(), `return ${STORE}.activeDocument.isModified`), false)
    })

    suite.check('Bates numbers stamped on the open document are listed as added against the file as it was, and both pages fit their panes', async () => {
      await openWithKeys(session(), contract)
      await chooseMenu(session(), 'tools', 'bates')
      await until(() => visible(session(), '#bates-prefix'), 'the Bates dialog')
      await click(session(), '#bates-prefix')
      await session().pressKeys([...'CASE-'])
      await click(session(), '.bates-apply')
      await until(async () => !(await visible(session(), '.bates-modal')), 'the numbers stamped', 20000)
      await chooseMenu(session(), 'tools', 'compare')
      await until(() => visible(session(), '.compare-window .cmp-pick'), 'the comparison window')
      portal.answer(contract)
      await click(session(), '.cmp-pick')
      await until(() => visible(session(), '.cmp-status.differ'), 'the comparison result', 20000)
      await click(session(), '.cmp-text-toggle input')
      const lines = await run(session(), "return [...document.querySelectorAll('.cmp-changes li')].map((e) => e.className + ' ' + e.textContent.trim())")
      assert.deepEqual(lines, ['cmp-added + CASE-000001'])
      // Each side shows its whole page inside the window, without scrolling.
      const fit = await run(session(), `const panes = document.querySelector('.cmp-panes'); const p = panes.getBoundingClientRect()
        return { scrolls: panes.scrollHeight > panes.clientHeight + 1 || panes.scrollWidth > panes.clientWidth + 1,
          sides: ['a', 'b'].map((s) => { const r = document.querySelector('.cmp-side-' + s + ' canvas').getBoundingClientRect()
            return r.width > 100 && r.top >= p.top - 0.5 && r.bottom <= p.bottom + 0.5 && r.left >= p.left - 0.5 && r.right <= p.right + 0.5 }) }`)
      fs.writeFileSync(path.join(process.env.BREVANE_SHOT_DIR ?? folder, 'compare-bates.png'), await session().screenshot())
      assert.deepEqual(fit, { scrolls: false, sides: [true, true] })
      await click(session(), '.compare-window .fw-close')
      await until(async () => !(await visible(session(), '.compare-window')), 'the window to close')
    })

    suite.check('a version with one page more: its extra page is shown beside an empty side', async () => {
      // The one-page document is parsed after the two-page one: each must still answer its own pages.
      await compare(session(), before, longer)
      await until(() => visible(session(), '.cmp-status.same'), 'page 1 the same on both sides', 20000)
      assert.equal((await text(session(), '.cmp-page')).replace(/\D+/g, ' ').trim(), '1 2')
      await click(session(), '.cmp-next')
      await until(async () => (await text(session(), '.cmp-page')).replace(/\D+/g, ' ').trim() === '2 2' && (await visible(session(), '.cmp-status.differ')), 'page 2 compared', 20000)
      assert.equal(await text(session(), '.cmp-error'), null)
      // Side B shows its page 2 (dark text on white); side A is the plain grey of a missing page.
      const shades = await run(session(), `return ['a', 'b'].map((side) => {
        const c = document.querySelector('.cmp-side-' + side + ' canvas'); const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data
        let dark = 0; for (let i = 0; i < d.length; i += 4) if (d[i] < 100) dark++
        return { dark, corner: [d[0], d[1], d[2]] } })`)
      assert.deepEqual(shades[0], { dark: 0, corner: [245, 245, 245] })
      assert.ok(shades[1].dark > 50 && shades[1].corner[0] === 255, JSON.stringify(shades[1]))
      await click(session(), '.compare-window .fw-close')
      await until(async () => !(await visible(session(), '.compare-window')), 'the window to close')
    })

    suite.check('the accessibility check fixes a missing title and language, each one undo step, and the saved file has both', async () => {
      await openWithKeys(session(), untitled)
      await chooseMenu(session(), 'tools', 'check-accessibility')
      const status = (id) => run(session(), `return document.querySelector('.acc-check[data-check="${id}"]')?.dataset.status ?? null`)
      await until(async () => (await status('title')) === 'fail', 'the check', 20000)
      assert.equal(await status('language'), 'fail')
      assert.equal(await status('tagged'), 'fail')
      assert.equal(await status('altText'), 'unknown')
      assert.equal(await status('tabOrder'), null)
      assert.equal(await run(session(), "return document.querySelector('.acc-title').value"), 'untitled')

      await retype(session(), '.acc-language', 'de-DE')
      await click(session(), '.acc-fix-language')
      await until(async () => (await status('language')) === 'pass', 'the language to pass')
      assert.equal(await undoDepth(session()), 1)
      await retype(session(), '.acc-title', 'Quarterly Report')
      await click(session(), '.acc-fix-title')
      await until(async () => (await status('title')) === 'pass', 'the title to pass')
      assert.equal(await status('displayTitle'), 'pass')
      assert.match(await text(session(), '.acc-check[data-check="title"] .acc-name'), /Quarterly Report$/)
      assert.equal(await undoDepth(session()), 2)
      await click(session(), '.acc-close')
      await until(async () => !(await visible(session(), '.accessibility-modal')), 'the dialog to close')

      portal.answer(out('fixed.pdf'))
      await session().pressKeys(['s'], [CTRL, SHIFT])
      await until(() => fs.existsSync(out('fixed.pdf')) && fs.statSync(out('fixed.pdf')).size > 0, 'the saved file', 20000)
      await until(async () => (await activeName(session())) === 'fixed.pdf', 'the save to finish', 20000)
      assert.match(execFileSync('pdfinfo', [out('fixed.pdf')], { encoding: 'utf8' }), /^Title:\s+Quarterly Report$/m)
      const json = JSON.parse(execFileSync('qpdf', ['--json', out('fixed.pdf')], { encoding: 'utf8' }))
      const objects = Object.values(json.qpdf?.[1] ?? json.objects ?? {})
      const catalog = objects.map((o) => o.value ?? o).find((o) => o?.['/Type'] === '/Catalog')
      assert.ok(catalog, 'a catalogue')
      assert.match(String(catalog['/Lang']), /de-DE/)
      assert.equal(catalog['/ViewerPreferences']?.['/DisplayDocTitle'] ?? objects.map((o) => o.value ?? o).find((o) => o?.['/DisplayDocTitle'] !== undefined)?.['/DisplayDocTitle'], true)
      assert.equal(fs.readFileSync(untitled).includes('Quarterly'), false)
    })

    suite.check('View › Enhance Faint Writing opens the floating panel, whose switch filters the page pictures', async () => {
      await chooseMenu(session(), 'view', 'enhance-faint-writing')
      await until(() => visible(session(), '.enhance-window .enh-on'), 'the panel')
      const filter = () => run(session(), "return document.querySelector('.pdf-page-wrapper[data-page=\"1\"] img.pdf-page-canvas')?.style.filter ?? ''")
      assert.equal(await filter(), '')
      await click(session(), '.enh-on')
      await until(async () => /url\(/.test(await filter()), 'the enhancement filter')
      assert.equal(await text(session(), '.enh-background-value'), '25')
      await click(session(), '.enh-reset')
      await until(async () => (await filter()) === '', 'the filter to go')
      await click(session(), '.enhance-window .fw-close')
      await until(async () => !(await visible(session(), '.enhance-window')), 'the panel to close')
    })

    suite.check('Automatic finds settings for pale writing on grey paper, and nothing to bring out on a blank page', async () => {
      await openWithKeys(session(), faint)
      await chooseMenu(session(), 'view', 'enhance-faint-writing')
      await until(() => visible(session(), '.enhance-window .enh-automatic'), 'the panel')
      const filter = () => run(session(), "return document.querySelector('.pdf-page-wrapper[data-page=\"1\"] img.pdf-page-canvas')?.style.filter ?? ''")
      await click(session(), '.enh-automatic')
      await until(async () => /url\(/.test(await filter()), 'the automatic enhancement')
      const values = await run(session(), "return [Number(document.querySelector('.enh-background-value').textContent), Number(document.querySelector('.enh-darken-value').textContent)]")
      assert.ok(values[0] > 20 && values[1] > 0, `background and darken ${values}`)
      assert.equal(await run(session(), "return document.querySelector('.enh-on').checked"), true)
      assert.equal(await visible(session(), '.enh-nothing'), false)
      // The menu entry carries a check mark while the document is enhanced.
      await click(session(), '[data-menu="view"]')
      await until(() => visible(session(), '[data-menu-list="view"] [data-command="enhance-faint-writing"] .menu-check'), 'the check mark')
      await session().pressKeys(['\uE00C'])

      await click(session(), '.enh-reset')
      await until(async () => (await filter()) === '', 'the enhancement to go')
      await run(session(), `${STORE}.setCurrentPage(${STORE}.activeDocument.id, 2)`)
      await until(() => visible(session(), '.pdf-page-wrapper[data-page="2"] img.pdf-page-canvas'), 'page 2 drawn', 20000)
      await click(session(), '.enh-automatic')
      await until(() => visible(session(), '.enh-nothing'), 'the nothing-found note')
      assert.equal(await run(session(), "return document.querySelector('.enh-on').checked"), false)
      await click(session(), '.enhance-window .fw-close')
      await until(async () => !(await visible(session(), '.enhance-window')), 'the panel to close')
    })

    suite.check('a floating window moves by its title bar, resizes from a corner, maximises and opens again where it was left', async () => {
      const box = () => run(session(), "const r = document.querySelector('.enhance-window')?.getBoundingClientRect(); return r && { x: r.left, y: r.top, w: r.width, h: r.height }")
      await chooseMenu(session(), 'view', 'enhance-faint-writing')
      await until(box, 'the panel')
      const start = await box()
      assert.deepEqual([start.w, start.h], [380, 330])
      await drag(session(), { x: start.x + 60, y: start.y + 12 }, { x: start.x + 10, y: start.y + 52 })
      const moved = await box()
      assert.deepEqual([moved.x - start.x, moved.y - start.y, moved.w, moved.h], [-50, 40, 380, 330])
      const corner = await run(session(), "const r = document.querySelector('.enhance-window .fw-handle-se').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }")
      await drag(session(), corner, { x: corner.x + 30, y: corner.y + 20 })
      // West of its minimum width the window stops shrinking.
      const west = await run(session(), "const r = document.querySelector('.enhance-window .fw-handle-w').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }")
      await drag(session(), west, { x: west.x + 300, y: west.y })
      const sized = await box()
      assert.deepEqual([sized.w, sized.h, sized.x + sized.w], [320, 350, moved.x + 410])

      await click(session(), '.enhance-window .fw-maximise')
      const full = await box()
      assert.deepEqual([full.x, full.y, full.w, full.h], [0, 0, await run(session(), 'return window.innerWidth'), await run(session(), 'return window.innerHeight')])
      await click(session(), '.enhance-window .fw-maximise')
      assert.deepEqual(await box(), sized)

      await click(session(), '.enhance-window .fw-close')
      await until(async () => !(await box()), 'the panel to close')
      await chooseMenu(session(), 'view', 'enhance-faint-writing')
      await until(box, 'the panel again')
      assert.deepEqual(await box(), sized)
      // A click on the window gives it the keyboard; Escape then closes it.
      await click(session(), '.enhance-window .enh-intro')
      await session().pressKeys(['\uE00C'])
      await until(async () => !(await box()), 'Escape to close the panel')
    })
  },
  async () => ({ args: [plan], env: (portal = await startFileChooserPortal(path.join(folder, 'portal'))).env }),
)
