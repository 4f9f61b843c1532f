// Pictures and many files in the real program, as a person works: New PDF
// from Images with a GIF, a WebP, a BMP, a TIFF and a PNG gives five pages; a
// camera-sized JPEG at "Original" goes into the PDF byte for byte; Batch ›
// Choose Files with twelve 10 MB PDFs says "12 files chosen" without carrying
// their bytes into the page (the web process's memory is read from /proc).
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import { createRequire } from 'node:module'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { descendants, programSuite, REPO, steady, until } from './harness.mjs'
import { answerChooser, startPortal, stopPortal } from './portal.mjs'
import { acceptAgreement, chooseMenu, click, run, visible } from './page.mjs'

const require = createRequire(path.join(REPO, 'web/package.json'))
const { createCanvas } = require('@napi-rs/canvas')
const { PDFDocument, PDFName } = require('pdf-lib')

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-pictures-'))
const portalDir = path.join(folder, 'portal')
const out = path.join(folder, 'out')
fs.mkdirSync(out)
after(async () => {
  await stopPortal()
  fs.rmSync(folder, { recursive: true, force: true })
})
const chooser = (paths) => answerChooser(portalDir, paths)
const CTRL = '\uE009'

// Office suites that are installed answer nothing useful: these shadow them on PATH.
const noOffice = path.join(folder, 'no-office')
fs.mkdirSync(noOffice)
for (const name of ['libreoffice', 'soffice', 'onlyoffice-desktopeditors', 'desktopeditors']) {
  fs.writeFileSync(path.join(noOffice, name), '#!/bin/sh\nexit 1\n', { mode: 0o755 })
}

// One colour filling the picture, written by Ghostscript or, for GIF and WebP, by a canvas.
function gsPicture(name, device, colour, size, extra = []) {
  const file = path.join(folder, name)
  execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', `-sDEVICE=${device}`, ...extra, `-g${size}`, '-r72', '-o', file, '-c', `${colour} setrgbcolor clippath fill showpage`])
  return file
}
async function canvasPicture(name, format, colour, width, height) {
  const canvas = createCanvas(width, height)
  const c = canvas.getContext('2d')
  c.fillStyle = colour
  c.fillRect(0, 0, width, height)
  const file = path.join(folder, name)
  fs.writeFileSync(file, await canvas.encode(format))
  return file
}

const pages = (file) => Number(execFileSync('qpdf', ['--show-npages', file], { encoding: 'utf8' }).trim())
const settled = (fn) => {
  try {
    return fn()
  } catch {
    return false
  }
}
const tabs = (session) => run(session, "return [...document.querySelectorAll('.tab-title')].map((e) => e.textContent.trim())")
const setField = (session, css, value) =>
  run(session, "const e = document.querySelector(arguments[0]); e.value = arguments[1]; e.dispatchEvent(new Event(e.tagName === 'SELECT' ? 'change' : 'input'))", [css, value])

// Saves the active document through Ctrl+S into `file` and waits for it to be whole.
async function saveAs(session, file, count) {
  chooser([file])
  await session.pressKeys(['s'], [CTRL])
  await until(() => settled(() => pages(file) === count), `${path.basename(file)} saved`, 30000)
}

// Resident memory of the program's web processes, in bytes.
function webProcessRss(driverPid) {
  let total = 0
  for (const pid of descendants(driverPid)) {
    try {
      // The kernel keeps 15 characters of the name: "WebKitWebProces".
      if (!fs.readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProc')) continue
      const kb = Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0)
      total += kb * 1024
    } catch {
      // gone meanwhile
    }
  }
  return total
}

