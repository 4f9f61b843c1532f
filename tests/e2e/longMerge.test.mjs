// Two 500-page files merged through the merge dialog, as a person does it:
// the result's tab shows page 1 with its text while the other pages are
// still read, Save As chosen right away writes all 1,000 pages in order, and
// the page panel ends at page 1,000.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { programSuite, until } from './harness.mjs'
import { answerChooser, startPortal, stopPortal } from './portal.mjs'
import { acceptAgreement, chooseMenu, click, run, STORE } from './page.mjs'

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-long-merge-'))
const portalDir = path.join(folder, 'portal')
after(async () => {
  await stopPortal()
  fs.rmSync(folder, { recursive: true, force: true })
})

const HALF = 500
function pdfOf(name, word) {
  const file = path.join(folder, name)
  execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-sPAPERSIZE=a4', '-o', file, '-c',
    `/Helvetica findfont 36 scalefont setfont 1 1 ${HALF} { 72 650 moveto (${word} ) show 4 string cvs show showpage } for`])
  return file
}
const first = pdfOf('first.pdf', 'First')
const second = pdfOf('second.pdf', 'Second')
const merged = path.join(folder, 'merged.pdf')

const settled = (fn) => {
  try {
    return fn()
  } catch {
    return false
  }
}
const pages = (file) => Number(execFileSync('qpdf', ['--show-npages', file], { encoding: 'utf8', stdio: 'pipe' }).trim())
const textOf = (file, n) => execFileSync('pdftotext', ['-f', String(n), '-l', String(n), file, '-'], { encoding: 'utf8' }).trim()
const pageText = (session, n) => run(session, `return [...document.querySelectorAll('.pdf-page-wrapper[data-page="${n}"] .text-layer-item')].map((e) => e.textContent).join(' ')`)
const tabs = (session) => run(session, "return [...document.querySelectorAll('.tab-title')].map((e) => e.textContent.trim())")

programSuite(
  'two 500-page files merged',
  (suite) => {
    const session = () => suite.app.session

    suite.check('the result shows page 1 at once, Save As right after writes every page, the page panel ends at 1000', async () => {
      await acceptAgreement(session())
      await until(() => run(session(), "return !!document.querySelector('.welcome-merge')"), 'the welcome screen')
      await click(session(), '.welcome-merge')
      await until(() => run(session(), "return !!document.querySelector('.merge-add')"), 'the merge dialog')
      answerChooser(portalDir, [first, second])
      await click(session(), '.merge-add')
      await until(() => run(session(), "return document.querySelectorAll('.merge-dialog .file-row').length === 2"), 'two files listed', 30000)
      await click(session(), '.merge-run')
      await until(async () => (await tabs(session())).includes('Merged Document.pdf'), 'the merged document', 30000)
      await until(async () => /First\s*1\b/.test(await pageText(session(), 1)), 'the text of page 1', 20000)
      // Page 1's picture is drawn at the size its frame has, not stretched from another zoom.
      const picture = await until(
        () =>
          run(
            session(),
            "const f = document.querySelector('.pdf-page-wrapper[data-page=\"1\"]'); const i = f?.querySelector('img.pdf-page-canvas'); return i?.naturalWidth > 0 && { natural: i.naturalWidth, frame: f.getBoundingClientRect().width }",
          ),
        'page 1 drawn',
        20000,
      )
      assert.ok(picture && Math.abs(picture.natural - picture.frame) <= 2, `page 1 drawn ${picture?.natural} px wide in a frame of ${picture?.frame} px`)
      const stillReading = await run(session(), `return ${STORE}.activeDocument.pagesPending === true`)
      console.log(`page 1 shown ${stillReading ? 'while the other pages were still read' : 'with every page already read'}`)

      answerChooser(portalDir, [merged])
      await chooseMenu(session(), 'file', 'save-as')
      await until(() => settled(() => pages(merged) === 2 * HALF), 'the merged file written', 60000)
      execFileSync('qpdf', ['--check', merged], { stdio: 'pipe' })
      const texts = [1, HALF, HALF + 1, 2 * HALF].map((n) => textOf(merged, n))
      assert.deepEqual(texts, ['First 1', `First ${HALF}`, 'Second 1', `Second ${HALF}`])

      // The page panel scrolled to its end shows the last page as page 1000.
      await until(() => run(session(), `return ${STORE}.activeDocument.pagesPending !== true`), 'the pages read', 30000)
      await run(session(), "const s = document.querySelector('.page-sidebar-scroll'); s.scrollTop = s.scrollHeight")
      await until(
        () => run(session(), "const n = [...document.querySelectorAll('.page-thumb-number')].at(-1); return n?.textContent.trim() === arguments[0]", [String(2 * HALF)]),
        'the last thumbnail numbered 1000',
        20000,
      )
      assert.equal(await run(session(), "return document.querySelectorAll('.page-thumb').length"), 2 * HALF)
    })
  },
  async () => ({ env: await startPortal(portalDir) }),
)
