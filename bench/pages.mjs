// Page work on long documents in the real program, as a person does it, each
// beside the peer program doing the same job on the same file in the same run:
//   rotate   every page turned in the sidebar (click, Shift+click, rotate) and
//            saved with Ctrl+S once the page on screen shows turned, against
//            `qpdf --rotate=+90`
//   delete   the last 100 pages selected and deleted in the sidebar and saved,
//            against `qpdf --pages in 1-(n-100)`
//   merge    two 500-page files merged in the merge dialog, to shown and to
//            saved (Save As from the File menu once it can be chosen), against
//            `qpdf --empty --pages a b`
//   redact   one redaction box drawn on page 1, applied and saved, against
//            `qpdf in out` (the least a whole-file rewrite costs); again with
//            a rectangle left unsaved on the page; each with its steps
//   save     Ctrl+S after one new rectangle, against `qpdf in out`
//   search   a word typed into the search box, to its first hit on screen and
//            to the whole count, against `pdftotext | grep -c` (pagesSearch.mjs)
// Both written files are checked to hold the same work: the same number of
// pages and the same text on every page (for the redaction: page 1 without
// the covered line, every other page as in the input), the turns as asked.
// Usage: node bench/pages.mjs [rotate|delete|merge|redact|save|search ...] [--pages N]
//   (BREVANE_BIN / BREVANE_WEB_DIST pick the build)
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { launchApp, until } from '../tests/e2e/harness.mjs'
import { acceptAgreement, click, clickHolding, drag, run, stillCentre, STORE } from '../tests/e2e/page.mjs'
import { answerChooser, startPortal, stopPortal } from '../tests/e2e/portal.mjs'
import { searchRows } from './pagesSearch.mjs'

const args = process.argv.slice(2)
const pagesAt = args.indexOf('--pages')
const PAGES = pagesAt >= 0 ? Number(args[pagesAt + 1]) : 2000
const chosen = args.filter((a, i) => !a.startsWith('--') && (pagesAt < 0 || i !== pagesAt + 1))
const CTRL = '\uE009'
const SHIFT = '\uE008'
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-bench-pages-'))
// Like until, but looking every few milliseconds, for what the clock waits on.
async function poll(check, what, limit) {
  const deadline = Date.now() + limit
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`)
    await sleep(2)
  }
}
const ms = (start) => Number(process.hrtime.bigint() - start) / 1e6

// ---- shared: documents, peers, checks -------------------------------------

// Pages of 40 lines of running text in one shared font, as a long report has.
function makeDocument(pages, file, word = 'Page') {
  const ps = `/Helvetica findfont 11 scalefont setfont
    1 1 ${pages} { /n exch def
      0 1 39 { /l exch def 56 740 l 17 mul sub moveto
        (${word} ) show n 10 string cvs show ( line ) show l 1 add 3 string cvs show
        (: the quick brown fox jumps over the lazy dog by the river bank.) show } for
      showpage } for`
  execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-sPAPERSIZE=a4', '-o', file, '-c', ps])
  return file
}

const pageTexts = (file) =>
  execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8', maxBuffer: 512 * 1024 * 1024 })
    .split('\f')
    .slice(0, -1)
    .map((t) => t.replace(/\s+/g, ' ').trim())
const pageCount = (file) => Number(execFileSync('qpdf', ['--show-npages', file], { encoding: 'utf8' }).trim())
function rotations(file) {
  const json = JSON.parse(execFileSync('qpdf', ['--json', '--json-key=pages', '--json-key=qpdf', file], { encoding: 'utf8', maxBuffer: 512 * 1024 * 1024 }))
  return json.pages.map((p) => json.qpdf[1][`obj:${p.object}`].value['/Rotate'] ?? 0)
}
function peer(argv) {
  const start = process.hrtime.bigint()
  execFileSync(argv[0], argv.slice(1), { stdio: 'pipe' })
  return ms(start)
}
// The program's file and the peer's hold the same pages with the same text.
function sameWork(mine, theirs, what) {
  execFileSync('qpdf', ['--check', mine], { stdio: 'pipe' })
  const [a, b] = [pageTexts(mine), pageTexts(theirs)]
  if (a.length !== b.length || pageCount(mine) !== pageCount(theirs)) throw new Error(`${what}: ${pageCount(mine)} pages against the peer's ${pageCount(theirs)}`)
  const differs = a.findIndex((t, i) => t !== b[i])
  if (differs >= 0) throw new Error(`${what}: the text of page ${differs + 1} differs from the peer's`)
}

