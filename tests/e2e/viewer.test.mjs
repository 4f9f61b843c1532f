// The page viewer with the real program: documents from the command line and
// from the file chooser (through the desktop portal and a test backend) open as
// tabs and are drawn; far pages of a long document are drawn when scrolled to;
// zooming and fitting resize the page; text can be selected and copied; an
// encrypted document asks for its password and a scripted one warns.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { programSuite, steady, until } from './harness.mjs'
import { startFileChooserPortal } from './portal.mjs'
import { acceptAgreement, click, pointer, run, screenPixels, scrollToPage, visible } from './page.mjs'
import { writePdf } from './rawPdf.mjs'

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-viewer-'))

function gs(name, postscript) {
  const file = path.join(folder, name)
  execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-o', file, '-c', postscript])
  return file
}
const HEAD = '/Helvetica findfont 40 scalefont setfont 72 700 moveto (Brevane viewer check) show /Helvetica findfont 24 scalefont setfont 72 600 moveto (alpha beta gamma) show'
const textPdf = gs('text.pdf', `${HEAD} showpage showpage showpage`)
const chosenPdf = gs('chosen.pdf', '/Helvetica findfont 40 scalefont setfont 72 700 moveto (Chosen document) show showpage')
const bigPdf = gs('big.pdf', '/Helvetica findfont 48 scalefont setfont 1 1 500 { 72 650 moveto (Page ) show 3 string cvs show showpage } for')
const lockedPdf = path.join(folder, 'locked.pdf')
execFileSync('qpdf', ['--encrypt', 'open sesame', 'owner-pw', '256', '--', textPdf, lockedPdf])

// A one-page document whose opening runs a script; with words, a page that draws them.
function scriptedPdf(file, words = null) {
  const content = words ? `BT /F1 36 Tf 72 720 Td (${words}) Tj ET` : ''
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R /OpenAction 4 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R /Resources << /Font << /F1 6 0 R >> >> >>',
    '<< /S /JavaScript /JS (app.alert\\("hello"\\);) >>',
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ]
  return writePdf(file, objects)
}
const scriptPdf = scriptedPdf(path.join(folder, 'script.pdf'))

// Two pages, each black on its left half; page 2 also carries another
// program's square mark, drawn red from its own appearance, over its right half.
function markedPdf(file) {
  const black = '0 g 0 0 306 792 re f'
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R /Annots [6 0 R] >>',
    `<< /Length ${black.length} >>\nstream\n${black}\nendstream`,
    '<< /Type /Annot /Subtype /Square /Rect [356 100 562 692] /C [1 0 0] /IC [1 0 0] /AP << /N 7 0 R >> >>',
    '<< /Type /XObject /Subtype /Form /BBox [0 0 206 592] /Length 24 >>\nstream\n1 0 0 rg 0 0 206 592 re f\nendstream',
  ]
  return writePdf(file, objects)
}
const marksPdf = markedPdf(path.join(folder, 'marks.pdf'))
const wordyScriptPdf = scriptedPdf(path.join(folder, 'wordy-script.pdf'), 'Scripted words')

let portal = null
after(async () => {
  await portal?.stop()
  fs.rmSync(folder, { recursive: true, force: true })
})

const tabs = (session) => run(session, "return [...document.querySelectorAll('.tab-title')].map((e) => e.textContent.trim())")

async function activate(session, name) {
  await run(session, "[...document.querySelectorAll('.gtk-tab')].find((t) => t.querySelector('.tab-title').textContent.trim() === arguments[0]).click()", [name])
  await until(() => run(session, "return document.querySelector('.gtk-tab.active .tab-title')?.textContent.trim() === arguments[0]", [name]), `the tab ${name}`)
}

const frame = (session, n) =>
  run(session, `const f = document.querySelector('.pdf-page-wrapper[data-page="${n}"]'); if (!f) return null
    const img = f.querySelector('img.pdf-page-canvas'); const r = f.getBoundingClientRect()
    return { width: r.width, height: r.height, drawn: !!(img && img.complete && img.naturalWidth > 0), current: f.classList.contains('current') }`)
// The read-only picture of page 1 shown while a document is checked, when drawn.
const openingPicture = (session) => run(session, "const c = document.querySelector('.opening-page canvas'); return !!(c && c.width > 0)")
const zoomText = (session) => run(session, "return document.querySelector('.zoom-input').value")

