// A note placed with the Comment tool as a person does it: the tool from the
// toolbar, a click on the page, the words typed straight away (letters that
// are also tool keys among them) and Ctrl+Enter. The note holds the words on
// screen and in the saved file, and the typing chose no tool.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { programSuite, until } from './harness.mjs'
import { acceptAgreement, click, press, run, STORE, visible } from './page.mjs'

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-notes-'))
after(() => fs.rmSync(folder, { recursive: true, force: true }))

const file = path.join(folder, 'notes.pdf')
execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-sPAPERSIZE=letter', '-o', file, '-c',
  '/Helvetica findfont 18 scalefont setfont 72 700 moveto (A page to write notes on) show showpage'])

const CTRL = '\uE009'
const ENTER = '\uE007'
const WORDS = 'hand me the pen'
const marks = (session) => run(session, `return JSON.parse(JSON.stringify(${STORE}.activeDocument.pages[0].annotations || []))`)

programSuite(
  'a note typed into the comment dialog',
  (suite) => {
    const session = () => suite.app.session

    suite.check('Comment tool, a click on the page, typing and Ctrl+Enter: the note holds the words and no tool was chosen', async () => {
      await acceptAgreement(session())
      await until(() => visible(session(), '.pdf-page-wrapper[data-page="1"] .pdf-page-canvas'), 'the page', 20000)
      await click(session(), '.toolbar-button[data-tool="comment"]')
      await until(() => run(session(), `return ${STORE}.currentTool === 'comment'`), 'the comment tool')
      // Blank paper, well below the line of text.
      const spot = await run(session(), `const r = document.querySelector('.pdf-page-wrapper[data-page="1"]').getBoundingClientRect()
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 }`)
      await press(session(), spot)
      await until(() => visible(session(), '.comment-editor textarea'), 'the note dialog')
      const dialog = await run(session(), "return document.querySelector('.comment-editor').innerText")
      assert.ok(!dialog.includes('Click on the page to place a note'), dialog)
      // Typed at once, as a person does: the dialog has the focus already.
      await session().pressKeys([...WORDS])
      await until(async () => (await run(session(), "return document.querySelector('.comment-editor textarea')?.value")) === WORDS, 'the words in the dialog')
      assert.equal(await run(session(), `return ${STORE}.currentTool`), 'select')
      await session().pressKeys([ENTER], [CTRL])
      await until(async () => !(await visible(session(), '.comment-editor')), 'the dialog closed')
      const notes = (await marks(session())).filter((m) => m.type === 'comment')
      assert.equal(notes.length, 1, JSON.stringify(notes))
      assert.equal(notes[0].comment, WORDS)
      assert.equal(await run(session(), `return ${STORE}.currentTool`), 'select')
      // On screen: the note icon, titled with its words.
      assert.equal(await run(session(), "return document.querySelectorAll('.pdf-page-wrapper[data-page=\"1\"] .comment-note').length"), 1)
      const title = await run(session(), "const n = document.querySelector('.pdf-page-wrapper[data-page=\"1\"] .comment-note'); return n.closest('[title]')?.title ?? n.querySelector('title')?.textContent ?? ''")
      assert.equal(title, WORDS)

      await session().pressKeys(['s'], [CTRL])
      await until(() => run(session(), `return ${STORE}.activeDocument.isModified === false`), 'the document saved', 20000)
      execFileSync('qpdf', ['--check', file], { stdio: 'pipe' })
      const objects = JSON.parse(execFileSync('qpdf', ['--json', '--json-key=qpdf', file], { encoding: 'utf8' })).qpdf[1]
      const annots = Object.values(objects).map((o) => o.value).filter((v) => v && v['/Type'] === '/Annot' && v['/Subtype'] === '/Text')
      assert.equal(annots.length, 1, JSON.stringify(annots))
      assert.equal(String(annots[0]['/Contents']).replace(/^u:/, ''), WORDS)
    })

    suite.check('Escape closes an open note dialog and leaves no note', async () => {
      const before = (await marks(session())).length
      await click(session(), '.toolbar-button[data-tool="comment"]')
      const spot = await run(session(), `const r = document.querySelector('.pdf-page-wrapper[data-page="1"]').getBoundingClientRect()
        return { x: r.left + r.width / 3, y: r.top + r.height * 0.7 }`)
      await press(session(), spot)
      await until(() => visible(session(), '.comment-editor textarea'), 'the note dialog')
      await session().pressKeys(['e', 'h'])
      await session().pressKeys(['\uE00C'])
      await until(async () => !(await visible(session(), '.comment-editor')), 'the dialog closed')
      assert.equal((await marks(session())).length, before)
      assert.equal(await run(session(), `return ${STORE}.currentTool`), 'select')
    })
  },
  { args: [file] },
)
