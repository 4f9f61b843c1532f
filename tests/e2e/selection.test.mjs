// Selecting page text and going to a place in the real program as a person
// would: a drag from one line to another selects every line up to the
// pointer and Ctrl+C copies them; a double click takes a word, a triple click
// its line; a search hit low on a page and a bookmark to a point low on a page
// come into the middle of the view.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { programSuite, steady, until } from './harness.mjs'
import { acceptAgreement, click, drag, pointer, pointerAt, run, STORE, visible } from './page.mjs'

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-selection-'))
after(() => fs.rmSync(folder, { recursive: true, force: true }))

const CTRL = '\uE009'
// Large type on tight lines: the lines sit closer than two line heights.
const LINES = ['Alpha line one', 'Bravo line two', 'Charlie line three', 'Delta line four', 'Echo line five', 'Foxtrot line six']
const file = path.join(folder, 'places.pdf')
const program = `${file}.ps`
fs.writeFileSync(
  program,
  '/Helvetica findfont 18 scalefont setfont ' +
    LINES.map((text, i) => `72 ${700 - 22 * i} moveto (${text}) show `).join('') +
    'showpage ' +
    // Page 2: the sought word deep in the page.
    '/Helvetica findfont 18 scalefont setfont 72 700 moveto (Second page) show 72 90 moveto (zebracrossing at the foot) show showpage ' +
    // Page 3: the bookmark's destination low on the page.
    '/Helvetica findfont 18 scalefont setfont 72 700 moveto (Third page) show 72 136 moveto (Destination here) show showpage ' +
    '/Helvetica findfont 18 scalefont setfont 72 700 moveto (Fourth page) show showpage ' +
    '[/Title (Low point) /Page 3 /View [/XYZ 0 154 null] /OUT pdfmark ',
)
execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-sPAPERSIZE=letter', '-o', file, program])

const spansOf = (session, page) =>
  run(
    session,
    `return [...document.querySelectorAll('.pdf-page-wrapper[data-page="${page}"] .text-layer-item')]
      .map((e) => { const r = e.getBoundingClientRect(); return { text: e.textContent, left: r.left, right: r.right, top: r.top, bottom: r.bottom, y: r.top + r.height / 2 } })`,
  )
const spanWith = async (session, page, text) => (await spansOf(session, page)).find((s) => s.text.includes(text)) ?? null
const selected = (session) => run(session, 'return window.getSelection().toString()')
// The view's box: a place is in its middle third when its centre lies between a third and two thirds down.
const viewBox = (session) => run(session, "const r = document.querySelector('.pdf-viewer-container').getBoundingClientRect(); return { top: r.top, height: r.height }")
const inMiddleThird = (box, y) => y > box.top + box.height / 3 && y < box.top + (2 * box.height) / 3
const scrollTop = (session) => run(session, "return document.querySelector('.pdf-viewer-container').scrollTop")
// Presses at one point, `count` times in quick succession.
const clicks = (session, p, count) => {
  const actions = [pointerAt(p)]
  for (let i = 0; i < count; i++) actions.push({ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 })
  return pointer(session, actions)
}
// x of a character of a span's text, by its share of the span's width.
const charX = (span, i) => span.left + ((span.right - span.left) * (i + 0.5)) / span.text.length

programSuite(
  'selecting page text and going to places',
  (suite) => {
    const session = () => suite.app.session

    suite.check('a drag from line 2 to line 5 selects lines 2 to 5, and Ctrl+C copies them', async () => {
      await acceptAgreement(session())
      await until(() => visible(session(), '.pdf-page-wrapper[data-page="1"] .text-layer-item'), 'the text of page 1', 20000)
      await run(session(), `const app = ${STORE}; app.setZoom(app.activeDocument.id, 1)`)
      await until(async () => (await spanWith(session(), 1, 'Bravo')) && run(session(), `return ${STORE}.activeDocument.zoom === 1`), 'zoom 100%')
      await steady(async () => (await spanWith(session(), 1, 'Bravo'))?.top, 'the text of page 1 in place')
      const from = await spanWith(session(), 1, 'Bravo')
      const to = await spanWith(session(), 1, 'Echo')
      // From the start of line 2 to past the end of line 5, short of the page's edge.
      await drag(session(), { x: from.left + 2, y: from.y }, { x: to.left + 300, y: to.y }, 12)
      await until(async () => (await selected(session())).includes('five'), 'the selection reaching line 5', 5000).catch(async () => {
        assert.fail(`the drag selected ${JSON.stringify(await selected(session()))}`)
      })
      await session().pressKeys(['c'], [CTRL])
      await click(session(), '.sidebar-tab-clipboard')
      const copied = await until(
        () => run(session(), "const e = document.querySelector('.clipboard-item .clipboard-preview'); return e && e.textContent"),
        'the copied text in the clipboard panel',
      )
      assert.equal(copied, LINES.slice(1, 5).join('\n'))
    })

    suite.check('a double click selects the word under the pointer, a triple click its line', async () => {
      const line = await spanWith(session(), 1, 'Charlie')
      // "line" is the second word of "Charlie line three".
      const at = { x: charX(line, line.text.indexOf('line') + 1), y: line.y }
      await clicks(session(), at, 2)
      await until(async () => (await selected(session())) === 'line', 'the word "line" selected', 5000).catch(async () => {
        assert.fail(`double click selected ${JSON.stringify(await selected(session()))}`)
      })
      const other = await spanWith(session(), 1, 'Delta')
      await clicks(session(), { x: charX(other, 2), y: other.y }, 3)
      await until(async () => (await selected(session())).trim() === 'Delta line four', 'the line selected', 5000).catch(async () => {
        assert.fail(`triple click selected ${JSON.stringify(await selected(session()))}`)
      })
    })

    suite.check('a search hit deep in a page comes into the middle of the view', async () => {
      assert.equal(await scrollTop(session()), 0)
      await click(session(), '.search-input')
      await session().pressKeys([...'zebracrossing'])
      await until(() => visible(session(), '.pdf-page-wrapper[data-page="2"] .search-highlight.current'), 'the hit on page 2', 20000)
      const hitY = () =>
        run(session(), "const r = document.querySelector('.pdf-page-wrapper[data-page=\"2\"] .search-highlight.current').getBoundingClientRect(); return r.top + r.height / 2")
      await steady(hitY, 'the view to stop scrolling', { gapMs: 700 })
      const y = await hitY()
      const box = await viewBox(session())
      assert.ok(inMiddleThird(box, y), `the hit at ${y} in a view ${JSON.stringify(box)}`)
    })

    suite.check('a bookmark to a point low on a page brings that point into the middle of the view', async () => {
      await click(session(), '.sidebar-tab-outline')
      await until(() => run(session(), "return document.querySelector('.outline-title')?.textContent === 'Low point'"), 'the bookmark')
      await click(session(), '.outline-title')
      await until(() => spanWith(session(), 3, 'Destination'), 'the text of page 3', 20000)
      const destY = async () => (await spanWith(session(), 3, 'Destination'))?.y ?? null
      await steady(destY, 'the view to stop scrolling', { gapMs: 700 })
      const y = await destY()
      const box = await viewBox(session())
      assert.ok(inMiddleThird(box, y), `the destination at ${y} in a view ${JSON.stringify(box)}`)
      assert.equal(await run(session(), `return ${STORE}.activeDocument.currentPage`), 3)
    })
  },
  { args: [file] },
)
