// Frame times of the annotation layer in the real web view, against the 16 ms
// frame budget: dragging one mark with the select tool on a page holding 500
// marks of mixed kinds, and drawing one freehand stroke of 2000 points on it,
// beside the same drag pressed on the bare page (the floor: the web view's
// own cost of the moves). WebDriver moves the pointer as a person would; the
// page records each frame's interval and its main-thread work, and which
// elements changed, and the marks must end where the pointer left them.
// Usage: node bench/annotations.mjs [runs]   (BREVANE_BIN / BREVANE_WEB_DIST pick the build)
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { launchApp, until } from '../tests/e2e/harness.mjs'
import { acceptAgreement } from '../tests/e2e/page.mjs'

const runs = Number(process.argv[2] ?? 3)
const BUDGET = 16
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-bench-marks-'))
const file = path.join(folder, 'page.pdf')
execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-sPAPERSIZE=letter', '-o', file, '-c',
  '/Helvetica findfont 14 scalefont setfont 72 700 moveto (A page with five hundred marks) show showpage'])

const STORE = "document.querySelector('#root').__vue_app__.config.globalProperties.$pinia._s.get('app')"

// 500 marks: rectangles, highlights, strokes of 40 points, text boxes and arrows.
const FILL = `
  const app = ${STORE}; const d = app.activeDocument; const now = new Date(); const list = []
  const kinds = ['rectangle', 'highlight', 'freehand', 'text', 'arrow']
  for (let i = 0; i < 500; i++) {
    const type = kinds[i % kinds.length]; const x = 20 + (i * 37) % 520; const y = 40 + ((i * 53) % 680)
    const m = { id: 'bench-' + i, type, pageNumber: 1, x, y, width: 60, height: 20, color: '#2196F3', opacity: 0.6, createdAt: now, updatedAt: now }
    if (type === 'rectangle') m.fillStyle = i % 2 ? 'solid' : 'outline'
    if (type === 'freehand') { m.strokeWidth = 2; m.points = Array.from({ length: 40 }, (_, k) => ({ x: x + k * 1.5, y: y + 10 * Math.sin(k / 4) })) }
    if (type === 'text') Object.assign(m, { content: 'Note ' + i, fontSize: 10, fontFamily: 'Arial', color: '#000000', opacity: 1 })
    if (type === 'arrow') m.strokeWidth = 2
    list.push(m)
  }
  list.push({ id: 'bench-target', type: 'rectangle', pageNumber: 1, x: 250, y: 350, width: 80, height: 50, color: '#F44336', opacity: 1, fillStyle: 'solid', createdAt: now, updatedAt: now })
  app.addAnnotations(d.id, list)
  app.setZoom(d.id, 1)`

// While recording, the page notes each frame's start (its requestAnimationFrame
// time), how long the frame's own work ran (from the first frame callback to a
// message posted from it, which runs once the frame's script, style, layout and
// paint are done), how long each pointer move's handling ran (from the first
// listener to a message posted from it) and which elements changed.
const START = `const rec = window.__rec = { frames: [], renders: [], events: [], changed: new Set(), on: true }
  const channel = new MessageChannel(); const waiting = []
  channel.port1.onmessage = () => waiting.shift()(performance.now())
  const after = (f) => { waiting.push(f); channel.port2.postMessage(0) }
  rec.move = () => { const t = performance.now(); after((u) => rec.events.push([t, u])) }
  window.addEventListener('mousemove', rec.move, true)
  rec.drawn = 0
  rec.watch = new MutationObserver((list) => {
    for (const m of list) {
      const el = m.target.nodeType === 1 ? m.target : m.target.parentElement
      rec.changed.add(el)
      if (el?.closest?.('.preview-svg')) rec.drawn++
    }
  })
  rec.watch.observe(document.body, { subtree: true, attributes: true, childList: true, characterData: true })
  const tick = (t) => {
    if (!rec.on) return
    const s = performance.now(); rec.frames.push(t); after((u) => rec.renders.push([s, u]))
    requestAnimationFrame(tick)
  }
  requestAnimationFrame(tick)`
