// A 2,000-page document in the real program, as a person opens and works in
// it: page 1 can be marked while the other pages are still being read; the
// page box goes to the last page; pages of another size or turned show so once
// read; a save keeps every page's turn and the mark, also one asked for before
// the other pages were read; a page dragged in the page panel before then
// is saved where it was put; a long document whose page 1 holds a link and a
// form field, handed over at start, shows them on page 1, with its text, the
// other pages' frames and the page panel, while the rest is read.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import pdfLib from '../../web/node_modules/pdf-lib/cjs/index.js'
import { programSuite, until } from './harness.mjs'
import { numberedPages } from './longPdf.mjs'
import { acceptAgreement, click, drag, pointer, pointerAt, run, STORE, visible } from './page.mjs'

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-long-'))
after(() => fs.rmSync(folder, { recursive: true, force: true }))

// A4 pages, landscape from page 1001 on; page 10 turned a quarter.
const PAGES = 2000
const drawn = path.join(folder, 'drawn.pdf')
const file = path.join(folder, 'long.pdf')
execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-sPAPERSIZE=a4', '-o', drawn, '-c',
  `1 1 ${PAGES} { dup 1001 eq { << /PageSize [842 595] >> setpagedevice } if /Helvetica findfont 36 scalefont setfont 72 500 moveto (Page ) show 6 string cvs show showpage } for`])
execFileSync('qpdf', [drawn, file, '--rotate=+90:10'])

const frame = (session, n) =>
  run(session, `const f = document.querySelector('.pdf-page-wrapper[data-page="${n}"]'); if (!f) return null
    const img = f.querySelector('img.pdf-page-canvas'); const r = f.getBoundingClientRect()
    return { left: r.left, top: r.top, width: r.width, height: r.height, drawn: !!(img && img.complete && img.naturalWidth > 0), current: f.classList.contains('current') }`)
const pageText = (session, n) => run(session, `return [...document.querySelectorAll('.pdf-page-wrapper[data-page="${n}"] .text-layer-item')].map((e) => e.textContent).join(' ')`)
const rectangleEnabled = (session) => run(session, "return document.querySelector('.toolbar-button[data-tool=\"rectangle\"]')?.disabled === false")
const pagesRead = (session) => run(session, `return ${STORE}.activeDocument?.pagesPending === false || ${STORE}.activeDocument?.pagesPending === undefined`)
const rotationOf = (n) => Number(/rot:\s+(\d+)/.exec(execFileSync('pdfinfo', ['-f', String(n), '-l', String(n), file]).toString())?.[1])

// The program opened on the document, as soon as page 1 can take a mark.
async function editableAtOnce(session) {
  await acceptAgreement(session)
  await until(async () => (await frame(session, 1))?.drawn && (await rectangleEnabled(session)), 'page 1 drawn with the Rectangle tool enabled', 30000)
}

async function goTo(session, n) {
  await click(session, '.page-input')
  await session.pressKeys([...String(n), '\uE007'])
  await until(async () => (await frame(session, n))?.drawn, `page ${n} drawn`, 20000)
  await until(() => run(session, "return document.querySelector('.page-input').value").then((v) => v === String(n)), `the page box at ${n}`)
  await until(() => pageText(session, n).then((t) => new RegExp(`Page\\s*${n}\\b`).test(t)), `the text of page ${n}`, 20000)
}

