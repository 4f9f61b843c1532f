// The page panel's thumbnails show the pages as the view does, marks and
// all, in the real program: a highlight another program left in the file, and
// a red rectangle drawn on page 2 with the Rectangle tool, which leaves the
// thumbnail again when it is undone and is there when the saved file is
// opened again. Read from screenshots.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { createRequire } from 'node:module'
import { after } from 'node:test'
import { programSuite, REPO, until } from './harness.mjs'
import { acceptAgreement, click, drag, run, screenshot, screenPixels, STORE, visible } from './page.mjs'

const { PDFDocument, PDFName, StandardFonts } = createRequire(path.join(REPO, 'web/package.json'))('pdf-lib')

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-thumbnails-'))
after(() => fs.rmSync(folder, { recursive: true, force: true }))
const file = path.join(folder, 'highlighted.pdf')

// Two letter pages; page 1 carries a yellow highlight of another program over
// its first line, with an appearance of its own.
const HIGHLIGHT = [72, 680, 372, 720]
{
  const doc = await PDFDocument.create()
  const font = await doc.embedFont(StandardFonts.Helvetica)
  for (const words of ['The first page', 'The second page']) doc.addPage([612, 792]).drawText(words, { x: 72, y: 690, size: 24, font })
  const ctx = doc.context
  const [x0, y0, x1, y1] = HIGHLIGHT
  const look = ctx.register(ctx.stream(`1 1 0 rg 0 0 ${x1 - x0} ${y1 - y0} re f`, { Type: 'XObject', Subtype: 'Form', BBox: [0, 0, x1 - x0, y1 - y0] }))
  const mark = ctx.register(ctx.obj({ Type: 'Annot', Subtype: 'Highlight', F: 4, Rect: HIGHLIGHT, C: [1, 1, 0], QuadPoints: [x0, y1, x1, y1, x0, y0, x1, y0], AP: { N: look } }))
  doc.getPage(0).node.set(PDFName.of('Annots'), ctx.obj([mark]))
  fs.writeFileSync(file, await doc.save())
}

const shotDir = process.env.BREVANE_SHOT_DIR ?? folder
const thumb = (page) => `.page-sidebar .page-thumb[data-page-index="${page - 1}"] img.page-thumb-image`

// The drawn thumbnail of a page: its picture's address and its box in window pixels.
const thumbnailOf = (session, page) =>
  run(
    session,
    `const img = document.querySelector(arguments[0]); if (!img || !img.complete || !img.naturalWidth) return null
     const r = img.getBoundingClientRect(); const k = Number(getComputedStyle(document.documentElement).getPropertyValue('--ui-scale').trim() || '1')
     return { src: img.src, left: r.left * k, top: r.top * k, width: r.width * k, height: r.height * k }`,
    [thumb(page)],
  )
// A point of a letter page, in points from its top left, on its thumbnail.
const onThumb = (t, x, y) => ({ x: t.left + (x / 612) * t.width, y: t.top + (y / 792) * t.height })

// Page units of a page of the view as window pixels.
const frameOf = (session, page) =>
  run(
    session,
    `const r = document.querySelector('.pdf-page-wrapper[data-page="${page}"]').getBoundingClientRect()
     return { left: r.left, top: r.top, zoom: ${STORE}.activeDocument.zoom }`,
  )
const at = (f, x, y) => ({ x: f.left + x * f.zoom, y: f.top + y * f.zoom })

const yellow = ([r, g, b]) => r > 200 && g > 200 && b < 120
const red = ([r, g, b]) => r > 200 && g < 170 && b < 170
const white = (c) => c.every((v) => v > 235)