// Frame intervals, and the main thread's busy time in each frame: the union of
// the frame's own work and the pointer moves handled before the next frame.
const STOP = `const rec = window.__rec; rec.on = false; rec.watch.disconnect(); window.removeEventListener('mousemove', rec.move, true)
  const f = rec.frames; const gaps = []; const work = []
  for (let i = 1; i < f.length; i++) gaps.push(f[i] - f[i - 1])
  const starts = rec.renders.map((r) => r[0])
  for (let i = 0; i + 1 < rec.renders.length; i++) {
    const [s, e] = rec.renders[i]; const next = starts[i + 1]
    const spans = [[s, Math.min(e, next)]]
    for (const [t, u] of rec.events) if (t >= s && t < next) spans.push([t, Math.min(u, starts.find((x) => x > t) ?? u)])
    spans.sort((a, b) => a[0] - b[0]); let busy = 0; let end = -Infinity
    for (const [a, b] of spans) { if (b > end) { busy += b - Math.max(a, end); end = b } }
    work.push(busy)
  }
  const marks = new Set(); const others = new Set()
  for (const el of rec.changed) {
    const m = el?.closest?.('[data-annotation-id]')
    if (m) marks.add(m.dataset.annotationId)
    else if (el) others.add(el.tagName.toLowerCase() + (el.classList.length ? '.' + [...el.classList].join('.') : ''))
  }
  return { gaps, work, moves: rec.events.length, marks: [...marks], others: [...others], drawn: rec.drawn }`

// A drag of `moves` pointer moves, one every 16 ms, while frames are recorded.
// path(i, moves) gives the pointer's offset from `from` at move i.
// quiet: the press starts no text selection, as a press on a mark starts none.
async function recordDrag(session, from, path, moves, { quiet = false } = {}) {
  const actions = [{ type: 'pointerMove', x: Math.round(from.x), y: Math.round(from.y), origin: 'viewport' }, { type: 'pointerDown', button: 0 }]
  for (let i = 1; i <= moves; i++) {
    const d = path(i, moves)
    actions.push({ type: 'pointerMove', duration: 16, x: Math.round(from.x + d.x), y: Math.round(from.y + d.y), origin: 'viewport' })
  }
  actions.push({ type: 'pointerUp', button: 0 })
  await session.executeSync(START)
  if (quiet) await session.executeSync("window.addEventListener('mousedown', (e) => e.preventDefault(), { capture: true, once: true })")
  await perform(session, actions)
  await sleep(100)
  return session.executeSync(STOP)
}

// The actions sent in parts of a few seconds each, the button held between
// them: one request of half a minute can outlast the driver under load.
async function perform(session, actions) {
  const base = `${session.base}/session/${session.sessionId}/actions`
  const send = (method, body) => fetch(base, { method, headers: { 'Content-Type': 'application/json' }, body: body && JSON.stringify(body) })
  try {
    for (let i = 0; i < actions.length; i += 250) {
      const r = await send('POST', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: actions.slice(i, i + 250) }] })
      if (r.status !== 200) throw new Error(`the pointer actions failed: ${r.status} ${await r.text()}`)
    }
  } finally {
    await send('DELETE')
  }
}

// Where each mark is in the store and on the screen (against the page's corner).
const POSITIONS = `const page = document.querySelector('.pdf-page-wrapper[data-page="1"]'); const p = page.getBoundingClientRect()
  return JSON.stringify([${STORE}.activeDocument.pages[0].annotations.map((a) => [a.id, a.x, a.y]),
    [...page.querySelectorAll('.annotation')].map((e) => { const b = e.getBoundingClientRect(); return [e.dataset.annotationId, b.left - p.left, b.top - p.top] })])`