programSuite(
  'a 2,000-page document',
  (suite) => {
    const session = () => suite.app.session

    suite.check('page 1 takes a rectangle while the other pages are read', async () => {
      await editableAtOnce(session())
      const stillReading = !(await pagesRead(session()))
      await click(session(), '.toolbar-button[data-tool="rectangle"]')
      // From the pointer's release to the first frame painted with the mark.
      await run(session(), `window.__markShown = null
        window.addEventListener('pointerup', () => {
          const t0 = performance.now()
          const look = () => document.querySelector('.pdf-page-wrapper[data-page="1"] .annotation-rectangle')
            ? requestAnimationFrame(() => (window.__markShown = performance.now() - t0)) : requestAnimationFrame(look)
          look()
        }, { once: true, capture: true })`)
      const f = await frame(session(), 1)
      await drag(session(), { x: f.left + 60, y: f.top + 80 }, { x: f.left + 220, y: f.top + 180 })
      const ms = await until(() => run(session(), 'return window.__markShown'), 'the rectangle on page 1')
      console.log(`rectangle on screen ${ms.toFixed(0)} ms after the pointer's release (${stillReading ? 'while the pages were still read' : 'pages already read'})`)
      const box = await run(session(), `const r = document.querySelector('.pdf-page-wrapper[data-page="1"] .annotation-rectangle').getBoundingClientRect()
        return { width: r.width, height: r.height }`)
      assert.ok(Math.abs(box.width - 160) < 12 && Math.abs(box.height - 100) < 12, JSON.stringify(box))
    })

    suite.check('the page box goes to the last page', async () => {
      await until(() => pagesRead(session()), 'the pages read', 30000)
      await goTo(session(), PAGES)
      const last = await frame(session(), PAGES)
      assert.ok(last.current, 'page 2000 is the current page')
      assert.equal(await run(session(), "return document.querySelector('.page-input').value"), String(PAGES))
    })

    suite.check('pages of another size and a turned page show as they are once read', async () => {
      // Only the frames near the view are built: page 1 is gone to first.
      await goTo(session(), 1)
      const first = await frame(session(), 1)
      for (const n of [1500, 10]) {
        await goTo(session(), n)
        const f = await frame(session(), n)
        // Both show landscape, the A4 page's sides swapped.
        assert.ok(Math.abs(f.width / f.height - 842 / 595) < 0.02, `page ${n}: ${JSON.stringify(f)}`)
        assert.ok(Math.abs(f.width - first.height) < 3, `page ${n} ${f.width} wide, page 1 ${first.height} high`)
      }
    })

    suite.check('a save keeps each page turned as it was, and the rectangle', async () => {
      await session().pressKeys(['s'], ['\uE009'])
      await until(() => run(session(), `return ${STORE}.activeDocument.isModified === false`), 'the document saved', 30000)
      assert.deepEqual([1, 10, 1500, 2000].map(rotationOf), [0, 90, 0, 0])
      const info = execFileSync('pdfinfo', ['-f', '1500', '-l', '1500', file]).toString()
      assert.match(info, /Page\s+1500 size:\s+842 x 595/)
      assert.match(execFileSync('pdfinfo', [file]).toString(), new RegExp(`Pages:\\s+${PAGES}\\b`))
      const pages = JSON.parse(execFileSync('qpdf', ['--json=2', '--json-key=pages', file], { maxBuffer: 1 << 28 }).toString()).pages
      const page = (n) => execFileSync('qpdf', [`--show-object=${pages[n - 1].object.split(' ')[0]}`, file]).toString()
      assert.match(page(1), /\/Annots/, 'the rectangle written on page 1')
      assert.doesNotMatch(page(2), /\/Annots/)
    })
  },
  { args: [file] },
)

const early = path.join(folder, 'early.pdf')
fs.copyFileSync(file, early)
programSuite(
  'a 2,000-page document saved at once',
  (suite) => {
    const session = () => suite.app.session

    suite.check('Ctrl+S pressed while the other pages are read writes every page with its own size and turn', async () => {
      await editableAtOnce(session())
      await click(session(), '.toolbar-button[data-tool="rectangle"]')
      const f = await frame(session(), 1)
      await drag(session(), { x: f.left + 60, y: f.top + 80 }, { x: f.left + 220, y: f.top + 180 })
      await until(() => run(session(), `return ${STORE}.activeDocument.pages[0].annotations.some((a) => a.type === 'rectangle')`), 'the rectangle stored')
      const stillReading = !(await pagesRead(session()))
      await session().pressKeys(['s'], ['\uE009'])
      await until(() => run(session(), `return ${STORE}.activeDocument.isModified === false`), 'the document saved', 30000)
      console.log(`Ctrl+S pressed ${stillReading ? 'while the pages were still read' : 'with the pages already read'}`)
      assert.match(execFileSync('pdfinfo', [early]).toString(), new RegExp(`Pages:\\s+${PAGES}\\b`))
      const at = (n) => execFileSync('pdfinfo', ['-f', String(n), '-l', String(n), early]).toString()
      assert.match(at(10), /rot:\s+90\b/)
      assert.match(at(1500), /Page\s+1500 size:\s+842 x 595/)
      const pages = JSON.parse(execFileSync('qpdf', ['--json=2', '--json-key=pages', early], { maxBuffer: 1 << 28 }).toString()).pages
      assert.match(execFileSync('qpdf', [`--show-object=${pages[0].object.split(' ')[0]}`, early]).toString(), /\/Annots/, 'the rectangle written on page 1')
    })
  },
  { args: [early] },
)