programSuite(
  'thumbnails show the marks',
  (suite) => {
    const session = () => suite.app.session
    const RECT = { x: 150, y: 350, width: 250, height: 150 }

    suite.check("a highlight the file holds shows in its page's thumbnail", async () => {
      await acceptAgreement(session())
      const t = await until(() => thumbnailOf(session(), 1), 'the thumbnail of page 1', 20000)
      const png = await screenshot(session())
      fs.writeFileSync(path.join(shotDir, 'thumbnail-highlight.png'), png)
      // The highlight's middle, and the bare page below it.
      const [inside, below] = await screenPixels(session(), png, [onThumb(t, 222, 792 - 700), onThumb(t, 222, 400)])
      assert.ok(yellow(inside), `the highlight on the thumbnail: ${inside}`)
      assert.ok(white(below), `the bare page: ${below}`)
    })

    suite.check('a red rectangle drawn on page 2 shows on its thumbnail, and goes again when undone', async () => {
      const before = await until(() => thumbnailOf(session(), 2), 'the thumbnail of page 2', 20000)
      await run(session(), "const c = document.querySelector('.pdf-viewer-container'); const f = document.querySelector('.pdf-page-wrapper[data-page=\"2\"]'); c.scrollTop = f.offsetTop - c.offsetTop")
      await until(() => run(session(), `return ${STORE}.activeDocument.currentPage === 2`), 'page 2 current')
      await until(() => visible(session(), '.pdf-page-wrapper[data-page="2"] img, .pdf-page-wrapper[data-page="2"] canvas'), 'page 2 drawn', 20000)
      await click(session(), '.toolbar-button[data-tool="rectangle"]')
      await click(session(), '.toolbar .tool-color')
      await click(session(), '.color-dropdown .colour-choice[data-colour="#F44336"]')
      const f = await frameOf(session(), 2)
      await drag(session(), at(f, RECT.x, RECT.y), at(f, RECT.x + RECT.width, RECT.y + RECT.height))
      const drawn = await until(
        () => run(session(), `return (${STORE}.activeDocument.pages[1].annotations || []).find((m) => m.type === 'rectangle') ?? null`),
        'the rectangle on page 2',
      )
      assert.equal(drawn.color, '#F44336')
      const t = await until(async () => {
        const now = await thumbnailOf(session(), 2)
        return now && now.src !== before.src ? now : null
      }, 'the thumbnail of page 2 drawn again')
      const middle = onThumb(t, drawn.x + drawn.width / 2, drawn.y + drawn.height / 2)
      const outside = onThumb(t, drawn.x + drawn.width / 2, drawn.y + drawn.height + 120)
      const png = await screenshot(session())
      fs.writeFileSync(path.join(shotDir, 'thumbnail-rectangle.png'), png)
      const [inside, bare] = await screenPixels(session(), png, [middle, outside])
      assert.ok(red(inside), `the rectangle on the thumbnail: ${inside}`)
      assert.ok(white(bare), `the bare page: ${bare}`)

      await session().pressKeys(['z'], ['\uE009'])
      // A drawing begun before the undo may still land first; what counts is
      // that the thumbnail comes to show the page without the rectangle.
      let gone = null
      await until(async () => {
        const now = await thumbnailOf(session(), 2)
        if (!now || now.src === t.src) return null
        ;[gone] = await screenPixels(session(), await screenshot(session()), [onThumb(now, drawn.x + drawn.width / 2, drawn.y + drawn.height / 2)])
        return white(gone)
      }, 'the thumbnail drawn again without the rectangle').catch(() => assert.fail(`where the rectangle was: ${gone}`))
    })

    suite.check('saved and opened again, the rectangle read from the file shows on the thumbnail', async () => {
      await session().pressKeys(['y'], ['\uE009'])
      await until(() => run(session(), `return (${STORE}.activeDocument.pages[1].annotations || []).length === 1`), 'the rectangle redone')
      await session().pressKeys(['s'], ['\uE009'])
      await until(() => run(session(), `return ${STORE}.activeDocument.isModified === false`), 'the document saved', 20000)
      await suite.app.restart()
      const mark = await until(() => run(session(), `return ${STORE}.activeDocument?.pages?.[1]?.annotations?.[0] ?? null`), 'the rectangle read back', 20000)
      const t = await until(() => thumbnailOf(session(), 2), 'the thumbnail of page 2', 20000)
      const png = await screenshot(session())
      fs.writeFileSync(path.join(shotDir, 'thumbnail-reopened.png'), png)
      const [inside] = await screenPixels(session(), png, [onThumb(t, mark.x + mark.width / 2, mark.y + mark.height / 2)])
      assert.ok(red(inside), `the rectangle on the thumbnail: ${inside}`)
    })
  },
  { args: [file] },
)
