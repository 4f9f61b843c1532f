// The search rows of bench/pages.mjs: a word typed into the header's search
// box of a long document, until its first hit is highlighted on screen and
// until the whole count shows, beside `pdftotext | grep -c` over the same file.
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { assetName, launchApp, ORIGIN, REPO, until } from '../tests/e2e/harness.mjs'
import { workerScript } from '../web/src/services/pdfWorkerStart.js'
import { acceptAgreement, click, run, STORE } from '../tests/e2e/page.mjs'


const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)]
const ms = (t) => Math.round(t)
const ratio = (ours, peer) => Number((ours / peer).toFixed(2))

// Wall time of a shell pipeline, in milliseconds, with its output.
function timedShell(script, ...args) {
  const t0 = performance.now()
  const out = execFileSync('sh', ['-c', script, 'sh', ...args], { encoding: 'utf8' })
  return { ms: performance.now() - t0, out: out.trim() }
}

// ---------------------------------------------------------------------------
// Search: a word typed into the header's search box of a long document, until
// its first hit is highlighted on screen and until the whole count shows,
// beside `pdftotext | grep -c` over the same file. The word is on every page
// once, and also a second time on every seventh page, on a line of its own, so
// counting lines (grep -c) and counting occurrences agree, which is checked.

const SEARCH_WORD = 'fox'
const SEARCH_DEBOUNCE_MS = 300

function searchDocument(folder, pageCount) {
  const file = path.join(folder, 'search.pdf')
  execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-o', file, '-c',
    `/Helvetica findfont 24 scalefont setfont 1 1 ${pageCount} { dup 72 650 moveto (Page ) show 6 string cvs show
     72 500 moveto (The quick brown fox jumps over the lazy dog) show
     7 mod 0 eq { 72 400 moveto (A second fox for this page) show } if showpage } for`])
  return file
}

// Records, in the page, the last keystroke into the search box, the first
// search highlight inside the view, and each count the box shows.
const WATCH_SEARCH = `
  const rec = (window.__searchWatch = { typed: null, first: null, countAtFirst: null, done: null, counts: [] })
  const input = document.querySelector('.search-input')
  input.addEventListener('input', () => { rec.typed = performance.now(); rec.first = null; rec.done = null; rec.counts = [] })
  const view = document.querySelector('.pdf-viewer-container')
  const onScreen = (el) => {
    const r = el.getBoundingClientRect(), v = view.getBoundingClientRect()
    return r.width > 0 && r.bottom > v.top && r.top < v.bottom && r.right > v.left && r.left < v.right
  }
  const total = () => Number(/\\/(\\d+)/.exec(document.querySelector('.search-count')?.textContent ?? '')?.[1] ?? 0)
  const poll = () => {
    if (rec.typed !== null) {
      const now = performance.now()
      if (rec.first === null && [...document.querySelectorAll('.search-highlight')].some(onScreen)) {
        rec.first = now
        rec.countAtFirst = total()
      }
      const n = total()
      if (n && rec.counts.at(-1) !== n) rec.counts.push(n)
      if (n === arguments[0] && rec.done === null) rec.done = now
    }
    requestAnimationFrame(poll)
  }
  poll()`

async function typeAndWait(session, word, expected) {
  await run(session, "const i = document.querySelector('.search-input'); i.value = ''; i.dispatchEvent(new Event('input'))")
  await sleep(500)
  await run(session, WATCH_SEARCH, [expected])
  await click(session, '.search-input')
  await session.pressKeys([...word])
  const rec = await until(async () => {
    const r = await run(session, 'return window.__searchWatch')
    return r.done !== null && r.first !== null ? r : null
  }, `the count ${expected}`, 120000)
  // The count stays where it ended.
  await sleep(500)
  const shown = await run(session, "return document.querySelector('.search-count').textContent.trim()")
  // The program's own steps, from its performance log: the reading of every
  // page's text (once per bytes) and the search run at the debounce.
  const steps = await run(session, `const last = (name) => { const e = performance.getEntriesByName(name).at(-1); return e ? { start: e.startTime, end: e.startTime + e.duration } : null }
    return { read: last('search/text read'), searched: last('search/searched') }`)
  return { ...rec, shown, steps }
}

// ---------------------------------------------------------------------------
// Where the time of reading the text goes, in the program's web view with
// the worker it ships, started as the program starts it: pdf.js evaluated
// into the page opens the same file on a worker of its own and reads it as
// the search may, timing each step. Every page is read once in each step, so
// each step is its first reading.

const COSTS = `
  const [b64, workerStart, done] = arguments
  const bin = atob(b64)
  const bytes = new Uint8Array(bin.length)
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i)
  const { getDocument, GlobalWorkerOptions } = window.pdfjsLib
  GlobalWorkerOptions.workerSrc = URL.createObjectURL(new Blob([workerStart], { type: 'text/javascript' }))
  const open = () => getDocument({ data: bytes.slice(), isEvalSupported: false, standardFontDataUrl: '/pdfjs/standard_fonts/', wasmUrl: '/pdfjs/wasm/' }).promise
  const pool = async (from, to, atOnce, work) => {
    let next = from
    let items = 0
    const lane = async () => {
      while (next < to) {
        const found = await work(next++)
        items += found
      }
    }
    const t = performance.now()
    await Promise.all(Array.from({ length: atOnce }, lane))
    return { ms: (performance.now() - t) / (to - from), items }
  }
  const text = (pdf) => async (i) => (await (await pdf.getPage(i + 1)).getTextContent()).items.length
  ;(async () => {
    let t = performance.now()
    const pdf = await open()
    const n = pdf.numPages
    const parse = performance.now() - t
    const lookup = await pool(0, n, 12, async (i) => (await pdf.getPage(i + 1), 0))
    // The first pages load the fonts and warm the code up for both.
    const warm = await pool(0, 16, 1, text(pdf))
    const half = Math.floor(n / 2)
    const text12 = await pool(16, half, 12, text(pdf))
    const text256 = await pool(half, n, 256, text(pdf))
    await pdf.destroy()
    const fresh = await open()
    const both12 = await pool(0, n, 12, text(fresh))
    await fresh.destroy()
    return { pages: n, parse, lookup: lookup.ms, text12: text12.ms, text256: text256.ms, both12: both12.ms, items: warm.items + text12.items + text256.items, itemsAgain: both12.items }
  })().then(done, (e) => done({ error: String(e) }))`