programSuite(
  'the page viewer',
  (suite) => {
    const session = () => suite.app.session

    check(suite, 'documents given on the command line wait for their dialogs in turn, the others open as tabs', async () => {
      await acceptAgreement(session())
      await until(async () => (await tabs(session())).includes('big.pdf'), 'the tabs of the plain documents')
      assert.deepEqual(await tabs(session()), ['text.pdf', 'big.pdf'])
      await until(() => visible(session(), '#pdf-password'), 'the password prompt')
      assert.match(await run(session(), "return document.querySelector('.password-file').textContent"), /locked\.pdf/)
    })

    check(suite, 'a wrong password says so and keeps the prompt; the right one opens the document', async () => {
      const type = (text) => run(session(), "const i = document.querySelector('#pdf-password'); i.value = arguments[0]; i.dispatchEvent(new Event('input'))", [text])
      const error = () => run(session(), "return document.querySelector('.password-error')?.textContent.trim() || ''")
      await type('')
      await click(session(), '.password-open')
      // An empty password is refused in the dialog itself.
      assert.equal(await error(), 'Enter the password.')
      // Spaces are a password like any other: tried, and refused as wrong.
      await type('   ')
      await click(session(), '.password-open')
      await until(() => error().then((t) => /incorrect/i.test(t) && t), 'the wrong-password message for spaces')
      await type('')
      await click(session(), '.password-open')
      assert.equal(await error(), 'Enter the password.')
      await type('wrong one')
      await click(session(), '.password-open')
      await until(() => error().then((t) => /incorrect/i.test(t) && t), 'the wrong-password message')
      assert.ok(await visible(session(), '#pdf-password'))
      await type('open sesame')
      await click(session(), '.password-open')
      await until(async () => (await tabs(session())).includes('locked.pdf'), 'the unlocked document as a tab')
    })

    check(suite, 'a document with a script shows the security warning and opens when told to', async () => {
      await until(() => visible(session(), '.security-warning'), 'the security warning')
      // Page 1 is already shown, read-only: the document is not open before the answer.
      await until(() => openingPicture(session()), 'the picture of page 1 behind the warning')
      assert.ok(!(await tabs(session())).includes('script.pdf'))
      const findings = await run(session(), "return document.querySelector('.security-findings').textContent")
      assert.match(findings, /Risk: High/)
      assert.match(findings, /Action on opening/)
      await click(session(), '.security-proceed')
      await until(async () => (await tabs(session())).includes('script.pdf'), 'the scripted document as a tab')
      await until(async () => !(await openingPicture(session())) && (await frame(session(), 1))?.drawn, 'the document\'s own page 1 in place of the picture')
    })

    check(suite, 'a document chosen through the file chooser opens as a tab and is drawn', async () => {
      await session().pressKeys(['o'], ['\uE009'])
      await until(async () => (await tabs(session())).includes('chosen.pdf'), 'the chosen document as a tab', 20000)
      await until(async () => (await frame(session(), 1))?.drawn, 'page 1 of the chosen document')
      // The view's own page 1 (the opening picture handed over, or drawn
      // afresh) shows the page's words where the page puts them, on white.
      await until(async () => !(await openingPicture(session())), 'the opening picture gone')
      await sleep(300)
      const page = await run(session(), `const f = document.querySelector('.pdf-page-wrapper[data-page="1"]'); const r = f.getBoundingClientRect()
        const img = f.querySelector('img.pdf-page-canvas'); return { left: r.left, top: r.top, width: r.width, natural: img.naturalWidth }`)
      assert.ok(Math.abs(page.natural - page.width) <= 1, `the picture at the frame's size: ${JSON.stringify(page)}`)
      // Ghostscript's A4 at 125%: the words' line stands about 145-178 px from the top.
      const words = []
      for (let y = 150; y <= 175; y += 3) for (let x = 100; x <= 400; x += 3) words.push({ x: page.left + x, y: page.top + y })
      const blank = []
      for (let y = 400; y <= 600; y += 20) for (let x = 100; x <= 600; x += 20) blank.push({ x: page.left + x, y: page.top + y })
      const pixels = await screenPixels(session(), await session().screenshot(), [...words, ...blank])
      const ink = pixels.slice(0, words.length).filter((rgb) => rgb.every((v) => v < 60)).length
      assert.ok(ink > 100, `dark points where the words are: ${ink} of ${words.length}`)
      assert.ok(pixels.slice(words.length).every((rgb) => rgb.every((v) => v > 240)), 'white below the words')
    })

    check(suite, 'a scripted document turned away at its warning leaves no picture and no tab', async () => {
      const before = await tabs(session())
      portal.answer(wordyScriptPdf)
      await session().pressKeys(['o'], ['\uE009'])
      await until(() => visible(session(), '.security-warning'), 'the security warning')
      await until(() => openingPicture(session()), 'the picture of page 1 behind the warning')
      // The screen shows the page's words where the page puts them, dimmed behind the warning.
      await sleep(500)
      const box = await run(session(), "const r = document.querySelector('.opening-page').getBoundingClientRect(); return { left: r.left, top: r.top }")
      const points = []
      for (let y = 58; y <= 88; y += 3) for (let x = 90; x <= 400; x += 3) points.push({ x: box.left + x, y: box.top + y })
      const pixels = await screenPixels(session(), await session().screenshot(), points)
      const ink = pixels.filter((rgb) => rgb.every((v) => v < 60)).length
      assert.ok(ink > 100, `dark points where the words are: ${ink} of ${points.length}`)
      await run(session(), "document.querySelector('.security-sanitize').previousElementSibling.dataset.cancel = 'yes'")
      await click(session(), '[data-cancel="yes"]')
      await until(async () => !(await visible(session(), '.security-warning')) && !(await openingPicture(session())), 'warning and picture gone')
      assert.deepEqual(await tabs(session()), before)
      portal.answer(chosenPdf)
    })

    check(suite, 'page 1 is drawn and a screenshot shows its text', async () => {
      await activate(session(), 'text.pdf')
      await until(async () => (await frame(session(), 1))?.drawn, 'page 1 drawn')
      await sleep(300)
      const png = path.join(process.env.BREVANE_SHOT_DIR ?? folder, 'shot.png')
      fs.writeFileSync(png, await session().screenshot())
      const text = execFileSync('tesseract', [png, '-', '--psm', '3'], { stdio: ['ignore', 'pipe', 'ignore'] }).toString()
      assert.match(text, /Brevane viewer check/, `OCR read: ${text}`)
    })

    check(suite, 'zoom in, out, fit width and fit page resize the page', async () => {
      // Focusing the box selects its text; typing replaces it, Enter applies.
      const typeZoom = async (text) => {
        await click(session(), '.zoom-input')
        await session().pressKeys([...text, '\uE007'])
      }
      // Documents open at the default zoom; start from 100%.
      assert.equal(await zoomText(session()), '125%')
      // Ghostscript's pages are A4.
      const first = await frame(session(), 1)
      const PW = 595.28
      const PH = 841.89
      assert.ok(Math.abs(first.width - PW * 1.25) < 1 && Math.abs(first.height - PH * 1.25) < 1, JSON.stringify(first))
      await typeZoom('100')
      await until(async () => Math.abs((await frame(session(), 1)).width - PW) < 1, `the page at 100% (box ${await zoomText(session())}, ${JSON.stringify(await frame(session(), 1))})`)
      const start = await frame(session(), 1)
      assert.equal(await zoomText(session()), '100%')
      assert.ok(Math.abs(start.width - PW) < 1, `width at 100%: ${start.width}`)
      await click(session(), '.zoom-in')
      await until(async () => Math.abs((await frame(session(), 1)).width - PW * 1.1) < 1, 'the page at 110%')
      assert.equal(await zoomText(session()), '110%')
      await click(session(), '.zoom-out')
      await click(session(), '.zoom-out')
      await until(async () => Math.abs((await frame(session(), 1)).width - PW * 0.9) < 1, 'the page at 90%')
      const area = await run(session(), "const c = document.querySelector('.pdf-viewer-container'); const s = getComputedStyle(c); return { w: c.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight), h: c.clientHeight - parseFloat(s.paddingTop) - parseFloat(s.paddingBottom) }")
      const rounded = (z) => Math.min(4, Math.max(0.1, Math.round(z * 100) / 100))
      await click(session(), '.fit-width')
      const widthZoom = rounded((area.w - 8) / PW)
      await until(async () => Math.abs((await frame(session(), 1)).width - PW * widthZoom) < 1, `the page fitted to the width (${widthZoom})`)
      const pageZoom = rounded(Math.min((area.w - 8) / PW, (area.h - 8) / PH))
      await click(session(), '.fit-page')
      await until(async () => Math.abs((await frame(session(), 1)).height - PH * pageZoom) < 1, `the page fitted whole (${pageZoom})`)
      assert.ok((await frame(session(), 1)).height <= area.h)
      // Typing a zoom leaves the fit mode.
      await typeZoom('100%')
      await until(async () => Math.abs((await frame(session(), 1)).width - PW) < 1, 'the page back at 100%')
      assert.equal(await run(session(), "return document.querySelector('.fit-page').classList.contains('active')"), false)
    })

    check(suite, 'selecting text and copying gives the page words', async () => {
      await until(() => visible(session(), '.pdf-page-wrapper[data-page="1"] .text-layer-item'), 'the text layer')
      const box = await run(session(), `const spans = [...document.querySelectorAll('.pdf-page-wrapper[data-page="1"] .text-layer-item')]
        const s = spans.find((e) => e.textContent.includes('alpha')); s.scrollIntoView({ block: 'center' }); const r = s.getBoundingClientRect()
        return { x: Math.round(r.left - 2), y: Math.round(r.top + r.height / 2), right: Math.round(Math.min(window.innerWidth - 2, r.right + 60)) }`)
      await pointer(session(), [
        { type: 'pointerMove', x: box.x, y: box.y, origin: 'viewport' },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerMove', x: Math.round((box.x + box.right) / 2), y: box.y, origin: 'viewport' },
        { type: 'pointerMove', x: box.right, y: box.y, origin: 'viewport' },
        { type: 'pointerUp', button: 0 },
      ])
      assert.equal(await run(session(), 'return window.getSelection().toString().trim()'), 'alpha beta gamma')
      await session().pressKeys(['c'], ['\uE009'])
      const clip = await until(() => run(session(), "return localStorage.getItem('Brevane_clipboard')").then((t) => t && JSON.parse(t)[0]), 'the clipping')
      assert.equal(clip.content, 'alpha beta gamma')
      assert.equal(clip.type, 'text')
    })

    check(suite, 'scrolling to page 400 of 500 draws it and lets far pages go', async () => {
      await activate(session(), 'big.pdf')
      await until(async () => (await frame(session(), 1))?.drawn, 'page 1 of the long document')
      await scrollToPage(session(), 400)
      await until(async () => (await frame(session(), 400))?.drawn, 'page 400 drawn', 20000)
      await until(() => run(session(), "return document.querySelector('.page-input').value === '400'"), 'the page box at 400')
      const drawn = await run(session(), "return [...document.querySelectorAll('.pdf-page-wrapper img.pdf-page-canvas')].map((i) => Number(i.closest('.pdf-page-wrapper').dataset.page))")
      assert.ok(drawn.includes(400) && !drawn.includes(1), `pages with images: ${drawn}`)
      assert.ok(drawn.every((n) => Math.abs(n - 400) <= 6), `only pages near 400 keep images: ${drawn}`)
      const text = await run(session(), "return [...document.querySelectorAll('.pdf-page-wrapper[data-page=\"400\"] .text-layer-item')].map((e) => e.textContent).join(' ')")
      assert.match(text, /Page\s*400/)
      // Far pages keep no canvas and no waiting spinner; the sidebar keeps pictures and page buttons only near its view.
      const thumb400 = "document.querySelector('.page-thumb[data-page-index=\"399\"]')"
      await until(() => run(session(), `const t = ${thumb400}; const i = t?.querySelector('img'); return !!(i && i.complete && i.naturalWidth)`), 'the thumbnail of page 400 drawn', 20000)
      await until(() => run(session(), "return document.querySelectorAll('.page-thumb[data-page-index=\"0\"] button').length === 0"), 'the far thumbnail without its buttons')
      const held = await run(session(), `return {
        canvases: document.querySelectorAll('.pdf-viewer-container canvas').length,
        spinners: [...document.querySelectorAll('.pdf-page-wrapper .spinner')].map((s) => Number(s.closest('.pdf-page-wrapper').dataset.page)),
        pictures: document.querySelectorAll('.page-thumb img').length,
        firstButtons: document.querySelectorAll('.page-thumb[data-page-index="0"] button').length,
        buttons400: ${thumb400}.querySelectorAll('button').length,
        entries: document.querySelectorAll('.page-thumb').length,
        built: document.querySelectorAll('.page-thumb:not(.page-thumb-far)').length,
        firstElements: document.querySelector('.page-thumb[data-page-index="0"]').childElementCount,
      }`)
      assert.equal(held.canvases, 0)
      assert.ok(held.spinners.every((n) => Math.abs(n - 400) <= 6), `spinners only near 400: ${held.spinners}`)
      assert.ok(held.pictures > 0 && held.pictures <= 60, `thumbnail pictures held: ${held.pictures}`)
      assert.deepEqual([held.firstButtons, held.buttons400], [0, 3])
      // Every page keeps its place in the panel, but only the entries near its view are built.
      assert.equal(held.entries, 500)
      assert.ok(held.built > 0 && held.built <= 100, `entries built: ${held.built}`)
      assert.equal(held.firstElements, 0)
    })

    check(suite, 'back from page 400 through the page panel, in the grid too: thumbnails and pages are drawn again', async () => {
      await activate(session(), 'big.pdf')
      await until(async () => (await frame(session(), 400))?.drawn, 'page 400 drawn', 20000)
      const thumbDrawn = (n) => run(session(), `const i = document.querySelector('.page-thumb[data-page-index="${n - 1}"] img'); return !!(i && i.complete && i.naturalWidth)`)
      for (const [grid, n] of [[false, 2], [true, 30]]) {
        if (grid !== (await visible(session(), '.page-sidebar.grid'))) await click(session(), '.page-sidebar-view')
        // The panel is scrolled by hand back to the thumbnail, which is drawn once in sight and then clicked.
        await run(session(), `const s = document.querySelector('.page-sidebar-scroll'); const t = document.querySelector('.page-thumb[data-page-index="${n - 1}"]')
          s.scrollTop += t.getBoundingClientRect().top - s.getBoundingClientRect().top - 10`)
        await until(() => thumbDrawn(n), `the thumbnail of page ${n} drawn again (grid ${grid})`, 20000)
        // In the list, building and drawing the entries around it did not move it from where the panel was scrolled to.
        // (A grid cell's picture is taller than its placeholder, so drawn rows above it still move it.)
        if (!grid) {
          const top = await run(session(), `return document.querySelector('.page-thumb[data-page-index="${n - 1}"]').getBoundingClientRect().top - document.querySelector('.page-sidebar-scroll').getBoundingClientRect().top`)
          assert.ok(Math.abs(top - 10) <= 3, `the thumbnail of page ${n} stands ${top} px below the panel's top, not 10`)
        }
        await click(session(), `.page-thumb[data-page-index="${n - 1}"]`)
        await until(async () => (await frame(session(), n))?.drawn, `page ${n} drawn again`, 20000)
        await until(() => run(session(), `return [...document.querySelectorAll('.pdf-page-wrapper[data-page="${n}"] .text-layer-item')].map((e) => e.textContent).join(' ')`).then((t) => new RegExp(`Page\\s*${n}\\b`).test(t)), `the text of page ${n}`)
        await until(() => run(session(), "return document.querySelector('.page-input').value === arguments[0]", [String(n)]), `the page box at ${n}`)
        const far = await run(session(), "return [...document.querySelectorAll('.pdf-page-wrapper img.pdf-page-canvas, .pdf-page-wrapper .page-number-indicator')].map((e) => Number(e.closest('.pdf-page-wrapper').dataset.page))")
        assert.ok(far.length && far.every((p) => Math.abs(p - n) <= 6), `only pages near ${n} keep a picture and a number: ${far}`)
      }
      await click(session(), '.page-sidebar-view')
    })

    check(suite, 'in the long document\'s page panel a page dragged up over the edge of the built entries lands where dropped; undone', async () => {
      await activate(session(), 'big.pdf')
      const order = (from, to) => run(session(), `return [...document.querySelectorAll('.page-thumb')].slice(${from - 1}, ${to}).map((t) => Number(t.dataset.pageIndex) + 1)`)
      await run(session(), `const s = document.querySelector('.page-sidebar-scroll'); const t = document.querySelector('.page-thumb[data-page-index="18"]')
        s.scrollTop += t.getBoundingClientRect().top - s.getBoundingClientRect().top - 10`)
      // Grabbed once the entries from 18 to 22 are built and drawn and stand still.
      await until(() => run(session(), "return [17, 18, 19, 20, 21].every((i) => document.querySelector('.page-thumb[data-page-index=\"' + i + '\"] img')?.complete)"), 'pages 18 to 22 drawn', 20000)
      const centres = () => run(session(), `return JSON.stringify([20, 18].map((i) => { const r = document.querySelector('.page-thumb[data-page-index="' + i + '"]').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 } }))`)
      await steady(centres, 'pages 19 and 21 standing still in the panel')
      const [from, to] = JSON.parse(await centres())
      const steps = []
      for (let i = 1; i <= 12; i++) steps.push({ type: 'pointerMove', x: Math.round(from.x), y: Math.round(from.y + ((to.y - 20 - from.y) * i) / 12), origin: 'viewport' })
      await pointer(session(), [{ type: 'pointerMove', x: Math.round(from.x), y: Math.round(from.y), origin: 'viewport' }, { type: 'pointerDown', button: 0 }, ...steps, { type: 'pause', duration: 300 }, { type: 'pointerUp', button: 0 }])
      await until(async () => (await order(17, 22)).join() === '17,18,21,19,20,22', 'page 21 before page 19', 5000)
      assert.equal(await run(session(), "return document.querySelectorAll('.page-thumb').length"), 500)
      await session().pressKeys(['z'], ['\uE009'])
      await until(async () => (await order(17, 22)).join() === '17,18,19,20,21,22', 'the order back', 5000)
    })

    check(suite, 'a thumbnail shows its page as the view draws it, with the marks of other programs', async () => {
      portal.answer(marksPdf)
      await session().pressKeys(['o'], ['\uE009'])
      await until(async () => (await tabs(session())).includes('marks.pdf'), 'marks.pdf as a tab', 20000)
      await activate(session(), 'marks.pdf')
      for (const n of [1, 2]) {
        await until(async () => (await frame(session(), n))?.drawn, `page ${n} of marks.pdf drawn`, 20000)
        await until(() => run(session(), `const i = document.querySelector('.page-thumb[data-page-index="${n - 1}"] img'); return !!(i && i.complete && i.naturalWidth)`), `the thumbnail of page ${n}`, 20000)
      }
      // Colours at the left half's and the right half's middle, of the page's picture and of its thumbnail,
      // read when both pictures are loaded (the view may be replacing one as it settles).
      const colours = await until(() => run(session(), `const at = (img, fx, fy) => { const c = document.createElement('canvas'); c.width = img.naturalWidth; c.height = img.naturalHeight
          const g = c.getContext('2d'); g.drawImage(img, 0, 0); const d = g.getImageData(Math.floor(fx * c.width), Math.floor(fy * c.height), 1, 1).data
          return d[0] > 200 && d[1] < 80 ? 'red' : d[0] < 60 && d[1] < 60 ? 'black' : d[0] > 200 && d[1] > 200 ? 'white' : 'other' }
        const pictures = [1, 2].map((n) => [document.querySelector('.pdf-page-wrapper[data-page="' + n + '"] img.pdf-page-canvas'), document.querySelector('.page-thumb[data-page-index="' + (n - 1) + '"] img')])
        if (!pictures.flat().every((i) => i && i.complete && i.naturalWidth > 0)) return null
        return pictures.map(([view, thumb]) => [at(view, 0.25, 0.5), at(view, 0.75, 0.5), at(thumb, 0.25, 0.5), at(thumb, 0.75, 0.5), Math.round((thumb.naturalWidth / view.naturalWidth) * 100) > 0])`), 'both pages and their thumbnails loaded', 20000)
      assert.deepEqual(colours, [['black', 'white', 'black', 'white', true], ['black', 'red', 'black', 'red', true]])
    })
  },
  async () => ({
    args: [textPdf, bigPdf, lockedPdf, scriptPdf],
    env: { WEBKIT_DISABLE_COMPOSITING_MODE: '0', WEBKIT_DISABLE_DMABUF_RENDERER: '0', ...(portal = await startFileChooserPortal(path.join(folder, 'portal'), chosenPdf)).env },
  }),
)

function check(suite, title, fn) {
  suite.check(title, fn)
}
