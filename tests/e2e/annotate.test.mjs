// Marking up a document in the real program as a person would: a highlight
// across two lines, a rectangle and an arrow, a freehand stroke cut by the
// eraser, a text box typed into, page text replaced by an editable box, and a
// mark moved and resized on a page turned 90 degrees; each undone and redone; the marks are seen in a screenshot, then
// saved, and are back where they were after the program starts again.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { programSuite, steady, until } from './harness.mjs'
import { acceptAgreement, click, drag, pointer, pointerAt, run, screenPixels, STORE, visible, press } from './page.mjs'

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-annotate-'))
after(() => fs.rmSync(folder, { recursive: true, force: true }))

const file = path.join(folder, 'marks.pdf')
execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-sPAPERSIZE=letter', '-o', file, '-c',
  '/Helvetica findfont 18 scalefont setfont 72 700 moveto (The quick brown fox jumps over) show 72 676 moveto (the lazy dog by the river bank) show showpage ' +
  '/Helvetica findfont 18 scalefont setfont 72 700 moveto (Second page) show showpage'])

const marks = (session, page) =>
  run(session, `const d = ${STORE}.activeDocument; return JSON.parse(JSON.stringify(d.pages[arguments[0] - 1].annotations || []))`, [page])
const undoDepth = (session) => run(session, `const app = ${STORE}; return app.history[app.activeDocument.id]?.undoStack.length ?? 0`)
const CTRL = '\uE009'
const undo = (session) => session.pressKeys(['z'], [CTRL])
const redo = (session) => session.pressKeys(['y'], [CTRL])

// Page units of a page as viewport pixels.
const frameOf = (session, page) =>
  run(session, `const f = document.querySelector('.pdf-page-wrapper[data-page="${page}"]'); const r = f.getBoundingClientRect()
    return { left: r.left, top: r.top, zoom: ${STORE}.activeDocument.zoom }`)
const at = (f, x, y) => ({ x: f.left + x * f.zoom, y: f.top + y * f.zoom })
const tool = (session, name) => click(session, `.toolbar-button[data-tool="${name}"]`)

const pixels = screenPixels

