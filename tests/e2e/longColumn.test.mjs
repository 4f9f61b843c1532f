// The column of a 2,000-page document as a person moves through it: the page
// box brings each page to the top of the view and the column ends just below
// the last page (the scroll bar as long as the pages); a rectangle drawn on a
// page reached that way is saved on that page; a zoom keeps the page being
// read in view; pages turned while far from the view show turned when the
// page box brings them, and the file has them turned.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { numberedPages } from './longPdf.mjs'
import { programSuite, steady, until } from './harness.mjs'
import { acceptAgreement, click, clickHolding, drag, run, stillCentre, STORE, visible } from './page.mjs'

const COUNT = 2000
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-long-column-'))
const file = path.join(folder, 'long.pdf')
numberedPages(file, COUNT)
after(() => fs.rmSync(folder, { recursive: true, force: true }))

const CTRL = '\uE009'
const SHIFT = '\uE008'
const thumb = (n) => `.page-thumb:nth-child(${n})`
// Page n's frame and picture as the screen shows them, the view, and how far
// the column goes on below the frame.
const shown = (session, n) =>
  run(session, `const c = document.querySelector('.pdf-viewer-container'); const v = c.getBoundingClientRect()
    const f = document.querySelector('.pdf-page-wrapper[data-page="${n}"]'); if (!f) return { view: { top: v.top, height: v.height } }
    const r = f.getBoundingClientRect(); const img = f.querySelector('img.pdf-page-canvas')
    return { view: { top: v.top, height: v.height }, top: r.top - v.top, left: r.left, width: r.width, height: r.height,
      below: c.scrollHeight - (c.scrollTop + r.top - v.top + r.height),
      picture: img && img.complete && img.naturalWidth ? (img.naturalWidth > img.naturalHeight ? 'turned' : 'upright') : 'none',
      text: [...f.querySelectorAll('.text-layer-item')].map((e) => e.textContent).join(' ') }`)
const pageBox = (session) => run(session, "return document.querySelector('.page-input').value")
const objectOf = (pages, n) => pages[n - 1].object.split(' ')[0]

// Typed into the page box, as a person does, till the page is drawn with its
// text and the view holds still.
async function goTo(session, n) {
  await click(session, '.page-input')
  await session.pressKeys([...String(n), '\uE007'])
  await until(async () => {
    const s = await shown(session, n)
    return s.picture !== undefined && s.picture !== 'none' && new RegExp(`Page\\s*${n}\\b`).test(s.text)
  }, `page ${n} drawn with its text`, 30000)
  await steady(async () => JSON.stringify(await shown(session, n)), `page ${n} holding still`, { gapMs: 300, timeoutMs: 15000 })
  return shown(session, n)
}

