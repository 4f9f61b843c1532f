// Marks land in other readers where the person drew them, on pages whose
// MediaBox does not start at 0,0, whose CropBox lies inside the MediaBox,
// that carry /UserUnit 2 or /Rotate 90: a rectangle is drawn on each with the
// tool, the document saved with Ctrl+S, and pdftoppm's picture of each page
// holds the rectangle where the program's screenshot had it. An arrow drawn
// up and to the left is in the saved file and in a flattened copy.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import { createRequire } from 'node:module'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { programSuite, REPO, steady, until } from './harness.mjs'
import { startFileChooserPortal } from './portal.mjs'
import { acceptAgreement, click, drag, run, scrollToPage, STORE, visible } from './page.mjs'

const web = createRequire(path.join(REPO, 'web/package.json'))
const { PDFDocument, PDFName, PDFNumber, StandardFonts } = web('pdf-lib')

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-geometry-'))
after(() => fs.rmSync(folder, { recursive: true, force: true }))
const file = path.join(folder, 'boxes.pdf')
const CTRL = '\uE009'
let portal = null
after(() => portal?.stop())

// One page per case; a line of text near each page's own top left.
const PAGES = [
  { name: 'MediaBox [100 100 712 892]', media: [100, 100, 712, 892] },
  { name: 'CropBox inside the MediaBox', media: [0, 0, 612, 792], crop: [60, 80, 540, 720] },
  { name: 'UserUnit 2', media: [0, 0, 306, 396], unit: 2 },
  { name: 'Rotate 90', media: [0, 0, 612, 792], rotate: 90 },
]
{
  const doc = await PDFDocument.create()
  const font = await doc.embedFont(StandardFonts.Helvetica)
  for (const p of PAGES) {
    const page = doc.addPage([300, 300])
    const [x0, , , y1] = p.crop ?? p.media
    page.drawText(p.name, { x: x0 + 30, y: y1 - 40, size: 12, font })
    page.node.set(PDFName.of('MediaBox'), doc.context.obj(p.media))
    if (p.crop) page.node.set(PDFName.of('CropBox'), doc.context.obj(p.crop))
    if (p.unit) page.node.set(PDFName.of('UserUnit'), PDFNumber.of(p.unit))
    if (p.rotate) page.node.set(PDFName.of('Rotate'), PDFNumber.of(p.rotate))
  }
  fs.writeFileSync(file, await doc.save())
}

const marks = (session, page) =>
  run(session, `return JSON.parse(JSON.stringify(${STORE}.activeDocument.pages[arguments[0] - 1].annotations || []))`, [page])
const frameOf = (session, page) =>
  run(session, `const f = document.querySelector('.pdf-page-wrapper[data-page="${page}"]'); const r = f.getBoundingClientRect()
    return { left: r.left, top: r.top, width: r.width, height: r.height }`)
// A point of the page frame given as fractions of its shown size.
const at = (f, fx, fy) => ({ x: f.left + fx * f.width, y: f.top + fy * f.height })
// A second press on a drawing tool's button puts it down again.
async function tool(session, name) {
  if ((await run(session, `return ${STORE}.currentTool`)) !== name) await click(session, `.toolbar-button[data-tool="${name}"]`)
  await until(async () => (await run(session, `return ${STORE}.currentTool`)) === name, `the ${name} tool`)
}

async function showPage(session, n) {
  await scrollToPage(session, n)
  await until(() => visible(session, `.pdf-page-wrapper[data-page="${n}"] img.pdf-page-canvas`), `page ${n} drawn`, 20000)
  return steady(async () => JSON.stringify(await frameOf(session, n)), `page ${n} still`).then(() => frameOf(session, n))
}

// The red pixels of a mark: the tool's red at any opacity over white.
const RED = (r, g, b) => r > 200 && r - g > 60 && r - b > 60

