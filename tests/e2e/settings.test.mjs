// Signatures, preferences, the problem report and the small dialogs in the
// real program, as a person uses them: the toolbar, the menus, the keys and
// the pointer. The screen is read from screenshots, the written file with
// qpdf and pdfinfo.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { programSuite, until } from './harness.mjs'
import { startFileChooserPortal } from './portal.mjs'
import { acceptAgreement, click, pointer, run, STORE, visible, chooseMenu, press, pointerAt } from './page.mjs'

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-settings-'))
let portal = null
after(async () => {
  await portal?.stop()
  fs.rmSync(folder, { recursive: true, force: true })
})
const file = path.join(folder, 'letter.pdf')
execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-sPAPERSIZE=letter', '-o', file, '-c',
  '/Helvetica findfont 18 scalefont setfont 72 720 moveto (Dear reader,) show showpage'])
// A signature photographed on grey paper: a black stroke from (20, 110) to (380, 40), y from the top.
const scan = path.join(folder, 'scan.png')
execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=png16m', '-r72', '-g400x150', '-o', scan, '-c',
  '0.8 setgray 0 0 400 150 rectfill 0 setgray 6 setlinewidth 20 40 moveto 380 110 lineto stroke showpage'])

const CTRL = '\uE009'
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
const text = (session, css) => run(session, 'return document.querySelector(arguments[0])?.textContent.trim() ?? null', [css])
const marks = (session) => run(session, `return JSON.parse(JSON.stringify(${STORE}.activeDocument.pages[0].annotations || []))`)
const frame = (session) =>
  run(session, `const r = document.querySelector('.pdf-page-wrapper[data-page="1"]').getBoundingClientRect()
    return { left: r.left, top: r.top, zoom: ${STORE}.activeDocument.zoom }`)
const at = (f, x, y) => ({ x: f.left + x * f.zoom, y: f.top + y * f.zoom })

async function typeInto(session, css, value) {
  await click(session, css)
  await session.pressKeys([...value])
}
const saveRequests = () => portal.requests().filter((r) => r.method === 'SaveFile')
const gone = (session, css) => until(async () => !(await visible(session, css)), `${css} to close`)

async function saved(session) {
  await session.pressKeys(['s'], [CTRL])
  await until(() => run(session, `return ${STORE}.activeDocument.isModified === false`), 'the document saved', 20000)
}

// A screenshot once the page has drawn a few fresh frames.
async function screenshot(session) {
  await run(session, `let n = 0
    const id = setInterval(() => { document.body.style.opacity = n++ % 2 ? '' : '0.999'; if (n > 40) { clearInterval(id); document.body.style.opacity = '' } }, 50)`)
  return session.screenshot()
}

// Dark pixels and the mean brightness inside a viewport rectangle of a screenshot.
function shade(session, png, box) {
  return session.executeAsync(
    `const [data, box, done] = arguments; const img = new Image()
     img.onload = () => { const c = document.createElement('canvas'); c.width = img.width; c.height = img.height
       const g = c.getContext('2d'); g.drawImage(img, 0, 0); const k = img.width / window.innerWidth
       const d = g.getImageData(Math.round(box.x * k), Math.round(box.y * k), Math.round(box.width * k), Math.round(box.height * k)).data
       let dark = 0, sum = 0
       for (let i = 0; i < d.length; i += 4) { const l = (d[i] + d[i + 1] + d[i + 2]) / 3; sum += l; if (l < 100) dark++ }
       done({ dark, mean: sum / (d.length / 4) }) }
     img.onerror = () => done(null); img.src = 'data:image/png;base64,' + data`,
    [png.toString('base64'), box],
  )
}

// How many pixels differ in coverage between a picture and the same text drawn in the page in another face.
function differsFrom(session, imageData, words, family) {
  return session.executeAsync(
    `const [src, words, family, done] = arguments; const img = new Image()
     img.onload = () => {
       const read = (draw) => { const c = document.createElement('canvas'); c.width = 500; c.height = 150; const g = c.getContext('2d'); draw(g); return g.getImageData(0, 0, 500, 150).data }
       const a = read((g) => g.drawImage(img, 0, 0))
       const b = read((g) => { g.font = '48px ' + family; g.fillStyle = '#000'; g.textBaseline = 'middle'; g.fillText(words, 20, 80) })
       let differ = 0, ink = 0
       for (let i = 3; i < a.length; i += 4) { if ((a[i] > 127) !== (b[i] > 127)) differ++; if (a[i] > 127) ink++ }
       done({ differ, ink }) }
     img.src = src`,
    [imageData, words, family],
  )
}