const identity = (file) => {
  try {
    const s = fs.statSync(file, { bigint: true })
    return `${s.ino}:${s.mtimeNs}:${s.size}`
  } catch {
    return null
  }
}
// Waits until the file on disk is replaced; answers when.
async function replaced(file, before, limit = 600000) {
  const deadline = Date.now() + limit
  while (identity(file) === before) {
    if (Date.now() > deadline) throw new Error(`${file} was not written`)
    await sleep(2)
  }
  return process.hrtime.bigint()
}

async function opened(session, pages) {
  await acceptAgreement(session)
  // A long document opens from its first page; the page panel's buttons wait for the rest.
  await until(() => run(session, `const d = ${STORE}.activeDocument; return d?.pages?.length === ${pages} && !d.pagesPending`), 'the document open', 180000)
  await until(() => run(session, "return !!document.querySelector('.pdf-page-wrapper[data-page=\"1\"] .text-layer-item')"), 'page 1 drawn', 60000)
}
const picture = (session, n) =>
  run(session, `const img = document.querySelector('.pdf-page-wrapper[data-page="${n}"] img.pdf-page-canvas')
    return img && img.complete && img.naturalWidth ? (img.naturalWidth > img.naturalHeight ? 'turned' : 'upright') : 'none'`)
// What the screen shows of page n: its picture (the new one, or the one drawn
// before the turn shown turned) with its box lying on its side.
const shownTurned = (session, n) =>
  run(session, `const img = document.querySelector('.pdf-page-wrapper[data-page="${n}"] img.pdf-page-canvas')
    if (!img || !img.complete || !img.naturalWidth) return false
    const r = img.getBoundingClientRect(); return r.width > r.height`)
const frameTurned = (session, n) =>
  run(session, `const r = document.querySelector('.pdf-page-wrapper[data-page="${n}"]')?.getBoundingClientRect(); return !!r && r.width > r.height`)
const thumb = (n) => `.page-thumb:nth-child(${n})`
// Pages first..last selected in the sidebar with a click and a Shift+click.
async function selectRange(session, first, last) {
  // A click while the list still scrolls may miss: clicked again until the page is the current one.
  const chosenFirst = () => run(session, `return ${STORE}.activeDocument.currentPage === ${first}`)
  for (let i = 0; i < 5 && !(await chosenFirst()); i++) {
    await stillCentre(session, `${thumb(first)} .page-thumb-number`)
    await click(session, `${thumb(first)} .page-thumb-number`)
    await sleep(500)
  }
  if (first !== 1) await until(chosenFirst, 'the first page chosen')
  await sleep(500)
  await clickHolding(session, await stillCentre(session, `${thumb(last)} .page-thumb-number`), SHIFT)
  const want = `${last - first + 1} selected`
  const count = () => run(session, "return document.querySelector('.page-sidebar-count').textContent.trim()")
  await until(async () => (await count()) === want, 'the pages selected').catch(async (err) => {
    throw new Error(`${err.message}: ${await count()}, not ${want}`)
  })
}
// The pages the view drew since `from` bytes of the diagnostics log, in order.
const drawnSince = (log, from) =>
  fs.readFileSync(log, 'utf8').slice(from).split('\n').map((l) => /render\/page: (\d+)$/.exec(l)?.[1]).filter(Boolean).map(Number)
const logOf = (app) => path.join(app.driver.dirs.data, 'brevane', 'diagnostics.log')
// A box drawn by the pointer with a tool on page 1 at full size, from and to in page points.
async function drawOnFirstPage(session, tool, from, to, kind) {
  await run(session, `const app = ${STORE}; app.setZoom(app.activeDocument.id, 1)`)
  await sleep(800)
  await click(session, `.toolbar-button[data-tool="${tool}"]`)
  const f = await run(session, "const r = document.querySelector('.pdf-page-wrapper[data-page=\"1\"]').getBoundingClientRect(); return { left: r.left, top: r.top }")
  await drag(session, { x: f.left + from.x, y: f.top + from.y }, { x: f.left + to.x, y: f.top + to.y }, 8)
  await until(() => run(session, `return ${STORE}.activeDocument.pages[0].annotations.some((a) => a.type === '${kind}')`), `the ${kind} mark`)
}
// The steps the program put on its performance timeline since it was last
// cleared, in the order they began, once the step named last has ended.
async function stepTimes(session, last) {
  const entries = () => run(session, "return performance.getEntriesByType('measure').map((e) => [e.name, e.duration])")
  await until(async () => (await entries()).some(([name]) => name === last), `the step ${last}`, 5000).catch(() => {})
  const sums = new Map()
  for (const [name, duration] of await entries()) sums.set(name, (sums.get(name) ?? 0) + duration)
  return [...sums].map(([name, duration]) => `${name} ${duration.toFixed(0)} ms`).join(', ') || 'none marked'
}

