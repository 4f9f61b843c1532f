// Text being typed into a box reaches the file as a person would expect: Ctrl+S
// pressed while typing saves the words; Ctrl+W, Ctrl+Q and the window's close
// button while typing ask about saving; and a new box undone once leaves nothing behind, on screen or in the file.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { BIN, programSuite, until } from './harness.mjs'
import { acceptAgreement, click, press, run, STORE, visible } from './page.mjs'

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-typing-'))
after(() => fs.rmSync(folder, { recursive: true, force: true }))

const file = path.join(folder, 'typing.pdf')
execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-sPAPERSIZE=letter', '-o', file, '-c',
  '/Helvetica findfont 18 scalefont setfont 72 700 moveto (A page to type on) show showpage'])

const CTRL = '\uE009'
const END = '\uE010'
const CLOSE = process.env.BREVANE_X11_CLOSE || path.resolve(path.dirname(BIN), '../tests/support/x11_close')
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

// The words of every FreeText annotation of the saved file, as qpdf reads it.
function savedFreeTexts() {
  const json = JSON.parse(execFileSync('qpdf', ['--json=2', '--json-key=qpdf', file], { encoding: 'utf8', maxBuffer: 1 << 28 }))
  const words = []
  for (const entry of Object.values(json.qpdf[1])) {
    const value = entry?.value
    if (value?.['/Subtype'] === '/FreeText') words.push(String(value['/Contents'] ?? '').replace(/^[ub]:/, ''))
  }
  return words.sort()
}

const textMarks = (session) =>
  run(session, `return (${STORE}.activeDocument?.pages[0].annotations || []).filter((m) => m.type === 'text').map((m) => m.content)`)
const frame = (session) =>
  run(session, `const r = document.querySelector('.pdf-page-wrapper[data-page="1"]').getBoundingClientRect(); return { left: r.left, top: r.top, zoom: ${STORE}.activeDocument.zoom }`)
const at = (f, x, y) => ({ x: f.left + x * f.zoom, y: f.top + y * f.zoom })
const editorFocused = (session) => run(session, "return document.activeElement?.classList.contains('text-annotation-editor')")

programSuite(
  'typing into text boxes',
  (suite) => {
    const session = () => suite.app.session

    // A new box and a press of the text tool on the page, the editor taking the keys.
    async function newBox(x, y) {
      const f = await frame(session())
      await click(session(), '.toolbar-button[data-tool="text"]')
      await press(session(), at(f, x, y))
      await until(() => editorFocused(session()), 'the editor to have the focus')
    }

    suite.check('Ctrl+S pressed while typing into a new box saves the words, and only then the title says saved', async () => {
      await acceptAgreement(session())
      await until(() => visible(session(), '.pdf-page-wrapper[data-page="1"]'), 'page 1', 20000)
      await run(session(), `const app = ${STORE}; app.setZoom(app.activeDocument.id, 1)`)
      await sleep(400)
      await newBox(100, 200)
      await session().pressKeys([...'Saved at once'])
      await session().pressKeys(['s'], [CTRL])
      await until(() => run(session(), `return ${STORE}.activeDocument.isModified === false`), 'the document saved', 20000)
      assert.equal(await session().title(), 'typing.pdf — Brevane')
      assert.deepEqual(savedFreeTexts(), ['Saved at once'])
      assert.deepEqual(await textMarks(session()), ['Saved at once'])
    })

    // Each way of closing, while typing into the box of a document saved just before.
    const closers = [
      ['Ctrl+W', ' one', () => session().pressKeys(['w'], [CTRL])],
      ['Ctrl+Q', ' two', () => session().pressKeys(['q'], [CTRL])],
      ["the window's close button", ' three', () => execFileSync(CLOSE, ['brevane'], { env: { ...process.env, DISPLAY: suite.app.display.name } })],
    ]
    let words = 'Saved at once'
    for (const [way, typed, close] of closers) {
      suite.check(`${way} while typing into a box of an unmodified document asks about saving`, async () => {
        assert.equal(await run(session(), `return ${STORE}.activeDocument.isModified`), false)
        // The text tool pressed on the box edits it; End takes the caret past its words.
        const f = await frame(session())
        await click(session(), '.toolbar-button[data-tool="text"]')
        await press(session(), at(f, 110, 205))
        await until(() => editorFocused(session()), 'the box edited')
        await session().pressKeys([END, ...typed])
        await close()
        await until(() => visible(session(), '.save-confirm'), 'the save question')
        await click(session(), '.save-confirm-cancel')
        await until(async () => !(await visible(session(), '.save-confirm')), 'the question answered with Cancel')
        words += typed
        assert.deepEqual(await textMarks(session()), [words])
        assert.match(await session().title(), /^• typing\.pdf/)
        await session().pressKeys(['s'], [CTRL])
        await until(() => run(session(), `return ${STORE}.activeDocument.isModified === false`), 'the document saved', 20000)
        assert.deepEqual(savedFreeTexts(), [words])
      })
    }

    suite.check('a new text box undone once leaves no annotation, on screen or in the saved file', async () => {
      await newBox(100, 400)
      await session().pressKeys([...'Undo me'])
      // A press on the bare page leaves the box.
      await press(session(), at(await frame(session()), 500, 720))
      await until(async () => (await textMarks(session())).includes('Undo me'), 'the typed box stored')
      await session().pressKeys(['z'], [CTRL])
      await until(async () => !(await textMarks(session())).includes('Undo me'), 'the box undone')
      assert.deepEqual(await textMarks(session()), [words])
      assert.equal(await run(session(), "return [...document.querySelectorAll('.annotation-text')].filter((e) => e.textContent.includes('Undo me')).length"), 0)
      assert.equal(await run(session(), "return document.querySelectorAll('.annotation-text').length"), 1)
      await session().pressKeys(['s'], [CTRL])
      await until(() => run(session(), `return ${STORE}.activeDocument.isModified === false`), 'the document saved', 20000)
      assert.deepEqual(savedFreeTexts(), [words])
    })
  },
  { args: [file] },
)