programSuite(
  'marking up a document',
  (suite) => {
    const session = () => suite.app.session
    let rectangle = null
    let moved = null

    suite.check('a highlight dragged across two lines is two segments and one undo step', async () => {
      await acceptAgreement(session())
      await until(() => visible(session(), '.pdf-page-wrapper[data-page="1"] .text-layer-item'), 'the text of page 1', 20000)
      await run(session(), `const app = ${STORE}; app.setZoom(app.activeDocument.id, 1)`)
      await until(async () => (await frameOf(session(), 1)).zoom === 1 && visible(session(), '.pdf-page-wrapper[data-page="1"] .text-layer-item'), 'zoom 100%')
      await sleep(300)
      const spans = await run(session(), `return [...document.querySelectorAll('.pdf-page-wrapper[data-page="1"] .text-layer-item')]
        .map((e) => { const r = e.getBoundingClientRect(); return { text: e.textContent, left: r.left, right: r.right, y: r.top + r.height / 2 } })`)
      const first = spans.find((s) => s.text.includes('quick'))
      const second = spans.find((s) => s.text.includes('lazy'))
      assert.ok(first && second, JSON.stringify(spans))
      await tool(session(), 'highlight')
      await drag(session(), { x: first.left + 3, y: first.y }, { x: (second.left + second.right) / 2, y: second.y }, 10)
      const made = await until(async () => ((await marks(session(), 1)).length === 2 ? marks(session(), 1) : null), 'two highlight segments')
      assert.ok(made.every((m) => m.type === 'highlight' && m.groupId && m.groupId === made[0].groupId), JSON.stringify(made))
      assert.ok(made[0].y < made[1].y)
      assert.equal(await undoDepth(session()), 1)
      assert.equal(await run(session(), "return document.querySelectorAll('.pdf-page-wrapper[data-page=\"1\"] .annotation-highlight').length"), 2)
      await undo(session())
      await until(async () => (await marks(session(), 1)).length === 0, 'the highlight undone')
      await redo(session())
      await until(async () => (await marks(session(), 1)).length === 2, 'the highlight redone')
    })

    suite.check('a rectangle and an arrow are drawn, undone and redone', async () => {
      const f = await frameOf(session(), 1)
      await tool(session(), 'rectangle')
      await click(session(), '.toolbar .tool-color')
      await click(session(), '.color-dropdown .colour-choice[data-colour="#2196F3"]')
      await drag(session(), at(f, 100, 300), at(f, 260, 380))
      await tool(session(), 'arrow')
      await drag(session(), at(f, 400, 500), at(f, 320, 440))
      const list = await until(async () => ((await marks(session(), 1)).length === 4 ? marks(session(), 1) : null), 'the rectangle and the arrow')
      rectangle = list.find((m) => m.type === 'rectangle')
      const arrow = list.find((m) => m.type === 'arrow')
      assert.ok(Math.abs(rectangle.x - 100) < 1.5 && Math.abs(rectangle.width - 160) < 1.5 && Math.abs(rectangle.height - 80) < 1.5, JSON.stringify(rectangle))
      assert.equal(rectangle.color, '#2196F3')
      assert.ok(arrow.width < -70 && arrow.height < -50, JSON.stringify(arrow))
      assert.ok(await visible(session(), '.annotation-arrow svg line'))
      await undo(session())
      await until(async () => !(await marks(session(), 1)).some((m) => m.type === 'arrow'), 'the arrow undone')
      await undo(session())
      await until(async () => !(await marks(session(), 1)).some((m) => m.type === 'rectangle'), 'the rectangle undone')
      await redo(session())
      await redo(session())
      await until(async () => (await marks(session(), 1)).length === 4, 'both redone')
    })

    suite.check('the eraser cuts a freehand stroke in two; undo joins it again', async () => {
      const f = await frameOf(session(), 1)
      await tool(session(), 'freehand')
      await drag(session(), at(f, 100, 600), at(f, 400, 600), 30)
      const stroke = await until(async () => (await marks(session(), 1)).find((m) => m.type === 'freehand'), 'the stroke')
      assert.ok(stroke.points.length >= 20, `points: ${stroke.points.length}`)
      await tool(session(), 'eraser')
      await press(session(), at(f, 250, 600))
      const parts = await until(async () => {
        const list = (await marks(session(), 1)).filter((m) => m.type === 'freehand')
        return list.length === 2 ? list : null
      }, 'two strokes')
      assert.ok(parts[0].x + parts[0].width < 245 && parts[1].x > 255, JSON.stringify(parts.map((p) => [p.x, p.width])))
      // The cut is an update and an addition: two undo steps.
      await undo(session())
      await undo(session())
      await until(async () => (await marks(session(), 1)).filter((m) => m.type === 'freehand').map((m) => m.points.length).join() === String(stroke.points.length), 'the whole stroke back')
      await redo(session())
      await redo(session())
      await until(async () => (await marks(session(), 1)).filter((m) => m.type === 'freehand').length === 2, 'the cut again')
    })

    suite.check('a text box is placed, typed into and kept', async () => {
      const f = await frameOf(session(), 1)
      await tool(session(), 'text')
      await press(session(), at(f, 320, 150))
      await until(() => run(session(), "return document.activeElement?.classList.contains('text-annotation-editor')"), 'the editor to have the focus')
      await session().pressKeys([...'Hello marks'])
      // A click on the bare page ends the editing.
      await press(session(), at(f, 500, 720))
      const box = await until(async () => (await marks(session(), 1)).find((m) => m.type === 'text' && m.content === 'Hello marks'), 'the typed text stored')
      assert.ok(Math.abs(box.width - 200) < 1e-6, JSON.stringify(box))
      assert.match(await run(session(), `return document.querySelector('[data-annotation-id="${box.id}"]').textContent`), /Hello marks/)
      // The new box and its typing are one step: undone, nothing of it is left.
      await undo(session())
      await until(async () => !(await marks(session(), 1)).some((m) => m.type === 'text'), 'the box undone')
      await redo(session())
      await until(async () => (await marks(session(), 1)).find((m) => m.type === 'text')?.content === 'Hello marks', 'the typing redone')
    })

    suite.check('selected page text is replaced by a cover and an editable box in its colours', async () => {
      const span = await run(session(), `const e = [...document.querySelectorAll('.pdf-page-wrapper[data-page="1"] .text-layer-item')].find((x) => x.textContent.includes('lazy'))
        const r = e.getBoundingClientRect(); return { right: r.right, y: r.top + r.height / 2 }`)
      // The edit tool replaces what is selected when the press is let go.
      await tool(session(), 'edit-text')
      await drag(session(), { x: span.right - 45, y: span.y }, { x: span.right + 2, y: span.y }, 4)
      const [cover, box] = await until(async () => {
        const list = await marks(session(), 1)
        const c = list.find((m) => m.type === 'rectangle' && m.locked)
        // What the selection held, as the web view's selection gave it.
        const b = list.find((m) => m.type === 'text' && m.content.length >= 3 && 'the lazy dog by the river bank'.includes(m.content))
        return c && b ? [c, b] : null
      }, 'the cover and the text box')
      assert.equal(cover.color, '#FFFFFF')
      assert.equal(cover.fillStyle, 'solid')
      const dark = box.color.slice(1).match(/../g).map((h) => parseInt(h, 16))
      assert.ok(dark.every((c) => c < 0x50), `the text colour found: ${box.color}`)
      assert.equal(box.fontSize, 18)
      assert.equal(box.fontFamily, 'Helvetica')
      assert.ok(Math.abs(box.x - cover.x) < 1e-6 && Math.abs(box.width - cover.width) < 1e-6)
      assert.ok(await visible(session(), `[data-annotation-id="${cover.id}"].white-overlay`))
      assert.equal(await run(session(), `return ${STORE}.currentTool`), 'select')
      assert.equal(await run(session(), 'return window.getSelection().toString()'), '')
    })

    suite.check('on a page turned 90 degrees a mark moves and resizes with the pointer, undone and redone', async () => {
      await run(session(), "const c = document.querySelector('.pdf-viewer-container'); const f = document.querySelector('.pdf-page-wrapper[data-page=\"2\"]'); c.scrollTop = f.offsetTop - c.offsetTop")
      await until(() => run(session(), `return ${STORE}.activeDocument.currentPage === 2`), 'page 2 current')
      await click(session(), '.rotate-page')
      await until(() => run(session(), `return ${STORE}.activeDocument.pages[1].rotation === 90`), 'page 2 turned')
      await sleep(500)
      let f = await frameOf(session(), 2)
      await tool(session(), 'rectangle')
      await drag(session(), at(f, 100, 100), at(f, 180, 140))
      const drawn = await until(async () => (await marks(session(), 2))[0], 'the rectangle on the turned page')
      // Drawn 80 wide and 40 high on screen: stored 40 wide and 80 high.
      assert.ok(Math.abs(drawn.width - 40) < 1.5 && Math.abs(drawn.height - 80) < 1.5, JSON.stringify(drawn))
      await tool(session(), 'select')
      f = await frameOf(session(), 2)
      const depth = await undoDepth(session())
      await drag(session(), at(f, 140, 120), at(f, 180, 140))
      moved = await until(async () => {
        const m = (await marks(session(), 2))[0]
        return Math.abs(m.x - drawn.x - 20) < 1.5 && Math.abs(m.y - drawn.y + 40) < 1.5 ? m : null
      }, 'the move in the stored frame: (dy, -dx)')
      assert.equal(await undoDepth(session()), depth + 1)
      await press(session(), at(f, 160, 140))
      await until(() => visible(session(), '.pdf-page-wrapper[data-page="2"] .resize-handle-se'), 'the handles')
      const handle = await run(session(), `const r = document.querySelector('.pdf-page-wrapper[data-page="2"] .resize-handle-se').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }`)
      await drag(session(), handle, { x: handle.x + 20, y: handle.y + 10 })
      const resized = await until(async () => {
        const m = (await marks(session(), 2))[0]
        return Math.abs(m.width - moved.width - 10) < 1.5 && Math.abs(m.height - moved.height - 20) < 1.5 ? m : null
      }, 'the resize: the screen box 20 wider and 10 higher')
      // Its top-left corner on screen stayed put: on a 90-degree page that is the stored box's bottom-left.
      assert.ok(Math.abs(resized.x - moved.x) < 1.5 && Math.abs(resized.y + resized.height - moved.y - moved.height) < 1.5, JSON.stringify({ moved, resized }))
      await undo(session())
      await until(async () => Math.abs((await marks(session(), 2))[0].width - moved.width) < 1e-6, 'the resize undone')
      await undo(session())
      await until(async () => Math.abs((await marks(session(), 2))[0].x - drawn.x) < 1e-6, 'the move undone')
      await redo(session())
      await redo(session())
      await until(async () => Math.abs((await marks(session(), 2))[0].width - resized.width) < 1e-6 && (await marks(session(), 2))[0].x === resized.x, 'both redone')
      moved = (await marks(session(), 2))[0]
    })

    suite.check('a screenshot shows the marks drawn on the page', async () => {
      await run(session(), "document.querySelector('.pdf-viewer-container').scrollTop = 0")
      await sleep(400)
      const f = await frameOf(session(), 1)
      const png = await session().screenshot()
      fs.writeFileSync(path.join(process.env.BREVANE_SHOT_DIR ?? folder, 'annotate.png'), png)
      const [inside, outside] = await pixels(session(), png, [at(f, rectangle.x + rectangle.width / 2, rectangle.y + rectangle.height / 2), at(f, 560, 300)])
      // The fill is #2196F3 at 70% over white.
      assert.ok(inside[2] > 200 && inside[0] < 130, `inside the rectangle: ${inside}`)
      assert.ok(outside.every((c) => c > 240), `bare page: ${outside}`)
    })

    suite.check('saved and opened again, every mark is back where it was', async () => {
      const before1 = await marks(session(), 1)
      await session().pressKeys(['s'], [CTRL])
      await until(() => run(session(), `return ${STORE}.activeDocument.isModified === false`), 'the document saved', 20000)
      execFileSync('qpdf', ['--check', file], { stdio: 'pipe' })
      await suite.app.restart()
      await until(() => run(session(), `return ${STORE}.activeDocument?.pages?.length === 2`), 'the document after the restart', 20000)
      const shape = (list) => list.map((m) => [m.id, m.type, Math.round(m.x), Math.round(m.y), Math.round(m.width), Math.round(m.height), m.content ?? '']).sort()
      const after1 = await marks(session(), 1)
      assert.deepEqual(shape(after1).map((r) => r.slice(0, 6)), shape(before1).map((r) => r.slice(0, 6)))
      assert.equal(after1.find((m) => m.type === 'text').content, 'Hello marks')
      assert.equal(after1.filter((m) => m.type === 'highlight').length, 2)
      const after2 = await marks(session(), 2)
      assert.deepEqual(shape(after2).map((r) => r.slice(0, 6)), shape([moved]).map((r) => r.slice(0, 6)))
    })

    suite.check('crop mode trims the current page, keeps its marks and is one undo step', async () => {
      const marksBefore = (await marks(session(), 1)).length
      await run(session(), `${STORE}.setCurrentPage(${STORE}.activeDocument.id, 1)`)
      await run(session(), "document.querySelector('#root')._vnode.component.exposed.command('crop')")
      await until(() => visible(session(), '.crop-overlay'), 'the crop overlay')
      // Page 1 may still be scrolling into view: click once the bar stands still inside the view.
      const bar = () => run(session(), `const b = document.querySelector('.crop-bar .crop-this')?.getBoundingClientRect(); const v = document.querySelector('.pdf-viewer-container').getBoundingClientRect()
        return b && b.top >= v.top && b.bottom <= v.bottom ? Math.round(b.top) : null`)
      await steady(bar, 'the crop bar in view')
      const depth = await undoDepth(session())
      await click(session(), '.crop-bar .crop-this')
      await until(async () => (await undoDepth(session())) === depth + 1, 'the crop as one undo step', 20000)
      assert.equal(await visible(session(), '.crop-overlay'), false)
      assert.equal((await marks(session(), 1)).length, marksBefore)

      await session().pressKeys(['s'], [CTRL])
      await until(() => run(session(), `return ${STORE}.activeDocument.isModified === false`), 'the cropped document saved', 20000)
      // The inset crop: about 5% of a letter page on each side, in the saved file.
      const box = execFileSync('pdfinfo', ['-box', '-f', '1', '-l', '1', file], { encoding: 'utf8' }).match(/CropBox:\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)/)
      assert.ok(box, 'a crop box on page 1')
      const [x0, y0, x1, y1] = box.slice(1).map(Number)
      assert.ok(Math.abs(x0 - 30.6) < 1 && Math.abs(y0 - 39.6) < 1 && Math.abs(x1 - 581.4) < 1 && Math.abs(y1 - 752.4) < 1, box[0])
    })
  },
  { args: [file], env: { WEBKIT_DISABLE_COMPOSITING_MODE: '0', WEBKIT_DISABLE_DMABUF_RENDERER: '0' } },
)
