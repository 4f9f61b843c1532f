// The window manager's close button: the page decides, since it may hold unsaved work.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { BIN, programSuite, until } from './harness.mjs'
import { run, visible } from './page.mjs'

const KEY = { Control: '\uE009' }
const CLOSE = process.env.BREVANE_X11_CLOSE || path.resolve(path.dirname(BIN), '../tests/support/x11_close')

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-window-'))
after(() => fs.rmSync(folder, { recursive: true, force: true }))
const given = path.join(folder, 'given.pdf')
execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-o', given, '-c', 'showpage'])

const pressClose = (display) => execFileSync(CLOSE, ['brevane'], { env: { ...process.env, DISPLAY: display.name } })
const gone = async (session) => {
  try {
    await session.title()
    return false
  } catch {
    return true
  }
}

programSuite('the close button with nothing to save', (suite) => {
  suite.check('closes the window from the first-run agreement', async () => {
    const session = suite.app.session
    await until(() => visible(session, '.agreement-accept'), 'the agreement')
    pressClose(suite.app.display)
    await until(() => gone(session), 'the window to close')
  })
})

programSuite(
  'the close button with a modified document',
  (suite) => {
    suite.check('asks first and keeps the window when the question is cancelled', async () => {
      const session = suite.app.session
      await until(() => visible(session, '.agreement-accept'), 'the agreement')
      await run(session, "const b = document.querySelector('.agreement-text'); b.scrollTop = b.scrollHeight; b.dispatchEvent(new Event('scroll'))")
      await until(() => run(session, "return !document.querySelector('.agreement-accept').disabled"), 'the accept button')
      await session.elementClick(await session.findElement('.agreement-accept'))
      await until(async () => (await session.title()).includes('given.pdf'), 'the tab of given.pdf')
      await session.pressKeys(['r'], [KEY.Control])
      await until(async () => (await session.title()).startsWith('•'), 'the modified title')

      pressClose(suite.app.display)
      await until(() => visible(session, '.save-confirm'), 'the save question')
      await session.elementClick(await session.findElement('.save-confirm-cancel'))
      await until(async () => !(await visible(session, '.save-confirm')), 'the question to close')
      assert.equal(await gone(session), false, 'the window stays')
    })
  },
  { args: [given] },
)