const moved = path.join(folder, 'moved.pdf')
fs.copyFileSync(file, moved)
programSuite(
  'a 2,000-page document with a page moved at once',
  (suite) => {
    const session = () => suite.app.session
    const thumb = (n) => `.page-thumb:nth-child(${n})`
    const centre = (css) => run(session(), 'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2, height: r.height }', [css])

    suite.check('page 1 dragged after page 3 in the page panel while the other pages are read is saved there, every page kept', async () => {
      await editableAtOnce(session())
      await until(() => run(session(), `return !!document.querySelector('${thumb(4)} .page-thumb-number')`), 'the page panel', 30000)
      // The panel's grid shows the first pages side by side.
      await click(session(), '.page-sidebar-view')
      await until(() => visible(session(), '.page-sidebar-size'), 'the grid')
      const stillReading = !(await pagesRead(session()))
      const from = await centre(`${thumb(1)} .page-thumb-number`)
      const to = await centre(`${thumb(3)} .page-thumb-number`)
      // Over the far half of page 3's thumbnail.
      const [dx, dy] = [to.x - from.x, to.y - from.y]
      const far = { x: to.x + (Math.abs(dx) > Math.abs(dy) ? Math.sign(dx) * 20 : 0), y: to.y + (Math.abs(dx) > Math.abs(dy) ? 0 : Math.sign(dy) * 20) }
      const steps = []
      for (let i = 1; i <= 12; i++) steps.push(pointerAt({ x: from.x + ((far.x - from.x) * i) / 12, y: from.y + ((far.y - from.y) * i) / 12 }))
      await pointer(session(), [pointerAt(from), { type: 'pointerDown', button: 0 }, ...steps, { type: 'pause', duration: 300 }, { type: 'pointerUp', button: 0 }])
      const order = () => run(session(), `return ${STORE}.activeDocument.pages.slice(0, 4).map((p) => p.originalPageIndex + 1).join()`)
      await until(async () => (await order()) === '2,3,1,4', 'page 1 after page 3').catch(async (err) => {
        throw new Error(`${err.message}: ${await order()}`)
      })
      console.log(`page 1 moved ${stillReading ? 'while the pages were still read' : 'with the pages already read'}`)
      await session().pressKeys(['s'], ['\uE009'])
      await until(() => run(session(), `return ${STORE}.activeDocument.isModified === false`), 'the document saved', 30000)
      execFileSync('qpdf', ['--check', moved], { stdio: 'pipe' })
      assert.match(execFileSync('pdfinfo', [moved]).toString(), new RegExp(`Pages:\\s+${PAGES}\\b`))
      const text = (n) => execFileSync('pdftotext', ['-f', String(n), '-l', String(n), moved, '-'], { encoding: 'utf8' }).trim()
      assert.deepEqual([1, 2, 3, 4, 10, 2000].map(text), ['Page 2', 'Page 3', 'Page 1', 'Page 4', 'Page 10', 'Page 2000'])
      const at = (n) => execFileSync('pdfinfo', ['-f', String(n), '-l', String(n), moved]).toString()
      assert.match(at(10), /rot:\s+90\b/)
      assert.match(at(1500), /Page\s+1500 size:\s+842 x 595/)
    })
  },
  { args: [moved] },
)

// 300 numbered pages; page 1 also holds a link and a text field.
const URL_ON_PAGE = 'https://example.org/brevane-link'
const marked = path.join(folder, 'marked.pdf')
{
  const { PDFDocument, PDFName, PDFString } = pdfLib
  const doc = await PDFDocument.load(fs.readFileSync(numberedPages(path.join(folder, 'plain.pdf'), 300)))
  const page = doc.getPage(0)
  const link = doc.context.register(
    doc.context.obj({ Type: 'Annot', Subtype: 'Link', Rect: [72, 640, 300, 690], Border: [0, 0, 0], A: { S: 'URI', URI: PDFString.of(URL_ON_PAGE) } }),
  )
  page.node.set(PDFName.of('Annots'), doc.context.obj([link]))
  doc.getForm().createTextField('reader').addToPage(page, { x: 72, y: 400, width: 200, height: 24 })
  fs.writeFileSync(marked, await doc.save())
}
programSuite(
  'a long document with a link and a field on page 1, handed over at start',
  (suite) => {
    const session = () => suite.app.session

    suite.check('page 1 shows its link, field and text and takes a rectangle; the other frames and the page panel follow', async () => {
      await editableAtOnce(session())
      const stillReading = !(await pagesRead(session()))
      await until(() => visible(session(), '.pdf-page-wrapper[data-page="1"] .form-field[data-field="reader"]'), 'the text field over page 1')
      const link = await until(
        () => run(session(), `const a = document.querySelector('.pdf-page-wrapper[data-page="1"] .document-link'); return a && a.getAttribute('title')`),
        'the link over page 1',
      )
      assert.equal(link, URL_ON_PAGE)
      await until(() => pageText(session(), 1).then((t) => /Page\s*1\b/.test(t)), 'the text of page 1')
      await click(session(), '.toolbar-button[data-tool="rectangle"]')
      const f = await frame(session(), 1)
      await drag(session(), { x: f.left + 300, y: f.top + 500 }, { x: f.left + 420, y: f.top + 580 })
      await until(() => visible(session(), '.pdf-page-wrapper[data-page="1"] .annotation-rectangle'), 'the rectangle on page 1')
      console.log(`page 1's link, field and rectangle shown ${stillReading ? 'while the pages were still read' : 'with the pages already read'}`)
      // The frames after page 1 carry their page numbers, and the panel its thumbnails.
      await until(() => run(session(), "return document.querySelector('.pdf-page-wrapper[data-page=\"2\"] .page-number-indicator')?.textContent.trim()").then((t) => t === '2 / 300'), 'page 2 numbered')
      await until(
        () => run(session(), "const img = document.querySelector('.page-thumbs .page-thumb-image'); return !!(img && img.complete && img.naturalWidth > 0)"),
        'a thumbnail in the page panel',
        20000,
      )
      assert.equal(await run(session(), `return ${STORE}.activeDocument.pages[0].annotations.filter((a) => a.type === 'rectangle').length`), 1)
    })
  },
  { args: [marked] },
)