// The alpha of a PNG data URL's pixels at the given points.
const alphaAt = (session, imageData, points) =>
  session.executeAsync(
    `const [src, points, done] = arguments; const img = new Image()
     img.onload = () => { const c = document.createElement('canvas'); c.width = img.width; c.height = img.height; const g = c.getContext('2d'); g.drawImage(img, 0, 0)
       done(points.map(([x, y]) => g.getImageData(x, y, 1, 1).data[3])) }
     img.src = src`,
    [imageData, points],
  )

// Opaque pixels of a PNG data URL.
const inkOf = (session, imageData) =>
  session.executeAsync(
    `const [src, done] = arguments; const img = new Image()
     img.onload = () => { const c = document.createElement('canvas'); c.width = img.width; c.height = img.height; const g = c.getContext('2d'); g.drawImage(img, 0, 0)
       const d = g.getImageData(0, 0, c.width, c.height).data; let n = 0; for (let i = 3; i < d.length; i += 4) if (d[i] > 127) n++; done(n) }
     img.src = src`,
    [imageData],
  )

// The stamps of the written file, each with its rectangle and whether its appearance draws a picture.
function stampsIn(written) {
  const json = JSON.parse(execFileSync('qpdf', ['--json', '--json-key=qpdf', written], { encoding: 'utf8', maxBuffer: 64 << 20 }))
  const objects = json.qpdf[1]
  const object = (ref) => objects[`obj:${ref}`]
  const dict = (o) => o?.value ?? o?.stream?.dict
  return Object.values(objects)
    .map(dict)
    .filter((v) => v?.['/Type'] === '/Annot' && v['/Subtype'] === '/Stamp')
    .map((a) => {
      const ap = dict(object(a['/AP']?.['/N']))
      const xobjects = ap?.['/Resources']?.['/XObject'] ?? {}
      const image = Object.values(xobjects).some((ref) => dict(object(ref))?.['/Subtype'] === '/Image')
      return { rect: a['/Rect'], image }
    })
}

