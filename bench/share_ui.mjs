// How long a mark drawn on one desk takes to show on another, in the real
// programs: from the release of B's pointer (the rectangle tool) until A's
// annotation layer draws the mark. H hosts the office; A and B are desks signed
// in over loopback TLS, both with the library document open. The native figure
// of bench_share_latency (put on one desk until the news on another) is run
// alongside, for comparison.
// Usage: node bench/share_ui.mjs [marks=50]   (BREVANE_BIN / BREVANE_WEB_DIST pick the build)
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { BIN, launchApp, until } from '../tests/e2e/harness.mjs'
import { acceptAgreement, click, command, pointer, run, STORE, visible } from '../tests/e2e/page.mjs'

const count = Number(process.argv[2] ?? 50)
const GOAL = 100
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-bench-share-'))
const library = path.join(folder, 'library')
fs.mkdirSync(library)
execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-sPAPERSIZE=letter', '-o', path.join(library, 'Plan.pdf'), '-c',
  '/Helvetica findfont 24 scalefont setfont 72 700 moveto (A shared page) show showpage'])
const ENV = { env: { DBUS_SYSTEM_BUS_ADDRESS: 'unix:path=/nonexistent/brevane-test-bus' } }
const PASSWORD = 'a long enough secret'
const SHARE = STORE.replace("get('app')", "get('share')")

async function share(session, name, args = {}) {
  const answer = await command(session, name, JSON.stringify(args))
  if (answer.status !== 200) throw new Error(`${name}: ${answer.text}`)
  return JSON.parse(answer.text)
}
async function join(host, desk, login) {
  const code = (await share(host, 'share_begin_pairing')).hosting.pairing.code
  const address = (await share(host, 'share_status')).hosting.address
  const known = await share(desk, 'share_pair_address', { address, code })
  await share(desk, 'share_connect', { fingerprint: known.fingerprint, login, password: PASSWORD })
  // The page's store picks the new session up as the sharing dialog would.
  await session(desk, `const s = ${SHARE}; await s.refresh(); await s.restartNews()`)
}
const session = (s, body) => s.executeAsync(`const done = arguments[0]; (async () => { ${body} })().then(() => done(true), (e) => done(String(e)))`)
async function openFromLibrary(session) {
  await click(session, '.menu-bar [data-menu="file"]')
  await click(session, '[data-menu-list="file"] [data-command="office-library"]')
  await until(() => visible(session, '.office-library-modal .library-open'), 'the library list', 15000)
  await click(session, '.office-library-modal .library-open')
  await until(() => run(session, `const app = ${STORE}; const d = app.activeDocument; return !!d && !!app.liveMarkup[d.id]`), 'the document live', 20000)
  await run(session, `const app = ${STORE}; app.setZoom(app.activeDocument.id, 1)`)
  await until(() => run(session, `return ${STORE}.activeDocument.zoom === 1 && !!document.querySelector('.pdf-page-wrapper[data-page="1"]')`), 'zoom 100%')
  await new Promise((resolve) => setTimeout(resolve, 500))
}
const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)]

const apps = []
try {
  apps.push(...(await Promise.all([launchApp(ENV), launchApp(ENV), launchApp(ENV)])))
  const [H, A, B] = apps.map((x) => x.session)
  await Promise.all([H, A, B].map(acceptAgreement))
  await share(H, 'share_set_library', { folder: library })
  await share(H, 'share_set_office_name', { name: 'Bench' })
  for (const login of ['ann', 'bob']) await share(H, 'share_add_person', { login, displayName: login, role: 'editor', password: PASSWORD })
  await share(H, 'share_start')
  await join(H, A, 'ann')
  await join(H, B, 'bob')
  await openFromLibrary(A)
  await openFromLibrary(B)
  await openFromLibrary(H)

  // A notes when each mark's element first appears; B when the pointer is released.
  const OBSERVE = `window.__seen = {}; new MutationObserver(() => {
      for (const e of document.querySelectorAll('[data-annotation-id]')) if (!(e.dataset.annotationId in window.__seen)) window.__seen[e.dataset.annotationId] = Date.now()
    }).observe(document.body, { childList: true, subtree: true })`
  await run(A, OBSERVE)
  await run(H, OBSERVE)
  await run(B, "window.__released = 0; window.addEventListener('pointerup', () => (window.__released = Date.now()), true)")
  await click(B, '.toolbar-button[data-tool="rectangle"]')
  const frame = await run(B, `const r = document.querySelector('.pdf-page-wrapper[data-page="1"]').getBoundingClientRect(); return { left: r.left, top: r.top }`)

  const ids = () => run(B, `return ${STORE}.activeDocument.pages.flatMap((p) => (p.annotations || []).map((a) => a.id))`)
  const times = []
  const hostTimes = []
  for (let i = 0; i < count; i++) {
    const before = new Set(await ids())
    const x = frame.left + 40 + (i % 10) * 55
    const y = frame.top + 120 + Math.floor(i / 10) * 70
    const move = (px, py) => ({ type: 'pointerMove', x: Math.round(px), y: Math.round(py), origin: 'viewport' })
    const steps = [1, 2, 3, 4, 5, 6].map((k) => move(x + k * 8, y + k * 6))
    await pointer(B, [move(x, y), { type: 'pointerDown', button: 0 }, ...steps, { type: 'pointerUp', button: 0 }])
    const id = await until(async () => (await ids()).find((m) => !before.has(m)), `mark ${i + 1} on B`)
    const released = await run(B, 'return window.__released')
    const seen = await until(() => run(A, 'return window.__seen[arguments[0]] ?? null', [id]), 'the mark on A', 10000)
    times.push(seen - released)
    hostTimes.push((await until(() => run(H, 'return window.__seen[arguments[0]] ?? null', [id]), 'the mark on H', 10000)) - released)
    if ((await run(B, `return ${STORE}.currentTool`)) !== 'rectangle') await click(B, '.toolbar-button[data-tool="rectangle"]')
  }
  times.sort((p, q) => p - q)
  const median = percentile(times, 50)
  console.log(`share UI latency over ${times.length} marks (B's pointer release until A's annotation layer shows the mark; H hosts, loopback TLS)`)
  console.log(`  median ${median} ms   p95 ${percentile(times, 95)} ms   min ${times[0]} ms   max ${times[times.length - 1]} ms`)
  console.log(`  goal: median under ${GOAL} ms; median / goal = ${(median / GOAL).toFixed(2)}`)
  hostTimes.sort((p, q) => p - q)
  console.log(`  the hosting computer's own page (its news comes from the host's change watch): median ${percentile(hostTimes, 50)} ms   p95 ${percentile(hostTimes, 95)} ms`)

  const native = path.join(path.dirname(path.dirname(BIN)), 'bench', 'bench_share_latency')
  if (fs.existsSync(native)) console.log(execFileSync(native, ['200'], { encoding: 'utf8' }).trimEnd())
  else console.log(`(bench_share_latency not built at ${native})`)
} finally {
  await Promise.all(apps.map((x) => x.stop().catch(() => {})))
  fs.rmSync(folder, { recursive: true, force: true })
}