async function readingCosts(file) {
  const lib = fs
    .readFileSync(path.join(REPO, 'web/node_modules/pdfjs-dist/build/pdf.mjs'), 'utf8')
    .replace(/^export \{([^}]*)\};?\s*$/m, (_, names) => `window.pdfjsLib = {${names.replace(/(\w+) as (\w+)/g, '$2: $1')}};`)
    .replaceAll('import.meta.url', 'location.href')
  const app = await launchApp()
  try {
    const { session } = app
    await session.setTimeouts({ script: 120000 })
    await acceptAgreement(session)
    await session.executeSync(lib)
    const costs = await session.executeAsync(COSTS, [fs.readFileSync(file).toString('base64'), workerScript(`${ORIGIN}/assets/${assetName(/^pdf\.worker\.min-.*\.mjs$/)}`)])
    if (costs.error) throw new Error(costs.error)
    if (costs.items !== costs.itemsAgain) throw new Error(`the two readings found ${costs.items} and ${costs.itemsAgain} text runs`)
    const round = (x) => Number(x.toFixed(3))
    return { pages: costs.pages, parseMs: ms(costs.parse), perPageMs: { lookup: round(costs.lookup), text12: round(costs.text12), text256: round(costs.text256), lookupAndText12: round(costs.both12) } }
  } finally {
    await app.stop()
  }
}

export async function searchRows(folder, pageCount) {
  const file = searchDocument(folder, pageCount)
  const peerRuns = [1, 2, 3].map(() => timedShell('pdftotext "$1" - | grep -c -i "$2"', file, SEARCH_WORD))
  const peerCount = Number(peerRuns[0].out)
  const occurrences = Number(timedShell('pdftotext "$1" - | grep -o -i "$2" | wc -l', file, SEARCH_WORD).out)
  if (peerCount !== occurrences) throw new Error(`lines (${peerCount}) and occurrences (${occurrences}) differ: the peer would count other hits`)
  const peerMs = median(peerRuns.map((r) => r.ms))

  const costs = await readingCosts(file)
  const app = await launchApp({ args: [file] })
  try {
    const session = app.session
    await acceptAgreement(session)
    // Only the frames near the view are built: page 1 tells the page count once every page is read.
    const opened = `const d = ${STORE}.activeDocument; return d?.pagesPending === false || (d && d.pagesPending === undefined)
      ? document.querySelector('.pdf-page-wrapper[data-page="1"] .page-number-indicator')?.textContent.trim() : null`
    await until(() => run(session, opened).then((t) => t === `1 / ${pageCount}`), 'the document', 120000)
    // Let the opening work settle, as a person reading the first page would.
    await sleep(3000)
    const cold = await typeAndWait(session, SEARCH_WORD, peerCount)
    if (cold.shown !== `1/${peerCount}`) throw new Error(`the box shows ${cold.shown}, pdftotext counts ${peerCount}`)
    // Another word, then the first again: the text read before is used.
    await typeAndWait(session, 'dog', pageCount)
    const warm = await typeAndWait(session, SEARCH_WORD, peerCount)
    const afterDebounce = (rec, at) => at - rec.typed - SEARCH_DEBOUNCE_MS
    const { read, searched } = cold.steps
    return {
      pages: pageCount,
      word: SEARCH_WORD,
      hits: peerCount,
      peer: { pdftotextGrepMs: ms(peerMs) },
      costs,
      firstHitAfterDebounceMs: ms(afterDebounce(cold, cold.first)),
      countWhenFirstHitShown: cold.countAtFirst,
      countsShown: cold.counts.length,
      wholeCountAfterDebounceMs: ms(afterDebounce(cold, cold.done)),
      wholeCountFromTypingMs: ms(cold.done - cold.typed),
      wholeCountRatio: ratio(afterDebounce(cold, cold.done), peerMs),
      wholeCountFromTypingRatio: ratio(cold.done - cold.typed, peerMs),
      // From the last key: the text of every page read (begun at the click into the box), the search's end.
      steps: {
        textReadFromMs: read ? ms(read.start - cold.typed) : null,
        textReadToMs: read ? ms(read.end - cold.typed) : null,
        searchedToMs: searched ? ms(searched.end - cold.typed) : null,
        countShownMs: ms(cold.done - cold.typed),
      },
      repeatedQuery: {
        firstHitAfterDebounceMs: ms(afterDebounce(warm, warm.first)),
        wholeCountAfterDebounceMs: ms(afterDebounce(warm, warm.done)),
        wholeCountRatio: ratio(afterDebounce(warm, warm.done), peerMs),
      },
    }
  } finally {
    await app.stop()
  }
}