programSuite(
  'signatures, preferences and the small dialogs',
  (suite) => {
    const session = () => suite.app.session
    let typed = null

    suite.check('a name typed in Great Vibes is placed where the page is clicked, drawn in that face, and saved as a picture stamp', async () => {
      await acceptAgreement(session())
      await until(() => visible(session(), '.pdf-page-wrapper[data-page="1"] .pdf-page-canvas'), 'the first page', 20000)
      await run(session(), `const app = ${STORE}; app.setZoom(app.activeDocument.id, 1)`)
      await until(async () => (await frame(session())).zoom === 1, 'zoom 100%')
      await sleep(300)

      // No signature is saved yet: choosing the tool asks for one, on the drawing tab.
      await click(session(), '.toolbar-button[data-tool="signature"]')
      await until(() => visible(session(), '.signature-modal .signature-pad'), 'the signature dialog on its drawing tab')
      await click(session(), '.signature-tab-type')
      await typeInto(session(), '.signature-typed', 'Ada Lovelace')
      await until(() => visible(session(), '.signature-font[data-font="Great Vibes"]'), 'the handwriting styles')
      await click(session(), '.signature-font[data-font="Great Vibes"]')
      fs.writeFileSync(path.join(process.env.BREVANE_SHOT_DIR ?? folder, 'signature-styles.png'), await screenshot(session()))
      await click(session(), '.signature-save')
      await gone(session(), '.signature-modal')
      assert.equal(await run(session(), `return document.fonts.check("48px 'Great Vibes'")`), true, 'the embedded face is loaded')

      await press(session(), at(await frame(session()), 300, 200))
      const [mark] = await until(async () => ((await marks(session())).length === 1 ? marks(session()) : null), 'the signature on page 1')
      typed = mark
      assert.equal(mark.type, 'signature')
      assert.deepEqual([mark.x + mark.width / 2, mark.y + mark.height / 2], [300, 200])
      assert.equal(await run(session(), `return ${STORE}.currentTool`), 'select')

      // The picture is the name in Great Vibes, not in a plain face.
      const same = await differsFrom(session(), mark.imageData, 'Ada Lovelace', "'Great Vibes', cursive")
      const plain = await differsFrom(session(), mark.imageData, 'Ada Lovelace', 'sans-serif')
      assert.ok(same.ink > 500, `ink in the picture: ${JSON.stringify(same)}`)
      assert.ok(same.differ < same.ink * 0.02, `as Great Vibes draws it: ${JSON.stringify(same)}`)
      assert.ok(plain.differ > same.ink * 0.5, `unlike a plain face: ${JSON.stringify(plain)}`)

      // The screen shows the ink where it was placed, and bare paper beside it.
      const f = await frame(session())
      const png = await screenshot(session())
      fs.writeFileSync(path.join(process.env.BREVANE_SHOT_DIR ?? folder, 'signature.png'), png)
      const placed = await shade(session(), png, { x: f.left + mark.x * f.zoom, y: f.top + mark.y * f.zoom, width: mark.width * f.zoom, height: mark.height * f.zoom })
      const beside = await shade(session(), png, { x: f.left + mark.x * f.zoom, y: f.top + (mark.y + 120) * f.zoom, width: mark.width * f.zoom, height: mark.height * f.zoom })
      assert.ok(placed.dark > 30, `handwriting on screen: ${JSON.stringify(placed)}`)
      assert.equal(beside.dark, 0, `bare paper below it: ${JSON.stringify(beside)}`)

      await saved(session())
      const stamps = stampsIn(file)
      assert.equal(stamps.length, 1, JSON.stringify(stamps))
      assert.equal(stamps[0].image, true, 'the stamp draws a picture')
      // Placed at (300, 200) from the top of a 792-point page, 150 x 60.
      const [x1, y1, x2, y2] = stamps[0].rect
      for (const [got, want] of [[x1, 225], [y1, 792 - 230], [x2, 375], [y2, 792 - 170]]) assert.ok(Math.abs(got - want) < 0.5, `rect ${stamps[0].rect}`)
    })

    suite.check('a signature drawn with the pointer is placed; saved ones are deleted from Manage Signatures', async () => {
      await chooseMenu(session(), 'tools', 'manage-signatures')
      await until(() => visible(session(), '.signature-modal .signature-item'), 'the saved signature')
      assert.equal(await text(session(), '.signature-item-name'), 'Ada Lovelace')
      assert.equal(await visible(session(), '.signature-use'), false, 'managing only: nothing to use')
      assert.equal(await visible(session(), '.signature-tab-draw'), false)
      await click(session(), '.signature-delete')
      await until(() => visible(session(), '.signature-saved .signature-hint'), 'the empty list')
      await click(session(), '.signature-close')
      await gone(session(), '.signature-modal')

      await click(session(), '.toolbar-button[data-tool="signature"]')
      await until(() => visible(session(), '.signature-modal .signature-pad'), 'the drawing tab')
      const pad = await run(session(), "const r = document.querySelector('.signature-pad').getBoundingClientRect(); return { x: r.left, y: r.top }")
      const stroke = [pointerAt({ x: pad.x + 40, y: pad.y + 100 }), { type: 'pointerDown', button: 0 }]
      for (let i = 1; i <= 24; i++) stroke.push(pointerAt({ x: pad.x + 40 + i * 13, y: pad.y + 100 - 60 * Math.abs(Math.sin(i / 3)) }))
      stroke.push({ type: 'pointerUp', button: 0 })
      await pointer(session(), stroke)
      await until(() => run(session(), "return !document.querySelector('.signature-save').disabled"), 'something drawn')
      await click(session(), '.signature-save')
      await gone(session(), '.signature-modal')

      await press(session(), at(await frame(session()), 300, 450))
      const drawn = await until(async () => (await marks(session())).find((m) => m.type === 'signature' && m.id !== typed.id), 'the drawn signature')
      assert.deepEqual([drawn.x + drawn.width / 2, drawn.y + drawn.height / 2], [300, 450])
      assert.ok((await inkOf(session(), drawn.imageData)) > 200, 'the stroke is in the picture')

      // Unnamed, it is numbered after the saved ones.
      await chooseMenu(session(), 'tools', 'manage-signatures')
      await until(() => visible(session(), '.signature-item'), 'the saved list')
      assert.equal(await text(session(), '.signature-item-name'), 'Signature 1')
      await session().pressKeys(['\uE00C'])
      await gone(session(), '.signature-modal')
    })

    suite.check('a picture signature on grey paper loses the paper and keeps the ink', async () => {
      await chooseMenu(session(), 'tools', 'manage-signatures')
      await until(() => visible(session(), '.signature-delete'), 'the saved signature')
      await click(session(), '.signature-delete')
      await until(() => visible(session(), '.signature-saved .signature-hint'), 'the empty list')
      await click(session(), '.signature-close')
      await gone(session(), '.signature-modal')

      await click(session(), '.toolbar-button[data-tool="signature"]')
      await until(() => visible(session(), '.signature-modal .signature-tab-upload'), 'the signature dialog')
      await click(session(), '.signature-tab-upload')
      portal.answer(scan)
      await click(session(), '.signature-choose')
      await until(() => visible(session(), '.signature-preview img'), 'the preview')
      assert.equal(await run(session(), "return document.querySelector('.signature-upload-name').value"), 'scan')
      await click(session(), '.signature-save')
      await gone(session(), '.signature-modal')
      await press(session(), at(await frame(session()), 300, 600))
      const picture = await until(async () => (await marks(session())).find((m) => m.type === 'signature' && m.y > 500), 'the picture signature')
      // Paper in the corners, ink on the stroke's middle.
      assert.deepEqual(await alphaAt(session(), picture.imageData, [[5, 5], [395, 145], [200, 75]]), [0, 0, 255])
      await chooseMenu(session(), 'tools', 'manage-signatures')
      await until(() => visible(session(), '.signature-item'), 'the saved list')
      assert.equal(await text(session(), '.signature-item-name'), 'scan')
      await click(session(), '.signature-close')
      await gone(session(), '.signature-modal')
    })

    suite.check('the undo history goes back to the start and forward again', async () => {
      await chooseMenu(session(), 'edit', 'undo-history')
      await until(() => visible(session(), '.undo-history-modal .history-start'), 'the history')
      const rows = () => run(session(), "return [...document.querySelectorAll('.history-step')].map((b) => b.className.replace('history-step', '').trim())")
      assert.deepEqual(await rows(), ['history-done current', 'history-done', 'history-done', 'history-start'])
      await click(session(), '.history-start')
      await until(async () => (await marks(session())).length === 0, 'the three signatures undone')
      assert.deepEqual(await rows(), ['history-undone', 'history-undone', 'history-undone', 'history-start current'])
      await click(session(), '.history-undone')
      await until(async () => (await marks(session())).length === 3, 'all three redone')
      await click(session(), '.history-close')
      await gone(session(), '.undo-history-modal')
    })

    suite.check('the title edited in the document properties is in the saved file', async () => {
      await chooseMenu(session(), 'file', 'edit-metadata')
      await until(() => visible(session(), '.metadata-modal .metadata-title'), 'the properties')
      assert.notEqual(await text(session(), '.metadata-created'), 'Unknown', 'Ghostscript wrote a creation date')
      await typeInto(session(), '.metadata-title', 'Quarterly Figures')
      await click(session(), '.metadata-save')
      await gone(session(), '.metadata-modal')
      await until(() => run(session(), `return ${STORE}.activeDocument.isModified`), 'the document modified')
      await saved(session())
      assert.match(execFileSync('pdfinfo', [file], { encoding: 'utf8' }), /^Title:\s+Quarterly Figures$/m)
      assert.equal(stampsIn(file).length, 3, 'the signatures are still there')
    })

    suite.check('Invert Lightness chosen in the preferences turns the page dark on screen; Ctrl+, and the Edit menu open them', async () => {
      await run(session(), 'document.activeElement?.blur()')
      await session().pressKeys([','], [CTRL])
      await until(() => visible(session(), '.preferences-modal .prefs-page-appearance'), 'the preferences on Appearance')
      await click(session(), '.prefs-page-appearance option[value="invert"]')
      await until(() => visible(session(), '.pdf-page-wrapper.appearance-invert'), 'the inverted page')
      fs.writeFileSync(path.join(process.env.BREVANE_SHOT_DIR ?? folder, 'preferences.png'), await screenshot(session()))
      await click(session(), '.prefs-close')
      await gone(session(), '.preferences-modal')
      const f = await frame(session())
      const bare = { x: f.left + 60 * f.zoom, y: f.top + 600 * f.zoom, width: 200 * f.zoom, height: 100 * f.zoom }
      const dark = await shade(session(), await screenshot(session()), bare)
      assert.ok(dark.mean < 60, `an inverted page is dark: ${JSON.stringify(dark)}`)

      await chooseMenu(session(), 'edit', 'preferences')
      await until(() => visible(session(), '.preferences-modal .prefs-page-appearance'), 'the preferences from the menu')
      await click(session(), '.prefs-page-appearance option[value="normal"]')
      await until(async () => !(await visible(session(), '.pdf-page-wrapper.appearance-invert')), 'the page normal again')
      await click(session(), '.prefs-close')
      await gone(session(), '.preferences-modal')
      const light = await shade(session(), await screenshot(session()), bare)
      assert.ok(light.mean > 230, `a normal page is white: ${JSON.stringify(light)}`)
      assert.equal(await run(session(), "return localStorage.getItem('Brevane_page_appearance')"), 'normal')
    })

    suite.check('the problem report is copied to the clipboard with the description and the gathered details', async () => {
      await chooseMenu(session(), 'help', 'report-problem')
      await until(async () => /^Brevane \S+ · Linux/.test((await text(session(), '.problem-report-modal .report-summary')) ?? ''), 'the summary line')
      await click(session(), '.report-toggle')
      await until(async () => ((await text(session(), '.report-details')) ?? '').length > 20, 'the details')
      // A cancelled save dialog says nothing.
      portal.answer(null)
      const asked = saveRequests().length
      await click(session(), '.report-save')
      await until(() => saveRequests().length === asked + 1, 'the save dialog')
      await sleep(300)
      assert.equal(await visible(session(), '.report-status'), false)
      await typeInto(session(), '.report-description', 'The page went blank')
      await click(session(), '.report-copy')
      await until(async () => (await text(session(), '.report-status')) === 'The full report is on your clipboard.', 'the copied notice')

      // Pasted back into the description box, the clipboard holds the whole report.
      await click(session(), '.report-description')
      await session().pressKeys(['a'], [CTRL])
      await session().pressKeys(['v'], [CTRL])
      const pasted = await until(async () => {
        const v = await run(session(), "return document.querySelector('.report-description').value")
        return v.includes('== What happened ==') ? v : null
      }, 'the report pasted')
      const summary = await text(session(), '.report-summary')
      const details = await text(session(), '.report-details')
      assert.ok(pasted.startsWith(`${summary}\n\n== What happened ==\nThe page went blank\n\n`), pasted.slice(0, 200))
      assert.ok(pasted.trim().endsWith(details.trim()), 'the details close the report')

      const target = path.join(folder, 'Brevane-problem-report.txt')
      portal.answer(target)
      await click(session(), '.report-save')
      await until(async () => (await text(session(), '.report-status')) === `Saved to ${target}. Attach it to your email.`, 'the saved notice')
      assert.equal(saveRequests().at(-1).options.current_name, 'Brevane-problem-report.txt')
      const written = fs.readFileSync(target, 'utf8')
      assert.ok(written.startsWith(`${summary}\n\n== What happened ==\n`), written.slice(0, 200))
      assert.ok(written.trim().endsWith(details.trim()))
      await click(session(), '.report-cancel')
      await gone(session(), '.problem-report-modal')
    })

    suite.check('About shows the version the program reports', async () => {
      await chooseMenu(session(), 'help', 'about')
      await until(async () => /^Version \d/.test((await text(session(), '.about-modal .about-version')) ?? ''), 'the version')
      assert.equal(await run(session(), "return document.querySelectorAll('.about-features li').length"), 11)
      await click(session(), '.about-close')
      await gone(session(), '.about-modal')
    })

    suite.check('closed, the document leaves the welcome screen, whose New Blank Document button makes a blank one', async () => {
      await session().pressKeys(['w'], [CTRL])
      await until(() => visible(session(), '.welcome-screen .welcome-new'), 'the welcome screen')
      assert.deepEqual(
        await run(session(), "return [...document.querySelectorAll('.welcome-action-title')].map((e) => e.textContent.trim())"),
        ['Open PDF', 'New Blank Document', 'Merge PDFs'],
      )
      await click(session(), '.welcome-new')
      await until(() => visible(session(), '.new-document .new-doc-create'), 'the new-document dialog')
      await click(session(), '.new-doc-create')
      await until(() => run(session(), `return ${STORE}.activeDocument?.name === 'Untitled.pdf' && ${STORE}.activeDocument.pageCount === 1`), 'the blank document')
      // With a fresh document the history is empty.
      await chooseMenu(session(), 'edit', 'undo-history')
      await until(() => visible(session(), '.undo-history-modal .history-empty'), 'the empty history')
      await session().pressKeys(['\uE00C'])
      await gone(session(), '.undo-history-modal')
    })
  },
  async () => ({ args: [file], env: (portal = await startFileChooserPortal(path.join(folder, 'portal'))).env }),
)
