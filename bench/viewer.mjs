// The page viewer against pdf.js's own PDFViewer component, in the same web
// view: time from handing over the bytes of a 500-page document to page 1
// editable (drawn in the document's own view with the Rectangle tool enabled:
// a rectangle can be drawn), the headline; the opening picture of page 1,
// which cannot be edited, on a line of its own; and the web
// process's resident memory while scrolling through all 500 pages (after 100,
// 250 and 500). Each viewer gets a fresh program start.
// Then from program start: the program started with the document as its
// argument, against a bare WebKitGTK window started the same way showing a
// plain page with pdf.js's PDFViewer and the same document; both till page 1
// is editable (the peer: drawn), seen the same way (the page asked every few milliseconds).
// A longer document (e.g. 2000 pages) shows whether memory stays bounded; its
// memory is read after 100, 250, 500, 1000 pages and so on up to the last.
// Usage: node bench/viewer.mjs [runs] [pages] [--no-memory]   (BREVANE_BIN / BREVANE_WEB_DIST pick the build)
// --no-memory leaves out the scroll through every page and its memory lines.
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { assetName, descendants, Display, Driver, launchApp, REPO, until } from '../tests/e2e/harness.mjs'
import { acceptAgreement } from '../tests/e2e/page.mjs'
import { openPeer, PEER_ENV, pollUntil, servePeer } from './webkitPeer.mjs'

const flags = process.argv.slice(2).filter((a) => a.startsWith('--'))
const [runsArg, pagesArg] = process.argv.slice(2).filter((a) => !a.startsWith('--'))
const withMemory = !flags.includes('--no-memory')
const runs = Number(runsArg ?? 3)
const pageCount = Number(pagesArg ?? 500)
if (!Number.isInteger(pageCount) || pageCount < 2) throw new Error(`not a page count: ${pagesArg}`)
const checkpoints = withMemory ? [...new Set([...[100, 250, 500, 1000, 2000, 5000].filter((n) => n < pageCount), pageCount])] : []
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-bench-viewer-'))
const file = path.join(folder, 'big.pdf')
execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-o', file, '-c',
  `/Helvetica findfont 48 scalefont setfont 1 1 ${pageCount} { 72 650 moveto (Page ) show 6 string cvs show 72 500 moveto (The quick brown fox jumps over the lazy dog) show showpage } for`])
const base64 = fs.readFileSync(file).toString('base64')

// Resident memory of the web processes below the driver, in MiB.
function webRss(driverPid) {
  let total = 0
  for (const pid of descendants(driverPid)) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8')
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'))
      if (!/WebProcess|WebKitWebProces/.test(name)) continue
      const m = /VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))
      if (m) total += Number(m[1]) / 1024
    } catch {
      // gone meanwhile
    }
  }
  return total
}

// The page thread's gaps from page 1 on till the rest of the document is
// laid out: a timer chain that runs late by the length of whatever held the
// thread (pointer and keys wait just as long).
const GAPS = `window.__gaps = { longest: 0, over: 0, stop: false }
  let last = performance.now()
  const tick = () => {
    const t = performance.now()
    const late = t - last - 5
    if (late > window.__gaps.longest) window.__gaps.longest = late
    if (late > 100) window.__gaps.over++
    last = t
    if (!window.__gaps.stop) setTimeout(tick, 5)
  }
  setTimeout(tick, 5)`
// Resolves once the rest is laid out, with the gaps seen and how long it took.
const SETTLED = (loaded) => `
  const [count, done] = arguments
  const t0 = performance.now()
  const poll = () => {
    if (!(${loaded})) return setTimeout(poll, 20)
    window.__gaps.stop = true
    done({ longest: window.__gaps.longest, over: window.__gaps.over, since: performance.now() - window.__gapsFrom })
  }
  poll()`
// Every page read: the column has every row at its height (only the rows near the view are built).
const OURS_LAID_OUT = "(() => { const d = document.querySelector('#root').__vue_app__.config.globalProperties.$pinia._s.get('app').activeDocument; return d && !d.pagesPending && d.pages.length })()"
const OURS_SETTLED = SETTLED(`${OURS_LAID_OUT} === count`)
const REF_SETTLED = SETTLED('window.refLoaded === true')

