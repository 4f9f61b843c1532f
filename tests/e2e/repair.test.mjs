// Tools › Repair Document in the real program: the question, qpdf's rebuild of
// the open document as one undo step, and the page count it reports.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { programSuite, until } from './harness.mjs'
import { acceptAgreement, click, run, STORE, visible, chooseMenu } from './page.mjs'

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-repair-'))
after(() => fs.rmSync(folder, { recursive: true, force: true }))
const doc = path.join(folder, 'ledger.pdf')
execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-o', doc, '-c', '/Helvetica findfont 24 scalefont setfont 1 1 3 { 72 650 moveto (Ledger page ) show 1 string cvs show showpage } for'])

const said = (session) => run(session, "return document.querySelector('.message-text')?.textContent.trim() ?? null")

programSuite(
  'repairing the open document',
  (suite) => {
    const session = () => suite.app.session

    suite.check('a cancelled question changes nothing', async () => {
      await acceptAgreement(session())
      await until(() => run(session(), `return ${STORE}.activeDocument?.pageCount === 3`), 'the document')
      await chooseMenu(session(), 'tools', 'repair-document')
      await until(() => said(session()), 'the question').then((text) => assert.equal(text, "Rebuild the document's structure? Undo can take it back."))
      await click(session(), '.message-cancel')
      await until(async () => !(await visible(session(), '.message-dialog')), 'the question to close')
      assert.equal(await visible(session(), '.tab-modified'), false)
    })

    suite.check('repairing rebuilds the document, says how many pages it kept, and is one undo step', async () => {
      await chooseMenu(session(), 'tools', 'repair-document')
      await until(() => said(session()), 'the question')
      await click(session(), '.message-ok')
      await until(async () => (await said(session())) === 'The document was repaired; it has 3 pages.', 'the result', 30000)
      await click(session(), '.message-ok')
      await until(() => visible(session(), '.tab-modified'), 'the document marked changed')
      await until(() => visible(session(), '.pdf-page-wrapper[data-page="3"]'), 'the pages shown again')
      // One undo step: taking it back leaves it to redo.
      await chooseMenu(session(), 'edit', 'undo')
      await click(session(), '.menu-bar [data-menu="edit"]')
      await until(() => visible(session(), '[data-menu-list="edit"] [data-command="redo"]:not([disabled])'), 'the repair to redo')
      await session().pressKeys(['\uE00C'])
    })
  },
  { args: [doc] },
)