async function saveNow(session, file) {
  const before = identity(file)
  const start = process.hrtime.bigint()
  await session.pressKeys(['s'], [CTRL])
  return { start, done: await replaced(file, before) }
}

// ---- page operations ------------------------------------------------------

async function rotateRow(input) {
  const mine = path.join(folder, 'rotate.pdf')
  fs.copyFileSync(input, mine)
  const app = await launchApp({ args: [mine], env: { BREVANE_DIAGNOSTICS: '1' } })
  let figures
  try {
    const { session } = app
    await opened(session, PAGES)
    await selectRange(session, 1, PAGES)
    await until(async () => (await picture(session, PAGES)) === 'upright', 'the last page drawn', 60000)
    await sleep(1000)
    const from = fs.statSync(logOf(app)).size
    // In the page: when the pointer and the key came, and the frames that held the page longest after them.
    // And the order the new pictures appeared in, by frame: the view's pages and the thumbnails drawn turned.
    await run(session, `performance.clearMeasures(); const seen = (window.__turn = { events: [], frames: [], appeared: [] })
      for (const type of ['pointerdown', 'keydown']) document.addEventListener(type, () => seen.events.push([type, performance.now()]), true)
      const turned = (img) => img && img.complete && img.naturalWidth > img.naturalHeight
      const appear = (name, frame) => seen.appeared.some(([n]) => n === name) || seen.appeared.push([name, frame])
      document.addEventListener('pointerdown', () => {
        let last = performance.now()
        const tick = (now) => {
          seen.frames.push([last, now - last]); last = now
          for (const f of document.querySelectorAll('.pdf-page-wrapper')) if (turned(f.querySelector('img.pdf-page-canvas'))) appear('page ' + f.dataset.page, seen.frames.length)
          document.querySelectorAll('.page-thumb').forEach((t, i) => turned(t.querySelector('img.page-thumb-image')) && appear('thumbnail ' + (i + 1), seen.frames.length))
          if (seen.frames.length < 300) requestAnimationFrame(tick)
        }
        requestAnimationFrame(tick)
      }, { capture: true, once: true })`)
    const start = process.hrtime.bigint()
    await click(session, `${thumb(PAGES)} .page-thumb-rotate-right`)
    await poll(() => frameTurned(session, PAGES), 'the page turned', 120000)
    const answered = ms(start)
    await poll(() => shownTurned(session, PAGES), 'the page shown turned', 120000)
    const shown = ms(start)
    // Saved as soon as the page shows turned, as a person does; its new picture
    // may land meanwhile.
    const landed = poll(async () => (await picture(session, PAGES)) === 'turned', 'the page drawn turned', 120000).then(() => ms(start))
    const save = await saveNow(session, mine)
    const saved = Number(save.done - start) / 1e6
    const drawn = await landed
    const pages = drawnSince(logOf(app), from)
    const steps = await stepTimes(session, 'save/whole')
    const seen = await run(session, 'return window.__turn')
    const t0 = seen.events.find(([type]) => type === 'pointerdown')?.[1] ?? 0
    const key = seen.events.find(([type]) => type === 'keydown')?.[1]
    const held = seen.frames
      .filter(([, d]) => d > 40)
      .slice(0, 8)
      .map(([at, d]) => `${(at - t0).toFixed(0)}+${d.toFixed(0)}`)
      .join(' ')
    const page = `pointer to Ctrl+S's key ${key ? (key - t0).toFixed(0) : '?'} ms; frames over 40 ms (from+length): ${held || 'none'}`
    const order = seen.appeared.map(([name, frame]) => `${name} (frame ${frame})`).join(', ')
    figures = { answered, shown, drawn, saved, pages, steps, page, order, writing: Number(save.done - save.start) / 1e6 }
  } finally {
    await app.stop()
  }
  const theirs = path.join(folder, 'rotate-qpdf.pdf')
  const qpdfMs = peer(['qpdf', '--rotate=+90', input, theirs])
  sameWork(mine, theirs, 'rotate')
  for (const f of [mine, theirs]) if (!rotations(f).every((r) => r === 90)) throw new Error(`${f}: not every page turned`)
  const far = figures.pages.filter((n) => Math.abs(n - PAGES) > 5)
  return [
    `rotate all ${PAGES} pages: to saved ${figures.saved.toFixed(0)} ms, qpdf --rotate=+90 ${qpdfMs.toFixed(0)} ms, ratio ${(figures.saved / qpdfMs).toFixed(1)}`,
    `  frames turned ${figures.answered.toFixed(0)} ms, page on screen shown turned ${figures.shown.toFixed(0)} ms; Ctrl+S to saved ${figures.writing.toFixed(0)} ms`,
    `  its new picture landed ${figures.drawn.toFixed(0)} ms; pages drawn: ${figures.pages.length} (first ${figures.pages[0]}, ${far.length} far from the view)`,
    `  in the page: ${figures.page}`,
    `  new pictures appeared: ${figures.order || 'none'}`,
    `  steps: ${figures.steps}`,
  ]
}

