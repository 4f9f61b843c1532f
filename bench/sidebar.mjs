// The page sidebar on a 500-page document in the real program: time to show
// it (F9) and to draw the thumbnails in view, and the web process's memory
// after scrolling through the whole document, beside the same document with
// the sidebar hidden.
// Usage: node bench/sidebar.mjs   (BREVANE_BIN / BREVANE_WEB_DIST pick the build)
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { descendants, launchApp, until } from '../tests/e2e/harness.mjs'
import { acceptAgreement, run } from '../tests/e2e/page.mjs'

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-bench-sidebar-'))
const file = path.join(folder, 'long.pdf')
execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-sPAPERSIZE=a4', '-o', file, '-c',
  '/Helvetica findfont 48 scalefont setfont 1 1 500 { 72 650 moveto (Page ) show 3 string cvs show showpage } for'])

const F9 = '\uE039'
function webMemoryMiB(app) {
  let kib = 0
  for (const pid of descendants(app.driver.child.pid)) {
    try {
      const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8')
      if (!/^Name:\s+WebKitWebProces/m.test(status)) continue
      kib += Number(/^VmRSS:\s+(\d+)/m.exec(status)?.[1] ?? 0)
    } catch {
      // gone meanwhile
    }
  }
  return kib / 1024
}
async function poll(check, ms = 20, limit = 60000) {
  const end = Date.now() + limit
  while (Date.now() < end) {
    if (await check()) return true
    await sleep(ms)
  }
  throw new Error('timed out')
}
// Scrolls an element from top to bottom in steps, letting each step draw.
const scrollThrough = async (session, css) => {
  const height = await run(session, 'const e = document.querySelector(arguments[0]); return e.scrollHeight', [css])
  for (let y = 0; y <= height; y += 600) {
    await run(session, 'document.querySelector(arguments[0]).scrollTop = arguments[1]', [css, y])
    await sleep(60)
  }
}
const drawnInView = `const box = document.querySelector('.page-sidebar-scroll').getBoundingClientRect()
  const inView = [...document.querySelectorAll('.page-thumb')].filter((t) => { const r = t.getBoundingClientRect(); return r.bottom > box.top && r.top < box.bottom })
  return inView.length > 0 && inView.every((t) => t.querySelector('img')?.complete)`

async function once(withSidebar) {
  const app = await launchApp({ args: [file] })
  try {
    const session = app.session
    await acceptAgreement(session)
    await until(() => run(session, "return !!document.querySelector('.pdf-page-wrapper[data-page=\"500\"]')"), 'the document', 60000)
    console.error(`opened (${withSidebar ? 'with' : 'without'} the sidebar)`)
    const figures = {}
    // The sidebar starts shown: hide it first, then time showing it.
    if (await run(session, "return !!document.querySelector('.page-sidebar')")) await session.pressKeys([F9])
    await poll(async () => !(await run(session, "return !!document.querySelector('.page-sidebar')")))
    await sleep(1000)
    if (withSidebar) {
      const t0 = Date.now()
      await session.pressKeys([F9])
      await poll(() => run(session, "return document.querySelectorAll('.page-thumb').length === 500"))
      figures.showMs = Date.now() - t0
      await poll(() => run(session, drawnInView))
      figures.thumbnailsInViewMs = Date.now() - t0
      figures.drawnAfterShowing = await run(session, "return document.querySelectorAll('.page-thumb img').length")
      console.error('thumbnails in view drawn')
      await scrollThrough(session, '.page-sidebar-scroll')
    }
    await scrollThrough(session, '.pdf-viewer-container')
    await sleep(2000)
    figures.webProcessMiB = Math.round(webMemoryMiB(app))
    if (withSidebar) figures.thumbnailsDrawn = await run(session, "return document.querySelectorAll('.page-thumb img').length")
    return figures
  } finally {
    await app.stop()
  }
}

try {
  const without = await once(false)
  const beside = await once(true)
  console.log(JSON.stringify({ pages: 500, withoutSidebar: without, withSidebar: beside }, null, 2))
} finally {
  fs.rmSync(folder, { recursive: true, force: true })
}