programSuite(
  'pictures and many files',
  (suite) => {
    const session = () => suite.app.session

    suite.check('New PDF from Images with a GIF, a WebP, a BMP, a TIFF and a PNG gives five pages, each its picture', async () => {
      await acceptAgreement(session())
      const pictures = [
        await canvasPicture('1 red.gif', 'gif', '#ff0000', 300, 200),
        await canvasPicture('2 green.webp', 'webp', '#00ff00', 200, 300),
        gsPicture('3 blue.bmp', 'bmp16m', '0 0 1', '240x240'),
        gsPicture('4 yellow.tif', 'tiff24nc', '1 1 0', '320x160', ['-sCompression=lzw']),
        gsPicture('5 cyan.png', 'png16m', '0 1 1', '160x320'),
      ]
      await click(session(), '.menu-bar [data-menu="file"]')
      await click(session(), '[data-command="new-from-images"]')
      await until(() => visible(session(), '.itp-create'), 'the pictures dialog')
      chooser(pictures)
      await click(session(), '.itp-add')
      await until(() => run(session(), "return document.querySelectorAll('.itp-entry').length === 5"), 'five pictures listed')
      assert.equal(await run(session(), "return document.querySelector('.itp-create').textContent.trim()"), 'Create PDF (5 pages)')
      await click(session(), '.itp-create')
      await until(async () => (await tabs(session())).includes('1 red.pdf'), 'the new PDF', 30000)
      assert.equal(await run(session(), "return document.querySelector('.message-dialog, .gtk-dialog')?.textContent ?? ''").then((t) => /Left out/.test(t)), false, 'nothing left out')
      const made = path.join(out, 'five.pdf')
      await saveAs(session(), made, 5)
      const images = execFileSync('pdfimages', ['-list', made], { encoding: 'utf8' }).split('\n').slice(2).filter(Boolean).map((l) => l.trim().split(/\s+/))
      assert.deepEqual(
        images.map((r) => [r[0], r[3], r[4]]),
        [
          ['1', '300', '200'],
          ['2', '200', '300'],
          ['3', '240', '240'],
          ['4', '320', '160'],
          ['5', '160', '320'],
        ],
      )
      // Each page's middle is its picture's colour.
      const want = [[255, 0, 0], [0, 255, 0], [0, 0, 255], [255, 255, 0], [0, 255, 255]]
      for (const [i, rgb] of want.entries()) {
        const ppm = execFileSync('pdftoppm', ['-r', '20', '-f', String(i + 1), '-l', String(i + 1), made])
        const header = ppm.toString('latin1', 0, 40).match(/^P6\s+(\d+)\s+(\d+)\s+255\s/)
        const [w, h] = [Number(header[1]), Number(header[2])]
        const at = header[0].length + (Math.floor(h / 2) * w + Math.floor(w / 2)) * 3
        for (let k = 0; k < 3; k++) assert.ok(Math.abs(ppm[at + k] - rgb[k]) < 40, `page ${i + 1} colour ${[...ppm.subarray(at, at + 3)]}`)
      }
      const info = execFileSync('pdfinfo', [made], { encoding: 'utf8' })
      assert.match(info, /Creator:\s+Brevane/)
      assert.match(info, /Producer:\s+Brevane/)
    })

    suite.check('a 6000 × 4000 camera JPEG at "Original" is embedded byte for byte', async () => {
      const photo = gsPicture('camera.jpg', 'jpeg', '0.8 0.3 0.1', '6000x4000')
      await click(session(), '.menu-bar [data-menu="file"]')
      await click(session(), '[data-command="new-from-images"]')
      await until(() => visible(session(), '.itp-create'), 'the pictures dialog')
      await setField(session(), '.itp-quality', 'original')
      chooser([photo])
      await click(session(), '.itp-add')
      await until(() => run(session(), "return document.querySelectorAll('.itp-entry').length === 1"), 'the photo listed')
      await click(session(), '.itp-create')
      await until(async () => (await tabs(session())).includes('camera.pdf'), 'the photo PDF', 30000)
      const made = path.join(out, 'camera.pdf')
      await saveAs(session(), made, 1)
      const doc = await PDFDocument.load(fs.readFileSync(made), { updateMetadata: false })
      const image = [...doc.context.enumerateIndirectObjects()].find(([, o]) => o?.dict?.get(PDFName.of('Subtype')) === PDFName.of('Image'))
      assert.ok(image, 'an image object')
      const raw = execFileSync('qpdf', [`--show-object=${image[0].objectNumber}`, '--raw-stream-data', made], { maxBuffer: 1 << 28 })
      assert.equal(Buffer.compare(raw, fs.readFileSync(photo)), 0, 'the stream is the file itself')
      assert.match(execFileSync('pdfinfo', [made], { encoding: 'utf8' }), /Page size:\s+792 x 528 pts/)
    })

    suite.check('Add Pages without an office suite: nothing chosen offers no default, a .pptx is warned about before Add', async () => {
      await chooseMenu(session(), 'file', 'add-pages')
      await until(() => visible(session(), '.add-pages-dialog'), 'the add-pages dialog')
      assert.equal(await run(session(), "return document.querySelector('.add-pages-run').disabled"), true, 'nothing to add yet')
      // The disabled default looks like the other buttons, not like the accent.
      const [plain, accent] = await run(
        session(),
        "const s = (e) => getComputedStyle(e).backgroundImage + getComputedStyle(e).backgroundColor; return [s(document.querySelector('.add-pages-choose')), s(document.querySelector('.add-pages-run'))]",
      )
      assert.equal(accent, plain)
      const deck = path.join(folder, 'slides.pptx')
      fs.writeFileSync(deck, 'PK not really a deck')
      chooser([deck])
      await click(session(), '.add-pages-choose')
      await until(() => visible(session(), '.add-pages-dialog .dialog-warning'), 'the warning about the office suite', 20000)
      assert.match(await run(session(), "return document.querySelector('.add-pages-dialog .dialog-warning').textContent"), /need LibreOffice or OnlyOffice installed/)
      assert.equal(await run(session(), "return document.querySelector('.add-pages-run').disabled"), true)
      await session().pressKeys(['\uE00C'])
      await until(async () => !(await visible(session(), '.add-pages-dialog')), 'the dialog to close')
    })

    suite.check('Batch › Choose Files with twelve 10 MB PDFs says "12 files chosen" and the web process barely grows', async () => {
      // One page and 10 MB of picture-like data that no compression shrinks.
      const big = await PDFDocument.create()
      big.addPage([200, 200])
      const noise = new Uint8Array(10 * 1024 * 1024)
      for (let i = 0; i < noise.length; i += 65536) crypto.getRandomValues(noise.subarray(i, i + 65536))
      big.context.register(big.context.stream(noise))
      const bytes = await big.save()
      const files = Array.from({ length: 12 }, (_, i) => {
        const file = path.join(folder, `big ${String(i + 1).padStart(2, '0')}.pdf`)
        fs.writeFileSync(file, bytes)
        return file
      })
      assert.ok(fs.statSync(files[0]).size >= 10 * 1024 * 1024)
      await chooseMenu(session(), 'file', 'batch')
      await until(() => visible(session(), '.batch-files'), 'the batch dialog')
      const driverPid = suite.app.driver.child.pid
      // The pages opened before are drawn by now: memory at rest, to the nearest 4 MB.
      await steady(() => Math.round(webProcessRss(driverPid) / 4194304), 'the web process at rest', { gapMs: 500, timeoutMs: 30000 })
      const before = webProcessRss(driverPid)
      assert.ok(before > 0, 'the web process is found')
      chooser(files)
      const started = Date.now()
      await click(session(), '.batch-files')
      const said = await until(() => run(session(), "return document.querySelector('.batch-chosen')?.textContent.trim() ?? null"), '"12 files chosen"')
      const took = Date.now() - started
      assert.equal(said, '12 files chosen')
      const grown = webProcessRss(driverPid) - before
      console.log(`Batch › Choose Files, 12 × ${(bytes.length / 1048576).toFixed(1)} MB: "${said}" after ${took} ms; web process grew ${(grown / 1048576).toFixed(1)} MB`)
      assert.ok(grown < 100 * 1024 * 1024, `the web process grew by ${Math.round(grown / 1048576)} MB`)
      await click(session(), '.batch-close')
      await until(async () => !(await visible(session(), '.batch-modal')), 'the dialog to close')
    })
  },
  async () => ({ env: { ...(await startPortal(portalDir)), PATH: `${noOffice}:${process.env.PATH}` } }),
)
