// The search box of a 2,000-page document in the real program, as a person
// uses it: the word typed, its first hit highlighted on screen while the
// count still grows, then the whole count, the same as pdftotext counts. A
// second query reads nothing again and counts at once; the page in view is
// where a search begins. A query left standing follows the document when a
// page with hits is deleted and when the file is saved.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { programSuite, until } from './harness.mjs'
import { acceptAgreement, click, run, screenPixels, stillCentre, STORE, visible } from './page.mjs'

// Long enough that the text, read from the search box's focus on, is not all read by the
// time the typed word's pause is over: the first hit must come while the count still grows.
const PAGES = 5000
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-search-'))
after(() => fs.rmSync(folder, { recursive: true, force: true }))
const file = path.join(folder, 'long.pdf')
// "fox" once on every page and a second time on every seventh, each on a line of its own.
execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-o', file, '-c',
  `/Helvetica findfont 24 scalefont setfont 1 1 ${PAGES} { dup 72 650 moveto (Page ) show 6 string cvs show
   72 500 moveto (The quick brown fox jumps over the lazy dog) show
   7 mod 0 eq { 72 400 moveto (A second fox for this page) show } if showpage } for`])
const grepCount = (word) => Number(execFileSync('sh', ['-c', 'pdftotext "$1" - | grep -c -i "$2" || true', 'sh', file, word], { encoding: 'utf8' }).trim())

// Records in the page, from the next keystroke on, the count shown when a
// highlight first lies inside the view, and each count shown after it.
const WATCH = `
  const rec = (window.__searchWatch = { firstCount: null, firstBox: null, counts: [] })
  const view = document.querySelector('.pdf-viewer-container').getBoundingClientRect()
  const total = () => /\\d+\\/(\\d+)/.exec(document.querySelector('.search-count')?.textContent ?? '')?.[1] ?? null
  const poll = () => {
    const box = [...document.querySelectorAll('.search-highlight')].map((e) => e.getBoundingClientRect())
      .find((r) => r.width > 0 && r.top >= view.top && r.bottom <= view.bottom && r.left >= view.left && r.right <= view.right)
    if (box && rec.firstCount === null) {
      rec.firstCount = Number(total())
      rec.firstBox = { x: box.left + box.width / 2, y: box.top + box.height / 2 }
    }
    const n = Number(total())
    if (rec.firstCount !== null && n && rec.counts.at(-1) !== n) rec.counts.push(n)
    requestAnimationFrame(poll)
  }
  requestAnimationFrame(poll)`

const currentBox = (session) =>
  run(session, "const r = document.querySelector('.search-highlight.current')?.getBoundingClientRect(); return r && r.width > 0 ? { x: r.left + r.width / 2, y: r.top + r.height / 2 } : null")
// On screen: the highlight's orange over the page's white and black, read once the
// current hit has been brought to the middle of the view and rests there.
async function currentHighlightDrawn(session) {
  const at = await until(async () => {
    const [a, b] = [await currentBox(session), await currentBox(session)]
    return a && b && a.x === b.x && a.y === b.y && a
  }, 'the current highlight at rest')
  const [pixel] = await screenPixels(session, await session.screenshot(), [at])
  assert.ok(pixel[0] - pixel[2] > 60, `the highlight is drawn: ${pixel}`)
}
const shownCount = (session) => run(session, "return document.querySelector('.search-count')?.textContent.trim() ?? null")

async function typeQuery(session, word) {
  await click(session, '.search-input')
  // Emptied as a person does: select all, then type over it.
  await session.pressKeys(['a'], ['\uE009'])
  await session.pressKeys(['\uE003'])
  await until(async () => (await shownCount(session)) === null, 'the count to go with the query')
  await run(session, WATCH)
  await session.pressKeys([...word])
}