async function deleteRow(input) {
  const mine = path.join(folder, 'delete.pdf')
  fs.copyFileSync(input, mine)
  const keep = PAGES - 100
  const app = await launchApp({ args: [mine] })
  let saved
  let answered
  let writing
  try {
    const { session } = app
    await opened(session, PAGES)
    await selectRange(session, keep + 1, PAGES)
    await sleep(500)
    const start = process.hrtime.bigint()
    await click(session, '.page-sidebar-delete-selected')
    // Only the frames near the view are built: the view shows the new count and no page past it.
    const gone = `const frames = [...document.querySelectorAll('.pdf-page-wrapper')]
      return frames.length > 0 && frames.every((f) => Number(f.dataset.page) <= ${keep} && f.querySelector('.page-number-indicator')?.textContent.trim().endsWith('/ ${keep}') !== false)
        && [...document.querySelectorAll('.page-number-indicator')].some((e) => e.textContent.trim().endsWith('/ ${keep}'))`
    await poll(() => run(session, gone), 'the pages gone', 120000)
    answered = ms(start)
    const save = await saveNow(session, mine)
    saved = Number(save.done - start) / 1e6
    writing = Number(save.done - save.start) / 1e6
  } finally {
    await app.stop()
  }
  const theirs = path.join(folder, 'delete-qpdf.pdf')
  const qpdfMs = peer(['qpdf', input, '--pages', input, `1-${keep}`, '--', theirs])
  sameWork(mine, theirs, 'delete')
  return [
    `delete 100 of ${PAGES} pages: to saved ${saved.toFixed(0)} ms, qpdf --pages ${qpdfMs.toFixed(0)} ms, ratio ${(saved / qpdfMs).toFixed(1)}`,
    `  the view without them ${answered.toFixed(0)} ms, Ctrl+S to saved ${writing.toFixed(0)} ms`,
  ]
}