// Ours: the bytes are dropped on the window as a file.
const OURS_OPEN = `
  const [b64, done] = arguments
  const bin = atob(b64); const bytes = new Uint8Array(bin.length)
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i)
  const dt = new DataTransfer(); dt.items.add(new File([bytes], 'big.pdf', { type: 'application/pdf' }))
  const t0 = performance.now()
  let shown = null
  const drawn = (img) => img && img.complete && img.naturalWidth
  const opened = (canvas) => canvas && canvas.width > 0
  const editable = () => drawn(document.querySelector('.pdf-page-wrapper[data-page="1"] img.pdf-page-canvas')) && document.querySelector('.toolbar-button[data-tool="rectangle"]')?.disabled === false
  const poll = () => {
    if (shown === null && (opened(document.querySelector('.opening-page canvas')) || drawn(document.querySelector('.pdf-page-wrapper[data-page="1"] img.pdf-page-canvas')))) shown = performance.now() - t0
    if (editable()) {
      window.__gapsFrom = performance.now()
      ${GAPS}
      return done({ shown, view: performance.now() - t0 })
    }
    requestAnimationFrame(poll)
  }
  window.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }))
  poll()`
const OURS_SCROLL = `
  const [n, done] = arguments
  const c = document.querySelector('.pdf-viewer-container')
  const frame = () => document.querySelector('.pdf-page-wrapper[data-page="' + n + '"]')
  // Only the frames near the view are built: the view goes to the page's place, then onto its frame.
  const count = document.querySelectorAll('.pdf-spread-row').length ? document.querySelector('#root').__vue_app__.config.globalProperties.$pinia._s.get('app').activeDocument.pages.length : 1
  c.scrollTop = ((c.scrollHeight - c.clientHeight) * (n - 1)) / Math.max(1, count - 1)
  const onto = () => {
    const f = frame()
    if (!f) {
      const built = [...document.querySelectorAll('.pdf-page-wrapper')].map((e) => Number(e.dataset.page))
      if (built.length) c.scrollTop += (Math.min(...built) > n ? -1 : 1) * c.clientHeight
      return setTimeout(onto, 5)
    }
    c.scrollTop += f.getBoundingClientRect().top - c.getBoundingClientRect().top
    const poll = () => (f.querySelector('img.pdf-page-canvas')?.complete ? done(true) : setTimeout(poll, 10))
    poll()
  }
  onto()`

// The reference: pdf.js and its viewer component evaluated into the page.
function referenceSources() {
  const dist = path.join(REPO, 'web/node_modules/pdfjs-dist')
  const lib = fs.readFileSync(path.join(dist, 'build/pdf.mjs'), 'utf8')
    .replace(/^export \{([^}]*)\};?\s*$/m, (_, names) => `window.pdfjsLib = {${names.replace(/(\w+) as (\w+)/g, '$2: $1')}};`)
    .replaceAll('import.meta.url', 'location.href')
  const viewer = fs.readFileSync(path.join(dist, 'web/pdf_viewer.mjs'), 'utf8')
    .replace(/^export \{([^}]*)\};?\s*$/m, (_, names) => `window.pdfjsViewer = {${names.replace(/(\w+) as (\w+)/g, '$2: $1')}};`)
  const css = fs.readFileSync(path.join(dist, 'web/pdf_viewer.css'), 'utf8')
  return { lib, viewer, css }
}
const REF_OPEN = `
  const [b64, worker, done] = arguments
  const bin = atob(b64); const bytes = new Uint8Array(bin.length)
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i)
  const { getDocument, GlobalWorkerOptions } = window.pdfjsLib
  const { PDFViewer, EventBus, PDFLinkService } = window.pdfjsViewer
  GlobalWorkerOptions.workerSrc = worker
  const t0 = performance.now()
  const eventBus = new EventBus()
  const linkService = new PDFLinkService({ eventBus })
  const viewer = new PDFViewer({ container: document.getElementById('ref'), viewer: document.getElementById('ref-viewer'), eventBus, linkService })
  linkService.setViewer(viewer)
  window.refViewer = viewer
  eventBus.on('pagesloaded', () => (window.refLoaded = true))
  eventBus.on('pagerendered', (e) => {
    if (e.pageNumber !== 1 || window.refFirst) return
    window.refFirst = true
    window.__gapsFrom = performance.now()
    ${GAPS}
    done(performance.now() - t0)
  })
  getDocument({ data: bytes, isEvalSupported: false, cMapUrl: '/pdfjs/cmaps/', cMapPacked: true, standardFontDataUrl: '/pdfjs/standard_fonts/', wasmUrl: '/pdfjs/wasm/' }).promise
    .then((doc) => { viewer.setDocument(doc); linkService.setDocument(doc) })`