// The box of the red pixels of the screenshot inside the frame, as fractions of the frame.
function shotBox(session, png, f) {
  return session.executeAsync(
    `const [data, f, done] = arguments; const img = new Image()
     img.onload = () => { const c = document.createElement('canvas'); c.width = img.width; c.height = img.height
       const g = c.getContext('2d'); g.drawImage(img, 0, 0); const k = img.width / window.innerWidth
       const x0 = Math.round(f.left * k), y0 = Math.round(f.top * k), w = Math.round(f.width * k), h = Math.round(f.height * k)
       const px = g.getImageData(x0, y0, w, h).data
       let a = [Infinity, Infinity, -Infinity, -Infinity]
       for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) {
         const i = (y * w + x) * 4, r = px[i], gr = px[i + 1], b = px[i + 2]
         if (r > 200 && r - gr > 60 && r - b > 60) a = [Math.min(a[0], x), Math.min(a[1], y), Math.max(a[2], x + 1), Math.max(a[3], y + 1)]
       }
       done(a[2] < 0 ? null : { left: a[0] / w, top: a[1] / h, right: a[2] / w, bottom: a[3] / h }) }
     img.onerror = () => done(null); img.src = 'data:image/png;base64,' + data`,
    [png.toString('base64'), f],
  )
}

// pdftoppm's picture of the visible page (its crop box). It leaves /UserUnit
// aside, which scales the whole page: positions are compared as fractions of it.
function picture(pdf, page, dpi = 72) {
  const ppm = execFileSync('pdftoppm', ['-cropbox', '-r', String(dpi), '-f', String(page), '-l', String(page), pdf], { maxBuffer: 64 << 20 })
  const header = ppm.toString('latin1', 0, 40).match(/^P6\s+(\d+)\s+(\d+)\s+255\s/)
  const [w, h] = [Number(header[1]), Number(header[2])]
  const body = ppm.subarray(header[0].length)
  const pixel = (x, y) => [...body.subarray(3 * (Math.round(y) * w + Math.round(x)), 3 * (Math.round(y) * w + Math.round(x)) + 3)]
  return { w, h, pixel }
}

// Within the top left part of the page, where the rectangles are (the arrow lies beyond).
function redBox(pic, within = 0.55) {
  const a = [Infinity, Infinity, -Infinity, -Infinity]
  for (let y = 0; y < pic.h * within; y++) {
    for (let x = 0; x < pic.w * within; x++) {
      if (!RED(...pic.pixel(x, y))) continue
      a[0] = Math.min(a[0], x)
      a[1] = Math.min(a[1], y)
      a[2] = Math.max(a[2], x + 1)
      a[3] = Math.max(a[3], y + 1)
    }
  }
  return a[2] < 0 ? null : { left: a[0] / pic.w, top: a[1] / pic.h, right: a[2] / pic.w, bottom: a[3] / pic.h }
}