async function mergeRow() {
  const half = Math.max(1, Math.round(PAGES / 4))
  const a = makeDocument(half, path.join(folder, 'merge-a.pdf'), 'First')
  const b = makeDocument(half, path.join(folder, 'merge-b.pdf'), 'Second')
  const mine = path.join(folder, 'merged.pdf')
  const portalDir = path.join(folder, 'portal')
  const app = await launchApp({ env: await startPortal(portalDir) })
  let shown
  let saved
  let steps
  let inPage
  try {
    const { session } = app
    await acceptAgreement(session)
    await until(() => run(session, "return !!document.querySelector('.welcome-merge')"), 'the welcome screen')
    await click(session, '.welcome-merge')
    await until(() => run(session, "return !!document.querySelector('.merge-add')"), 'the merge dialog')
    answerChooser(portalDir, [a, b])
    await click(session, '.merge-add')
    await until(() => run(session, "return document.querySelectorAll('.merge-dialog .file-row').length === 2"), 'two files listed', 60000)
    // In the page: when Merge was pressed and when the first frame with page 1's picture in it
    // was drawn, apart from the driver's own time.
    await run(session, `performance.clearMeasures(); const seen = (window.__merge = {})
      document.addEventListener('pointerdown', () => {
        seen.pressed = performance.now()
        const look = new MutationObserver(() => {
          if (!document.querySelector('.pdf-page-wrapper[data-page="1"] img.pdf-page-canvas')) return
          seen.inserted = performance.now()
          requestAnimationFrame(() => (seen.shown = performance.now()))
          look.disconnect()
        })
        look.observe(document.body, { subtree: true, childList: true })
      }, { capture: true, once: true })`)
    const start = process.hrtime.bigint()
    await click(session, '.merge-run')
    await poll(() => run(session, `return ${STORE}.activeDocument?.pageCount === ${2 * half} && !!document.querySelector('.pdf-page-wrapper[data-page="1"] img.pdf-page-canvas')`), 'the merged document shown', 120000)
    shown = ms(start)
    await until(() => run(session, 'return !!window.__merge.shown'), 'the frame with page 1 drawn', 10000)
    inPage = await run(session, 'const s = window.__merge; return [s.inserted - s.pressed, s.shown - s.pressed]')
    // Save As from the File menu, chosen as soon as the entry can be chosen.
    answerChooser(portalDir, [mine])
    const before = identity(mine)
    await click(session, '.menu-bar [data-menu="file"]')
    const entry = '[data-menu-list="file"] [data-command="save-as"]'
    await poll(() => run(session, `return !!document.querySelector('${entry}:not([disabled])')`), 'Save As enabled', 120000)
    await click(session, entry)
    await replaced(mine, before)
    await until(() => pageCount(mine) === 2 * half, 'the merged file', 120000).catch(() => {})
    saved = ms(start)
    steps = await stepTimes(session, 'merge/open')
  } finally {
    await app.stop()
    await stopPortal()
  }
  const theirs = path.join(folder, 'merged-qpdf.pdf')
  const qpdfMs = peer(['qpdf', '--empty', '--pages', a, b, '--', theirs])
  sameWork(mine, theirs, 'merge')
  return [
    `merge two ${half}-page files: to shown ${shown.toFixed(0)} ms, qpdf --empty --pages ${qpdfMs.toFixed(0)} ms, ratio ${(shown / qpdfMs).toFixed(1)}`,
    `  in the page: Merge pressed to page 1's picture put in its frame ${inPage[0].toFixed(0)} ms, to the first frame drawn with it ${inPage[1].toFixed(0)} ms (the rest of to shown is the driver's click and look)`,
    `  steps: ${steps} (merge/open: the merged document's record made and its view built)`,
    `  to saved ${saved.toFixed(0)} ms (merge, then Save As from the File menu once it can be chosen), ratio ${(saved / qpdfMs).toFixed(1)}`,
  ]
}

// One box applied and saved; with a rectangle drawn first on the same page and
// left unsaved, which the redaction writes first and keeps.
async function redactOnce(input, withRectangle) {
  const mine = path.join(folder, withRectangle ? 'redact-marked.pdf' : 'redact.pdf')
  fs.copyFileSync(input, mine)
  const app = await launchApp({ args: [mine] })
  let applied
  let saved
  let steps
  try {
    const { session } = app
    await opened(session, PAGES)
    if (withRectangle) await drawOnFirstPage(session, 'rectangle', { x: 100, y: 600 }, { x: 260, y: 660 }, 'rectangle')
    // Over the first two lines of page 1 (baselines 102 and 119 points from the top).
    await drawOnFirstPage(session, 'redact', { x: 40, y: 88 }, { x: 560, y: 124 }, 'redaction')
    await click(session, '.toolbar-button.apply-redactions')
    await until(() => run(session, "return !!document.querySelector('.message-dialog .message-ok')"), 'the question')
    await run(session, 'performance.clearMeasures()')
    const start = process.hrtime.bigint()
    await click(session, '.message-ok')
    await poll(() => run(session, `return !${STORE}.activeDocument.pages.some((p) => (p.annotations ?? []).some((a) => a.type === 'redaction'))`), 'the redaction applied', 300000)
    applied = ms(start)
    const save = await saveNow(session, mine)
    saved = Number(save.done - start) / 1e6
    steps = await stepTimes(session, 'save/on disk')
  } finally {
    await app.stop()
  }
  const theirs = path.join(folder, 'redact-qpdf.pdf')
  const qpdfMs = peer(['qpdf', input, theirs])
  const [got, want] = [pageTexts(mine), pageTexts(theirs)]
  if (got.length !== want.length) throw new Error(`redact: ${got.length} pages against ${want.length}`)
  if (/line [12]:/.test(got[0])) throw new Error('redact: the covered lines are still on page 1')
  const differs = got.findIndex((t, i) => i > 0 && t !== want[i])
  if (differs >= 0) throw new Error(`redact: the text of page ${differs + 1} changed`)
  if (withRectangle && !/\/Subtype\s*\/Square/.test(execFileSync('qpdf', ['--qdf', '--object-streams=disable', mine, '-'], { encoding: 'latin1', maxBuffer: 512 * 1024 * 1024 }))) {
    throw new Error('redact: the rectangle is not in the file')
  }
  return { saved, applied, qpdfMs, steps }
}