programSuite(
  'the column of a 2,000-page document',
  (suite) => {
    const session = () => suite.app.session

    suite.check('the page box brings each page to the top of the view; the column ends below the last page', async () => {
      await acceptAgreement(session())
      await until(() => run(session(), `const d = ${STORE}.activeDocument; return d?.pages?.length === ${COUNT} && !d.pagesPending`), 'the pages read', 60000)
      for (const n of [1500, 2, 1999, 733, COUNT, 1]) {
        const s = await goTo(session(), n)
        assert.ok(Math.abs(s.top) <= 2, `page ${n} at the top of the view: ${JSON.stringify(s)}`)
        assert.equal(await pageBox(session()), String(n))
        // The page number hangs 24 px below the frame, rows are 20 apart and the view has 20 around.
        if (n === COUNT) assert.ok(Math.abs(s.below - 64) <= 1, `the column ends below page ${n}: ${s.below}`)
      }
    })

    suite.check('a rectangle drawn on a page the page box brought is saved on that page', async () => {
      const n = 1500
      const s = await goTo(session(), n)
      await click(session(), '.toolbar-button[data-tool="rectangle"]')
      const top = s.view.top + s.top
      await drag(session(), { x: s.left + 80, y: top + 120 }, { x: s.left + 240, y: top + 220 })
      await until(() => visible(session(), `.pdf-page-wrapper[data-page="${n}"] .annotation-rectangle`), `the rectangle on page ${n}`)
      await session().pressKeys(['s'], [CTRL])
      await until(() => run(session(), `return ${STORE}.activeDocument.isModified === false`), 'the document saved', 30000)
      const pages = JSON.parse(execFileSync('qpdf', ['--json=2', '--json-key=pages', file], { maxBuffer: 1 << 28 }).toString()).pages
      const annotated = (k) => /\/Annots/.test(execFileSync('qpdf', [`--show-object=${objectOf(pages, k)}`, file]).toString())
      assert.deepEqual([n - 1, n, n + 1].map(annotated), [false, true, false])
    })

    suite.check('zooming in and out keeps the page being read in view', async () => {
      const n = 1500
      await goTo(session(), n)
      await click(session(), '.toolbar-button[data-tool="select"]')
      const zoom = () => run(session(), "return document.querySelector('.zoom-input').value")
      for (const key of ['=', '=', '-', '-', '-']) {
        const was = await zoom()
        await session().pressKeys([key], [CTRL])
        await until(async () => (await zoom()) !== was, `the zoom changed from ${was}`)
        await steady(async () => JSON.stringify(await shown(session(), n)), 'the view holding still', { gapMs: 300, timeoutMs: 15000 })
        const s = await shown(session(), n)
        // The middle of the view stays on the page.
        const middle = s.view.height / 2
        assert.ok(s.top <= middle && s.top + s.height >= middle, `page ${n} in view at ${await zoom()}: ${JSON.stringify(s)}`)
        assert.equal(await pageBox(session()), String(n))
      }
    })

    suite.check('every page turned in the page panel: far pages show turned when the page box brings them', async () => {
      await until(() => visible(session(), thumb(1)), 'the page panel', 30000)
      await stillCentre(session(), `${thumb(1)} .page-thumb-number`)
      await click(session(), `${thumb(1)} .page-thumb-number`)
      await until(() => run(session(), `return ${STORE}.activeDocument.currentPage === 1`), 'page 1 chosen')
      await new Promise((resolve) => setTimeout(resolve, 1000))
      await clickHolding(session(), await stillCentre(session(), `${thumb(COUNT)} .page-thumb-number`), SHIFT)
      const count = () => run(session(), "return document.querySelector('.page-sidebar-count').textContent.trim()")
      await until(async () => (await count()) === `${COUNT} selected`, 'every page selected')
      await until(() => run(session(), `return document.querySelector('${thumb(COUNT)} .page-thumb-rotate-right')?.disabled === false`), 'the turn button', 30000)
      await click(session(), `${thumb(COUNT)} .page-thumb-rotate-right`)
      await until(async () => (await shown(session(), COUNT)).picture === 'turned', `page ${COUNT} drawn turned`, 30000)
      for (const n of [1000, 3, COUNT]) {
        const s = await goTo(session(), n)
        assert.ok(s.width > s.height, `page ${n} lies on its side: ${JSON.stringify(s)}`)
        await until(async () => (await shown(session(), n)).picture === 'turned', `page ${n} drawn turned`, 30000)
        // The last page, lower now than the view, stands at the column's end.
        assert.ok(Math.abs(s.top) <= 2 || (n === COUNT && Math.abs(s.below - 64) <= 1), `page ${n} at the top of the view: ${JSON.stringify(s)}`)
      }
      await session().pressKeys(['s'], [CTRL])
      await until(() => run(session(), `return ${STORE}.activeDocument.isModified === false`), 'the document saved', 55000)
      const json = JSON.parse(execFileSync('qpdf', ['--json', '--json-key=pages', '--json-key=qpdf', file], { encoding: 'utf8', maxBuffer: 1 << 28 }))
      const turns = json.pages.map((p) => json.qpdf[1][`obj:${p.object}`].value['/Rotate'] ?? 0)
      assert.equal(turns.length, COUNT)
      assert.ok(turns.every((r) => r === 90), 'every page turned in the file')
    })
  },
  { args: [file] },
)