const REF_SCROLL = `
  const [n, done] = arguments
  window.refViewer.currentPageNumber = n
  const view = window.refViewer.getPageView(n - 1)
  const poll = () => (view.renderingState === 3 ? done(true) : setTimeout(poll, 10))
  poll()`

async function measure(kind) {
  const app = await launchApp()
  try {
    const { session } = app
    await session.setTimeouts({ script: 120000 })
    await acceptAgreement(session)
    await sleep(500)
    let first
    let gaps
    let scroll
    if (kind === 'ours') {
      first = await session.executeAsync(OURS_OPEN, [base64])
      gaps = await session.executeAsync(OURS_SETTLED, [pageCount])
      scroll = OURS_SCROLL
    } else {
      const { lib, viewer, css } = referenceSources()
      await session.executeSync(`const s = document.createElement('style'); s.textContent = arguments[0]; document.head.appendChild(s)
        document.body.innerHTML = '<div id="ref" style="position:absolute;inset:0;overflow:auto"><div id="ref-viewer" class="pdfViewer"></div></div>'`, [css])
      await session.executeSync(lib)
      await session.executeSync(viewer)
      first = await session.executeAsync(REF_OPEN, [base64, `/assets/${assetName(/^pdf\.worker\.min-.*\.mjs$/)}`])
      gaps = await session.executeAsync(REF_SETTLED, [pageCount])
      scroll = REF_SCROLL
    }
    const memory = {}
    let highest = 0
    for (let n = 2; withMemory && n <= pageCount; n++) {
      await session.executeAsync(scroll, [n])
      if (checkpoints.includes(n)) {
        await sleep(1000)
        memory[n] = webRss(app.driver.child.pid)
      }
      if (n % 25 === 0 || memory[n]) highest = Math.max(highest, memory[n] ?? webRss(app.driver.child.pid))
    }
    return { first, gaps, memory, highest }
  } finally {
    await app.stop()
  }
}

// From program start. The program is started once first to accept its
// agreement (kept in its folders); the peer is started once first as well,
// so both are timed with warm caches.
// Page 1 shown: the opening picture or the document's own view, whichever is first.
const OURS_SHOWN = `const drawn = (img) => !!(img && img.complete && img.naturalWidth)
  const opened = (canvas) => !!(canvas && canvas.width > 0)
  return opened(document.querySelector('.opening-page canvas')) || drawn(document.querySelector('.pdf-page-wrapper[data-page="1"] img.pdf-page-canvas'))`
const OURS_DRAWN = `const img = document.querySelector('.pdf-page-wrapper[data-page="1"] img.pdf-page-canvas')
  return !!(img && img.complete && img.naturalWidth) && document.querySelector('.toolbar-button[data-tool="rectangle"]')?.disabled === false`
const OURS_PAGES = `return ${OURS_LAID_OUT}`
const REF_DRAWN = 'return window.refFirst === true'
const REF_PAGES = 'return window.refViewer?.pagesCount ?? 0'
const now = () => performance.timeOrigin + performance.now()
// The page's own steps from its start (the script fetched, the steps on its
// performance timeline, first occurrence of each), in epoch milliseconds.
const OURS_TIMELINE = `const script = performance.getEntriesByType('resource').find((e) => /\\/assets\\/index-[^/]*\\.js$/.test(e.name))
  const steps = {}
  for (const e of performance.getEntriesByType('measure')) if (/^(start|open)\\//.test(e.name) && !(e.name in steps)) steps[e.name] = performance.timeOrigin + e.startTime + e.duration
  return { 'page started': performance.timeOrigin, 'first chunk fetched': script ? performance.timeOrigin + script.responseEnd : null, ...steps }`

async function fromStart(kind, server) {
  const display = await Display.start()
  let driver = null
  try {
    driver = await Driver.start(display, kind === 'reference' ? PEER_ENV : {})
    const start = async () => {
      if (kind === 'reference') return openPeer(driver, `${server.base}/ref.html`)
      return driver.newSession(['--automation', file])
    }
    if (kind === 'ours') {
      await acceptAgreement(await driver.newSession(['--automation']))
    } else {
      await pollUntil(await start(), REF_DRAWN)
    }
    await driver.session.deleteSession()
    driver.session = null
    await sleep(500)
    const t0 = now()
    const session = await start()
    await pollUntil(session, kind === 'ours' ? OURS_SHOWN : REF_DRAWN)
    const ms = now() - t0
    if (kind === 'ours') await pollUntil(session, OURS_DRAWN)
    const view = now() - t0
    const steps = kind === 'ours' ? await session.executeSync(OURS_TIMELINE) : {}
    const timeline = Object.fromEntries(Object.entries(steps).filter(([, at]) => at !== null).map(([name, at]) => [name, at - t0]))
    await until(async () => (await session.executeSync(kind === 'ours' ? OURS_PAGES : REF_PAGES)) === pageCount, `${kind}: ${pageCount} pages laid out`, 20000)
    return { ms, view, timeline }
  } finally {
    await driver?.stop()
    await display.stop()
  }
}

