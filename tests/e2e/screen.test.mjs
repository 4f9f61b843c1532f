// What the X display itself shows, with the web view compositing (where each
// frame redraws only the part of the view that changed) and without (the
// program's default): a freehand stroke as it is drawn and after its release,
// its undo, and a mark dragged away, which leaves its old place bare. The screen is read with xwd, not through the web
// view's own snapshot, which draws the page afresh.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { programSuite, until } from './harness.mjs'
import { acceptAgreement, run, STORE } from './page.mjs'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-screen-'))
after(() => fs.rmSync(folder, { recursive: true, force: true }))
const file = path.join(folder, 'page.pdf')
execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-sPAPERSIZE=letter', '-o', file, '-c',
  '/Helvetica findfont 14 scalefont setfont 72 700 moveto (A page) show showpage'])

// The whole X screen as colours by screen point (an XWD dump: big-endian header).
function grab(display) {
  const b = execFileSync('xwd', ['-root', '-silent', '-display', display], { maxBuffer: 64 << 20 })
  const u = (i) => b.readUInt32BE(i * 4)
  const [headerSize, lsbFirst, bytesPerPixel, bytesPerLine, colours] = [u(0), u(7) === 0, u(11) / 8, u(12), u(19)]
  const start = headerSize + colours * 12
  return (x, y) => {
    const o = start + y * bytesPerLine + x * bytesPerPixel
    return lsbFirst ? [b[o + 2], b[o + 1], b[o]] : [b[o + bytesPerPixel - 3], b[o + bytesPerPixel - 2], b[o + bytesPerPixel - 1]]
  }
}
const blue = ([r, g, b]) => b > 150 && r < 120 && g < 120
const red = ([r, g, b]) => r > 200 && g < 130 && b < 130
const white = ([r, g, b]) => r > 240 && g > 240 && b > 240

const MODES = [
  ['compositing', { WEBKIT_DISABLE_COMPOSITING_MODE: '0', WEBKIT_DISABLE_DMABUF_RENDERER: '0' }],
  ['without compositing', {}],
]
for (const [mode, env] of MODES) programSuite(`the screen, ${mode}`, (suite) => {
  const session = () => suite.app.session
  let screen // (x, y) on the page at zoom 1 -> colour on the X screen
  let corner // the view's corner on the screen
  let page // the page's corner on the screen
  const where = async () => {
    const box = await run(session(), "const b = document.querySelector('.pdf-page-wrapper[data-page=\"1\"]').getBoundingClientRect(); return { x: b.left, y: b.top }")
    page = { x: corner.x + box.x, y: corner.y + box.y }
  }
  const look = () => {
    const at = grab(suite.app.display.name)
    screen = (x, y) => at(Math.round(page.x + x), Math.round(page.y + y))
  }
  // Pointer actions sent in parts, the button held between them until released.
  const send = async (method, body) => {
    const r = await fetch(`${session().base}/session/${session().sessionId}/actions`, { method, headers: { 'Content-Type': 'application/json' }, body: body && JSON.stringify(body) })
    assert.equal(r.status, 200, await r.text())
  }
  const actions = (list) => send('POST', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: list }] })
  const release = async () => {
    await actions([{ type: 'pointerUp', button: 0 }])
    await send('DELETE')
  }
  const to = (x, y) => ({ type: 'pointerMove', duration: 16, x: Math.round(page.x + x), y: Math.round(page.y + y), origin: 'viewport' })
  const line = (from, until, step, at) => Array.from({ length: Math.floor((until - from) / step) + 1 }, (_, i) => at(from + i * step))

  suite.check('the page is shown with a mark, and found on the screen', async () => {
    await acceptAgreement(session())
    await until(() => run(session(), `return ${STORE}.activeDocument?.pages?.length === 1`), 'the document', 20000)
    await run(session(), `const app = ${STORE}; const d = app.activeDocument; const now = new Date(); app.setZoom(d.id, 1)
      app.addAnnotations(d.id, [{ id: 'box', type: 'rectangle', pageNumber: 1, x: 300, y: 400, width: 80, height: 50, color: '#FF0000', opacity: 1, fillStyle: 'solid', createdAt: now, updatedAt: now }])`)
    await until(() => run(session(), "return !!document.querySelector('[data-annotation-id=\"box\"]')"), 'the mark drawn')
    // The view's corner on the screen, found by a patch of a colour used nowhere else.
    await run(session(), "const m = document.createElement('div'); m.id = 'corner'; m.style.cssText = 'position:fixed;left:0;top:0;width:6px;height:6px;background:#01FE02;z-index:99999'; document.body.appendChild(m)")
    await until(() => {
      const at = grab(suite.app.display.name)
      for (let y = 0; y < 1000; y++) {
        for (let x = 0; x < 1600; x++) {
          const [r, g, b] = at(x, y)
          if (r < 8 && g > 248 && b < 8) return (corner = { x, y })
        }
      }
      return null
    }, 'the marker on the screen')
    await run(session(), "document.getElementById('corner').remove()")
    // The page settles at its new zoom.
    await until(async () => {
      await where()
      look()
      return red(screen(340, 425))
    }, 'the mark on the screen')
  })

  suite.check('a stroke shows as far as it went while the button is held, and stays after the release', async () => {
    await run(session(), `${STORE}.setToolSettings({ color: '#0000FF', opacity: 1, strokeWidth: 4 }); ${STORE}.setTool('freehand')`)
    await sleep(300)
    await actions([to(100, 150), { type: 'pointerDown', button: 0 }])
    try {
      await actions(line(100, 300, 2, (x) => to(x, 150)))
      await sleep(300)
      look()
      assert.ok([110, 200, 298].every((x) => blue(screen(x, 150))), 'the stroke so far')
      assert.ok(white(screen(330, 150)) && white(screen(300, 200)), 'nothing where the pointer has not been')
      await actions(line(150, 250, 2, (y) => to(300, y)))
      await sleep(300)
      look()
      assert.ok([160, 200, 248].every((y) => blue(screen(300, y))), 'the newest part of the stroke')
    } finally {
      await release()
    }
    await sleep(500)
    look()
    assert.ok([110, 200, 298].every((x) => blue(screen(x, 150))) && blue(screen(300, 200)), 'the stroke after the release')
  })

  suite.check('undo takes the stroke off the screen', async () => {
    await run(session(), `${STORE}.undo()`)
    await sleep(500)
    look()
    assert.ok([110, 200, 298].every((x) => white(screen(x, 150))) && white(screen(300, 200)))
  })

  suite.check('a dragged mark follows the pointer and leaves its old place bare', async () => {
    await run(session(), `${STORE}.setTool('select')`)
    await sleep(300)
    await actions([to(340, 425), { type: 'pointerDown', button: 0 }])
    try {
      await actions(line(1, 30, 1, (i) => to(340 + 5 * i, 425 + 4 * i)))
      await sleep(300)
      look()
      assert.ok(red(screen(490, 545)) && white(screen(310, 410)), 'during the drag')
    } finally {
      await release()
    }
    await sleep(500)
    look()
    assert.ok(red(screen(490, 545)) && white(screen(310, 410)) && white(screen(340, 425)), 'after the release')
  })
}, { args: [file], env })
