// Frame times of the annotation layer in the real web view, against the 16 ms
// frame budget: dragging one mark with the select tool on a page holding 500
// marks of mixed kinds, and drawing one freehand stroke of 2000 points on it.
// The page records requestAnimationFrame timestamps while WebDriver moves the
// pointer as a person would.
// Usage: node bench/annotations.mjs [runs]   (BREVANE_BIN / BREVANE_WEB_DIST pick the build)
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { launchApp, until } from '../tests/e2e/harness.mjs'
import { acceptAgreement, pointer } from '../tests/e2e/page.mjs'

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

const START = `window.__frames = []; window.__recording = true
  const tick = (t) => { if (!window.__recording) return; window.__frames.push(t); requestAnimationFrame(tick) }
  requestAnimationFrame(tick)`
const STOP = `window.__recording = false; const f = window.__frames; const gaps = []
  for (let i = 1; i < f.length; i++) gaps.push(f[i] - f[i - 1]); return gaps`

// A drag of `moves` pointer moves, one every 16 ms, while frames are recorded.
// path(i, moves) gives the pointer's offset from `from` at move i.
async function recordDrag(session, from, path, moves) {
  const actions = [{ type: 'pointerMove', x: Math.round(from.x), y: Math.round(from.y), origin: 'viewport' }, { type: 'pointerDown', button: 0 }]
  for (let i = 1; i <= moves; i++) {
    const d = path(i, moves)
    actions.push({ type: 'pointerMove', duration: 16, x: Math.round(from.x + d.x), y: Math.round(from.y + d.y), origin: 'viewport' })
  }
  actions.push({ type: 'pointerUp', button: 0 })
  await session.executeSync(START)
  await pointer(session, actions)
  await sleep(100)
  return session.executeSync(STOP)
}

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
    const r = await run("const e = document.querySelector('[data-annotation-id=\"bench-target\"]'); e.scrollIntoView({ block: 'center' }); const b = e.getBoundingClientRect(); return { x: b.left + 20, y: b.top + 20 }")
    await sleep(300)
    // The frame cadence of the idle web view, the floor any drag is measured against.
    await session.executeSync(START)
    await sleep(2000)
    const idle = await session.executeSync(STOP)
    const dragPath = (i, n) => ({ x: (150 * i) / n, y: (80 * i) / n + 30 * Math.sin((20 * i) / n) })
    // The same pointer path pressed on the bare page beside the marks: the
    // cost of the moves themselves, with nothing to redraw.
    const bare = await run("const b = document.querySelector('.pdf-page-wrapper[data-page=\"1\"]').getBoundingClientRect(); return { x: b.right - 170, y: b.top + 12 }")
    const unmoved = await run(`return JSON.stringify(${STORE}.activeDocument.pages[0].annotations.map((a) => [a.x, a.y]))`)
    const pointerOnly = await recordDrag(session, bare, dragPath, 120)
    if ((await run(`return JSON.stringify(${STORE}.activeDocument.pages[0].annotations.map((a) => [a.x, a.y]))`)) !== unmoved) throw new Error('a press on the bare page moved a mark')
    const drag = await recordDrag(session, r, dragPath, 120)
    const moved = await run(`return ${STORE}.activeDocument.pages[0].annotations.find((a) => a.id === 'bench-target').x`)
    if (!(moved > 250)) throw new Error(`the mark did not move (x ${moved})`)
    await run(`${STORE}.setTool('freehand')`)
    const f = await run("const b = document.querySelector('.pdf-page-wrapper[data-page=\"1\"]').getBoundingClientRect(); return { x: b.left + 60, y: b.top + 120 }")
    // Rows of 200 moves 2 px apart, so that every move is a new point.
    const stroke = await recordDrag(session, f, (i) => {
      const row = Math.floor((i - 1) / 200)
      const k = (i - 1) % 200
      return { x: 2 * (row % 2 ? 200 - k : k), y: 6 * row }
    }, 2000)
    const points = await run(`return ${STORE}.activeDocument.pages[0].annotations.filter((a) => a.type === 'freehand').at(-1).points.length`)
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
  const all = { idle: [], pointerOnly: [], drag: [], stroke: [], points: [] }
  for (let i = 0; i < runs; i++) {
    const r = await measure()
    all.idle.push(...r.idle)
    all.pointerOnly.push(...r.pointerOnly)
    all.drag.push(...r.drag)
    all.stroke.push(...r.stroke)
    all.points.push(r.points)
  }
  const f = (v) => v.toFixed(1).padStart(8)
  const idle = median(all.idle)
  console.log(`frame time (ms), ${runs} runs, page of 500 marks     median      p95      max   budget   median/budget   median/idle`)
  for (const [label, gaps] of [['idle web view', all.idle], ['the same drag on the bare page', all.pointerOnly], ['dragging one mark', all.drag], [`a freehand stroke (${median(all.points)} points)`, all.stroke]]) {
    const m = median(gaps)
    console.log(`${label.padEnd(44)} ${f(m)} ${f(quantile(gaps, 0.95))} ${f(Math.max(...gaps))} ${f(BUDGET)}   ${(m / BUDGET).toFixed(2).padStart(13)}   ${(m / idle).toFixed(2).padStart(11)}`)
  }
} finally {
  fs.rmSync(folder, { recursive: true, force: true })
}