async function measure() {
  const app = await launchApp({ args: [file], env: { WEBKIT_DISABLE_COMPOSITING_MODE: '0', WEBKIT_DISABLE_DMABUF_RENDERER: '0' } })
  try {
    const { session } = app
    const run = (s, a = []) => session.executeSync(s, a)
    await acceptAgreement(session)
    await until(() => run(`return ${STORE}.activeDocument?.pages?.length === 1`), 'the document', 20000)
    await run(FILL)
    await until(() => run("return document.querySelectorAll('.pdf-page-wrapper[data-page=\"1\"] .annotation').length === 501"), 'the 501 marks drawn', 20000)
    await sleep(500)
    const target = "document.querySelector('[data-annotation-id=\"bench-target\"]')"
    await run(`${target}.scrollIntoView({ block: 'center' })`)
    await sleep(300)
    const r = await run(`const b = ${target}.getBoundingClientRect(); return { x: Math.round(b.left + 20), y: Math.round(b.top + 20) }`)
    // The frame cadence of the idle web view.
    await session.executeSync(START)
    await sleep(2000)
    const idle = await session.executeSync(STOP)
    const dragPath = (i, n) => ({ x: (150 * i) / n, y: (80 * i) / n + 30 * Math.sin((20 * i) / n) })
    // The same pointer path pressed on the bare page beside the marks and over
    // them: the cost of the moves themselves (the web view's hit tests, the
    // page's listeners), with nothing to move and, as in a mark's drag, no text
    // selection to draw. Every mark, in the store and on the screen, must stay
    // where it was.
    const bare = await run("const b = document.querySelector('.pdf-page-wrapper[data-page=\"1\"]').getBoundingClientRect(); return { x: Math.round(b.right - 170), y: Math.round(b.top + 12) }")
    const unmoved = await run(POSITIONS)
    const pointerOnly = await recordDrag(session, bare, dragPath, 120, { quiet: true })
    const after = await run(POSITIONS)
    if (after !== unmoved) throw new Error('a press on the bare page moved a mark')
    // The drag must leave the mark, in the store and on the screen, where the
    // pointer's last move put it, and every other mark where it was.
    const end = dragPath(120, 120)
    const dx = Math.round(r.x + end.x) - r.x
    const dy = Math.round(r.y + end.y) - r.y
    const drag = await recordDrag(session, r, dragPath, 120)
    const [marks, screen] = JSON.parse(await run(POSITIONS))
    const [before, beforeScreen] = JSON.parse(unmoved)
    const moved = marks.find((m) => m[0] === 'bench-target')
    const shown = screen.find((m) => m[0] === 'bench-target')
    if (Math.abs(moved[1] - (250 + dx)) > 0.5 || Math.abs(moved[2] - (350 + dy)) > 0.5) throw new Error(`the mark is at ${moved[1]}, ${moved[2]}, not at ${250 + dx}, ${350 + dy}`)
    const was = beforeScreen.find((m) => m[0] === 'bench-target')
    if (Math.abs(shown[1] - (was[1] + dx)) > 0.5 || Math.abs(shown[2] - (was[2] + dy)) > 0.5) throw new Error('the mark is not drawn where the drag left it')
    const rest = (list) => JSON.stringify(list.filter((m) => m[0] !== 'bench-target'))
    if (rest(marks) !== rest(before) || rest(screen) !== rest(beforeScreen)) throw new Error('the drag moved another mark')
    await run(`${STORE}.setTool('freehand')`)
    const f = await run("const b = document.querySelector('.pdf-page-wrapper[data-page=\"1\"]').getBoundingClientRect(); return { x: b.left + 60, y: b.top + 120 }")
    // Rows of 200 moves 2 px apart, so that every move is a new point.
    const stroke = await recordDrag(session, f, (i) => {
      const row = Math.floor((i - 1) / 200)
      const k = (i - 1) % 200
      return { x: 2 * (row % 2 ? 200 - k : k), y: 6 * row }
    }, 2000)
    const points = await run(`return ${STORE}.activeDocument.pages[0].annotations.filter((a) => a.type === 'freehand').at(-1).points.length`)
    if (points < 2000) throw new Error(`the stroke holds ${points} points, not 2001`)
    // The stroke must have been drawn as it grew, not only once at its start.
    if (stroke.drawn < stroke.gaps.length / 2) throw new Error(`the stroke's preview changed ${stroke.drawn} times in ${stroke.gaps.length} frames`)
    return { idle, pointerOnly, drag, stroke, points }
  } finally {
    await app.stop()
  }
}