const median = (values) => {
  const s = [...values].sort((a, b) => a - b)
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2
}

const server = await servePeer(file)
try {
  const results = { ours: [], reference: [] }
  const started = { ours: [], reference: [] }
  for (let i = 0; i < runs; i++) {
    started.ours.push(await fromStart('ours', server))
    started.reference.push(await fromStart('reference', server))
    console.error(`run ${i + 1}: from program start, editable ${started.ours.at(-1).view.toFixed(0)} ms (opening picture ${started.ours.at(-1).ms.toFixed(0)} ms), bare window ${started.reference.at(-1).ms.toFixed(0)} ms`)
    results.ours.push(await measure('ours'))
    results.reference.push(await measure('reference'))
  }
  const summary = (list) => ({
    first: median(list.map((r) => r.first.shown ?? r.first)),
    view: median(list.map((r) => r.first.view ?? r.first)),
    memory: Object.fromEntries(checkpoints.map((n) => [n, median(list.map((r) => r.memory[n]))])),
    highest: median(list.map((r) => r.highest)),
    longest: median(list.map((r) => r.gaps.longest)),
    over: median(list.map((r) => r.gaps.over)),
    settled: median(list.map((r) => r.gaps.since)),
  })
  const o = summary(results.ours)
  const r = summary(results.reference)
  const f = (v) => v.toFixed(1).padStart(9)
  const so = median(started.ours.map((s) => s.ms))
  const sv = median(started.ours.map((s) => s.view))
  const sr = median(started.reference.map((s) => s.ms))
  console.log(`${`${pageCount}-page document, median of ${runs} runs`.padEnd(45)}viewer   pdf.js PDFViewer   ratio`)
  console.log(`open to page 1 editable (ms)                 ${f(o.view)}   ${f(r.first)}      ${(o.view / r.first).toFixed(2)}`)
  console.log(`program start to page 1 editable (ms)        ${f(sv)}   ${f(sr)}      ${(sv / sr).toFixed(2)}   (bare WebKitGTK window)`)
  console.log(`open to the opening picture (ms)             ${f(o.first)}   ${f(r.first)}      ${(o.first / r.first).toFixed(2)}   (read-only, no marks or tools)`)
  console.log(`program start to the opening picture (ms)    ${f(so)}   ${f(sr)}      ${(so / sr).toFixed(2)}`)
  console.log(`page 1 editable to all pages laid out (ms)    ${f(o.settled)}   ${f(r.settled)}      ${(o.settled / r.settled).toFixed(2)}`)
  console.log(`  longest page-thread gap meanwhile (ms)     ${f(o.longest)}   ${f(r.longest)}      ${(o.longest / r.longest).toFixed(2)}`)
  console.log(`  gaps over 100 ms meanwhile                 ${f(o.over)}   ${f(r.over)}`)
  for (const n of checkpoints) {
    console.log(`${`web process memory after ${n} pages (MiB)`.padEnd(45)}${f(o.memory[n])}   ${f(r.memory[n])}      ${(o.memory[n] / r.memory[n]).toFixed(2)}`)
  }
  // The program's start, step by step, from the moment it was started.
  const steps = [...new Set(started.ours.flatMap((s) => Object.keys(s.timeline)))]
  const at = (name) => median(started.ours.map((s) => s.timeline[name]).filter((v) => v !== undefined))
  steps.sort((a, b) => at(a) - at(b))
  console.log(`program start, the page's own steps (ms from start, median)`)
  for (const name of steps) console.log(`  ${name.padEnd(43)}${f(at(name))}`)
  console.log(`  page 1 editable${' '.repeat(28)}${f(sv)}`)
  if (withMemory) console.log(`highest, read every 25 pages (MiB)           ${f(o.highest)}   ${f(r.highest)}      ${(o.highest / r.highest).toFixed(2)}`)
} finally {
  await server.close()
  fs.rmSync(folder, { recursive: true, force: true })
}