programSuite(
  'search of a long document',
  (suite) => {
    const session = () => suite.app.session
    suite.check('the first hit shows while the count grows, and the whole count is what pdftotext counts', async () => {
      await acceptAgreement(session())
      // Only the frames near the view are built: page 1 tells the page count once every page is read.
      const opened = `const d = ${STORE}.activeDocument; return d?.pagesPending === false || (d && d.pagesPending === undefined)
        ? document.querySelector('.pdf-page-wrapper[data-page="1"] .page-number-indicator')?.textContent.trim() : null`
      await until(() => run(session(), opened).then((t) => t === `1 / ${PAGES}`), 'the document', 60000)
      const expected = grepCount('fox')
      assert.equal(expected, PAGES + Math.floor(PAGES / 7))
      await typeQuery(session(), 'fox')
      const first = await until(() => run(session(), 'return window.__searchWatch.firstCount !== null && window.__searchWatch'), 'a highlight on screen', 30000)
      assert.ok(first.firstCount >= 1 && first.firstCount < expected, `the count shown with the first highlight (${first.firstCount}) is still growing`)
      await currentHighlightDrawn(session())
      await until(async () => (await shownCount(session())) === `1/${expected}`, `the count 1/${expected}`, 60000)
      const { counts } = await run(session(), 'return window.__searchWatch')
      assert.ok(counts.length > 1, `the count grew in steps: ${counts}`)
      assert.deepEqual([...counts].sort((a, b) => a - b), counts, 'the count only grows')
      assert.equal(await run(session(), `return ${STORE}.activeDocument.currentPage`), 1)
    })

    suite.check('a new query counts from the text already read; a search begins at the page in view', async () => {
      const expected = grepCount('dog')
      assert.equal(expected, PAGES)
      // To page 1500 with the page box.
      await click(session(), '.page-input')
      await session().pressKeys(['a'], ['\uE009'])
      await session().pressKeys([...'1500', '\uE007'])
      await until(() => run(session(), `return ${STORE}.activeDocument.currentPage === 1500`), 'page 1500')
      await typeQuery(session(), 'dog')
      // Nothing is read again: the count goes from the first hit shown to the whole count,
      // never through the steps of pages being read.
      await until(() => run(session(), 'return window.__searchWatch.firstCount !== null'), 'a highlight on screen', 30000)
      await until(async () => (await shownCount(session())) === `1500/${expected}`, `the count 1500/${expected}`, 30000)
      const { counts } = await run(session(), 'return window.__searchWatch')
      assert.ok(counts.every((n) => n === 1 || n === expected), `counts shown: ${counts}`)
      const hit = await run(session(), `const s = ${STORE}; return s.searchResults[s.currentSearchIndex].pageNumber`)
      assert.equal(hit, 1500)
    })

    suite.check('a standing query follows the document: a page with hits deleted, then the file saved', async () => {
      // "second" stands on every seventh page.
      const before = grepCount('second')
      assert.equal(before, Math.floor(PAGES / 7))
      await click(session(), '.page-input')
      await session().pressKeys(['a'], ['\uE009'])
      await session().pressKeys([...'1', '\uE007'])
      await until(() => run(session(), `return ${STORE}.activeDocument.currentPage === 1`), 'page 1')
      await typeQuery(session(), 'second')
      await until(async () => (await shownCount(session())) === `1/${before}`, `the count 1/${before}`, 30000)
      await until(() => run(session(), `return ${STORE}.activeDocument.currentPage === 7`), 'the first hit, on page 7')
      await until(() => run(session(), `return !!document.querySelector('.pdf-page-wrapper[data-page="7"] .search-highlight')`), 'page 7 highlighted')

      // Page 7 deleted with its button in the page panel: page 8 takes its place, without a hit.
      const button = `.page-thumb:nth-child(7) .page-thumb-delete`
      await until(() => visible(session(), button), 'the page panel', 30000)
      await stillCentre(session(), button)
      await click(session(), button)
      await until(() => run(session(), `return ${STORE}.activeDocument.pages.length === ${PAGES - 1}`), 'page 7 deleted')
      await until(async () => (await shownCount(session())) === `1/${before - 1}`, `the count 1/${before - 1}`, 30000)
      const hits = await run(session(), `return ${STORE}.searchResults.map((r) => r.pageNumber)`)
      assert.deepEqual(hits, Array.from({ length: before - 1 }, (_, i) => 13 + 7 * i))
      // The view stays on the page now 7, which shows no highlight; Enter goes to the next hit.
      assert.equal(await run(session(), `return ${STORE}.activeDocument.currentPage`), 7)
      assert.equal(await run(session(), `return document.querySelectorAll('.pdf-page-wrapper[data-page="7"] .search-highlight').length`), 0)
      await click(session(), '.search-input')
      await session().pressKeys(['\uE007'])
      await until(() => run(session(), `return ${STORE}.activeDocument.currentPage === 20`), 'the second hit, on page 20')
      await currentHighlightDrawn(session())

      // Saved: the document gets the written bytes, read again; the count is what pdftotext finds in the file.
      await session().pressKeys(['s'], ['\uE009'])
      await until(() => run(session(), `return ${STORE}.activeDocument.isModified === false`), 'the document saved', 60000)
      const after = grepCount('second')
      assert.equal(after, before - 1)
      await until(async () => (await shownCount(session())) === `2/${after}`, `the count 2/${after}`, 30000)
      assert.equal(await run(session(), `return ${STORE}.activeDocument.currentPage`), 20)
    })
  },
  { args: [file] },
)