const quantile = (values, q) => {
  const s = [...values].sort((a, b) => a - b)
  return s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))] : NaN
}
const median = (v) => quantile(v, 0.5)

try {
  const kinds = ['idle', 'pointerOnly', 'drag', 'stroke']
  const all = Object.fromEntries(kinds.map((k) => [k, { gaps: [], work: [], moves: 0, drawn: 0, marks: new Set(), others: new Set() }]))
  const points = []
  for (let i = 0; i < runs; i++) {
    const r = await measure()
    for (const k of kinds) {
      const a = all[k]
      a.gaps.push(...r[k].gaps)
      a.work.push(...r[k].work)
      a.moves += r[k].moves
      a.drawn += r[k].drawn
      for (const m of r[k].marks) a.marks.add(m)
      for (const o of r[k].others) a.others.add(o)
    }
    points.push(r.points)
  }
  const f = (v, n = 7) => v.toFixed(1).padStart(n)
  const r = (v, n) => v.toFixed(2).padStart(n)
  const floor = all.pointerOnly
  console.log(`${runs} run(s), page of 500 marks, ms. interval: from one frame to the next, bounded below by the display's refresh (16.7 ms at 60 Hz).`)
  console.log('work: the main thread\'s time in a frame: its script, style, layout and paint, and the pointer moves handled before the next frame.')
  console.log(`budget ${BUDGET} ms a frame at the median, 20 ms at p95; floor: the same pointer drag on the bare page, which moves nothing.`)
  console.log(`${''.padEnd(40)} ${'interval: median'.padStart(16)} ${'p95'.padStart(6)} ${'max'.padStart(6)}   ${'work: median'.padStart(12)} ${'p95'.padStart(6)} ${'max'.padStart(6)}   work median/budget  work p95/20  interval median/floor  work median/floor  frames`)
  const labels = { idle: 'idle web view (no pointer)', pointerOnly: 'floor: the same drag on the bare page', drag: 'dragging one mark among 500', stroke: `a freehand stroke (${median(points)} points)` }
  for (const k of kinds) {
    const { gaps, work } = all[k]
    console.log(`${labels[k].padEnd(40)} ${f(median(gaps), 16)} ${f(quantile(gaps, 0.95), 6)} ${f(Math.max(...gaps), 6)}   ${f(median(work), 12)} ${f(quantile(work, 0.95), 6)} ${f(Math.max(...work), 6)}   ${r(median(work) / BUDGET, 18)}  ${r(quantile(work, 0.95) / 20, 11)}  ${r(median(gaps) / median(floor.gaps), 21)}  ${r(median(work) / median(floor.work), 17)}  ${String(gaps.length).padStart(6)}`)
  }
  for (const k of ['pointerOnly', 'drag', 'stroke']) {
    const a = all[k]
    console.log(`${labels[k]}: ${a.moves} pointer moves handled; ${a.drawn} changes to the stroke being drawn; marks whose elements changed: ${a.marks.size ? [...a.marks].join(', ') : 'none'}; other elements changed: ${a.others.size ? [...a.others].join(', ') : 'none'}`)
  }
} finally {
  fs.rmSync(folder, { recursive: true, force: true })
}