programSuite(
  'marks in the page\'s own coordinates',
  (suite) => {
    const session = () => suite.app.session
    const seen = []
    let arrow = null

    suite.check('a rectangle is drawn on each page with the tool and seen where it was drawn', async () => {
      await acceptAgreement(session())
      await until(() => run(session(), `return ${STORE}.activeDocument?.pages?.length === ${PAGES.length}`), 'the document', 20000)
      // Set-up: 100%, so every page fits the window's height.
      await run(session(), `const app = ${STORE}; app.setZoom(app.activeDocument.id, 1)`)
      await until(() => run(session(), `return ${STORE}.activeDocument.zoom === 1`), 'zoom 100%')
      await tool(session(), 'rectangle')
      await click(session(), '.toolbar .tool-color')
      await click(session(), '.color-dropdown .colour-choice[data-colour="#F44336"]')
      for (let n = 1; n <= PAGES.length; n++) {
        const f = await showPage(session(), n)
        await tool(session(), 'rectangle')
        await drag(session(), at(f, 0.2, 0.3), at(f, 0.45, 0.42))
        await until(async () => (await marks(session(), n)).some((m) => m.type === 'rectangle'), `the rectangle on page ${n}`)
        await session().pressKeys(['\uE00C'])
        await new Promise((resolve) => setTimeout(resolve, 300))
        const box = await shotBox(session(), await session().screenshot(), f)
        assert.ok(box, `red on page ${n} in the screenshot`)
        // Where the pointer went, give or take the outline.
        assert.ok(Math.abs(box.left - 0.2) * f.width < 4 && Math.abs(box.bottom - 0.42) * f.height < 4, `${PAGES[n - 1].name}: ${JSON.stringify(box)}`)
        seen.push({ f, box })
      }
    })

    suite.check('an arrow drawn up and to the left is drawn', async () => {
      const frame2 = await showPage(session(), 2)
      await tool(session(), 'arrow')
      await drag(session(), at(frame2, 0.8, 0.8), at(frame2, 0.6, 0.6))
      arrow = await until(async () => (await marks(session(), 2)).find((m) => m.type === 'arrow'), 'the arrow')
      assert.ok(arrow.width < -50 && arrow.height < -50, JSON.stringify(arrow))
    })

    suite.check('saved with Ctrl+S, pdftoppm draws each rectangle where the screenshot had it', async () => {
      await session().pressKeys(['s'], [CTRL])
      await until(() => run(session(), `return ${STORE}.activeDocument.isModified === false`), 'the document saved', 20000)
      execFileSync('qpdf', ['--check', file], { stdio: 'pipe' })
      for (let n = 1; n <= PAGES.length; n++) {
        const { f, box } = seen[n - 1]
        const pic = picture(file, n)
        const got = redBox(pic)
        assert.ok(got, `red on page ${n} in pdftoppm's picture`)
        for (const k of ['left', 'right']) assert.ok(Math.abs(got[k] - box[k]) * f.width < 4, `${PAGES[n - 1].name} ${k}: ${got[k]} vs ${box[k]}`)
        for (const k of ['top', 'bottom']) assert.ok(Math.abs(got[k] - box[k]) * f.height < 4, `${PAGES[n - 1].name} ${k}: ${got[k]} vs ${box[k]}`)
      }
    })

    // The arrow's start, end and a wing of its head as pixels of page 2 as shown.
    const arrowPoints = () => {
      const start = { x: arrow.x, y: arrow.y }
      const end = { x: arrow.x + arrow.width, y: arrow.y + arrow.height }
      const len = Math.hypot(arrow.width, arrow.height)
      const back = [-arrow.width / len, -arrow.height / len]
      const turn = Math.PI / 6
      const wing = { x: end.x + 8 * (back[0] * Math.cos(turn) - back[1] * Math.sin(turn)), y: end.y + 8 * (back[0] * Math.sin(turn) + back[1] * Math.cos(turn)) }
      const tailWing = { x: start.x - 8 * (back[0] * Math.cos(turn) - back[1] * Math.sin(turn)), y: start.y - 8 * (back[0] * Math.sin(turn) + back[1] * Math.cos(turn)) }
      // Page 2 is neither turned nor scaled: 2 pixels a point at 144 dpi.
      const px = (p) => [p.x * 2, p.y * 2]
      return { middle: px({ x: (start.x + end.x) / 2, y: (start.y + end.y) / 2 }), wing: px(wing), tailWing: px(tailWing) }
    }

    suite.check('the arrow is in the saved file from where it was started to where it ended', async () => {
      const doc = await PDFDocument.load(fs.readFileSync(file))
      const page = doc.getPage(1)
      const lines = page.node.Annots().asArray().map((r) => doc.context.lookup(r)).filter((a) => a.lookup(PDFName.of('Subtype')) === PDFName.of('Line'))
      assert.equal(lines.length, 1)
      const [tx, ty, hx, hy] = lines[0].lookup(PDFName.of('L')).asArray().map((v) => v.asNumber())
      // Page 2's visible box starts at 60, 80 and ends at 540, 720.
      const close = (a, b) => Math.abs(a - b) < 0.01
      assert.ok(close(tx, 60 + arrow.x) && close(ty, 720 - arrow.y), JSON.stringify([tx, ty, arrow]))
      assert.ok(close(hx, 60 + arrow.x + arrow.width) && close(hy, 720 - arrow.y - arrow.height), JSON.stringify([hx, hy, arrow]))
      const p = arrowPoints()
      const pic = picture(file, 2, 144)
      assert.ok(RED(...pic.pixel(...p.middle)), `the shaft: ${pic.pixel(...p.middle)}`)
      assert.ok(RED(...pic.pixel(...p.wing)), `the head at the end: ${pic.pixel(...p.wing)}`)
      assert.ok(!RED(...pic.pixel(...p.tailWing)), 'no head at the start')
    })

    suite.check('Save Flattened draws the arrow into the page, head at its end', async () => {
      const flat = path.join(folder, 'boxes_flattened.pdf')
      portal.answer(flat)
      await click(session(), '[data-menu="file"]')
      await until(() => visible(session(), '[data-menu-list="file"] [data-command="save-flatten"]:not([disabled])'), 'Save Flattened in the File menu')
      await click(session(), '[data-menu-list="file"] [data-command="save-flatten"]')
      await until(() => visible(session(), '.message-dialog'), 'the note that it was saved', 30000)
      await click(session(), '.message-ok')
      execFileSync('qpdf', ['--check', flat], { stdio: 'pipe' })
      assert.doesNotMatch(execFileSync('qpdf', ['--json', flat], { encoding: 'utf8' }), /\/Annots/)
      const p = arrowPoints()
      const pic = picture(flat, 2, 144)
      assert.ok(RED(...pic.pixel(...p.middle)), `the shaft: ${pic.pixel(...p.middle)}`)
      assert.ok(RED(...pic.pixel(...p.wing)), `the head at the end: ${pic.pixel(...p.wing)}`)
      assert.ok(!RED(...pic.pixel(...p.tailWing)), 'no head at the start')
      // Every page's rectangle is in the flattened copy too.
      for (let n = 1; n <= PAGES.length; n++) {
        const { f, box } = seen[n - 1]
        const got = redBox(picture(flat, n))
        assert.ok(got && Math.abs(got.left - box.left) * f.width < 4 && Math.abs(got.top - box.top) * f.height < 4, `${PAGES[n - 1].name}: ${JSON.stringify(got)} vs ${JSON.stringify(box)}`)
      }
    })

    suite.check('opened again, the program shows each rectangle where it was drawn', async () => {
      await suite.app.restart()
      await until(() => run(session(), `return ${STORE}.activeDocument?.pages?.length === ${PAGES.length}`), 'the document after the restart', 20000)
      await run(session(), `const app = ${STORE}; app.setZoom(app.activeDocument.id, 1)`)
      await until(() => run(session(), `return ${STORE}.activeDocument.zoom === 1`), 'zoom 100%')
      for (let n = 1; n <= PAGES.length; n++) {
        const f = await showPage(session(), n)
        await new Promise((resolve) => setTimeout(resolve, 300))
        const box = await shotBox(session(), await session().screenshot(), { ...f, width: f.width * 0.55, height: f.height * 0.55 })
        const was = seen[n - 1].box
        assert.ok(box, `red on page ${n} after the restart`)
        for (const k of ['left', 'right']) assert.ok(Math.abs(box[k] * 0.55 - was[k]) * f.width < 3, `${PAGES[n - 1].name} ${k}: ${box[k] * 0.55} vs ${was[k]}`)
        for (const k of ['top', 'bottom']) assert.ok(Math.abs(box[k] * 0.55 - was[k]) * f.height < 3, `${PAGES[n - 1].name} ${k}: ${box[k] * 0.55} vs ${was[k]}`)
      }
    })
  },
  async () => ({ args: [file], env: (portal = await startFileChooserPortal(path.join(folder, 'portal'))).env }),
)