async function redactRow(input) {
  const alone = await redactOnce(input, false)
  const marked = await redactOnce(input, true)
  return [
    `one redaction on page 1 of ${PAGES}: to saved ${alone.saved.toFixed(0)} ms (applied ${alone.applied.toFixed(0)} ms), qpdf in out ${alone.qpdfMs.toFixed(0)} ms, ratio ${(alone.saved / alone.qpdfMs).toFixed(1)}`,
    `  steps: ${alone.steps}`,
    `  with an unsaved rectangle on the page: to saved ${marked.saved.toFixed(0)} ms (applied ${marked.applied.toFixed(0)} ms), ratio ${(marked.saved / marked.qpdfMs).toFixed(1)}`,
    `  steps: ${marked.steps}`,
  ]
}

async function saveRow(input) {
  const mine = path.join(folder, 'save.pdf')
  fs.copyFileSync(input, mine)
  const app = await launchApp({ args: [mine] })
  let saved
  try {
    const { session } = app
    await opened(session, PAGES)
    await drawOnFirstPage(session, 'rectangle', { x: 100, y: 120 }, { x: 260, y: 200 }, 'rectangle')
    const save = await saveNow(session, mine)
    saved = Number(save.done - save.start) / 1e6
  } finally {
    await app.stop()
  }
  const theirs = path.join(folder, 'save-qpdf.pdf')
  const qpdfMs = peer(['qpdf', input, theirs])
  sameWork(mine, theirs, 'save')
  if (!/\/Subtype\s*\/Square/.test(execFileSync('qpdf', ['--qdf', '--object-streams=disable', mine, '-'], { encoding: 'latin1', maxBuffer: 512 * 1024 * 1024 }))) {
    throw new Error('save: the rectangle is not in the file')
  }
  return [`Ctrl+S after one rectangle on ${PAGES} pages: ${saved.toFixed(0)} ms, qpdf in out ${qpdfMs.toFixed(0)} ms, ratio ${(saved / qpdfMs).toFixed(1)}`]
}

async function searchRow() {
  const s = await searchRows(folder, PAGES)
  return [
    `search "${s.word}", ${s.pages} pages, ${s.hits} hits: first hit on screen ${s.firstHitAfterDebounceMs} ms after the debounce (count then ${s.countWhenFirstHitShown}, ${s.countsShown} steps)`,
    `  whole count ${s.wholeCountAfterDebounceMs} ms after the debounce vs pdftotext | grep -c ${s.peer.pdftotextGrepMs} ms: ${s.wholeCountRatio}x (from the last key ${s.wholeCountFromTypingRatio}x)`,
    `  from the last key: text read from ${s.steps.textReadFromMs} to ${s.steps.textReadToMs} ms, search over at ${s.steps.searchedToMs} ms, whole count shown at ${s.steps.countShownMs} ms`,
    `  same query again: first hit ${s.repeatedQuery.firstHitAfterDebounceMs} ms, whole count ${s.repeatedQuery.wholeCountAfterDebounceMs} ms: ${s.repeatedQuery.wholeCountRatio}x`,
    `  text reading in the program per page: page lookup ${s.costs.perPageMs.lookup} ms, text 12 at once ${s.costs.perPageMs.text12} ms, 256 at once ${s.costs.perPageMs.text256} ms (lookup and text of a fresh parse ${s.costs.perPageMs.lookupAndText12} ms; parse ${s.costs.parseMs} ms)`,
  ]
}

const PAGE_ROWS = { rotate: rotateRow, delete: deleteRow, merge: mergeRow, redact: redactRow, save: saveRow, search: searchRow }

try {
  const input = makeDocument(PAGES, path.join(folder, 'in.pdf'))
  const lines = []
  for (const [name, row] of Object.entries(PAGE_ROWS)) {
    if (chosen.length && !chosen.includes(name)) continue
    console.error(`${name}…`)
    const got = await row(input)
    console.log(got.join('\n'))
    lines.push(...got)
  }
} finally {
  fs.rmSync(folder, { recursive: true, force: true })
}
