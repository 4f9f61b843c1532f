// What a person sees of the window: the first-run agreement, the welcome
// screen, menus, settings kept across starts, the theme, tabs from the
// command line and from drops, and the question before closing.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { REPO, programSuite, until } from './harness.mjs'
import { acceptAgreement, run, visible } from './page.mjs'

const KEY = { F10: '\uE03A', Escape: '\uE00C', ArrowRight: '\uE014', ArrowDown: '\uE015', Control: '\uE009' }
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

// PDFs made here with Ghostscript: one page each.
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-front-'))
after(() => fs.rmSync(folder, { recursive: true, force: true }))
function makePdf(name, pages = 1) {
  const file = path.join(folder, name)
  const showpages = Array.from({ length: pages }, () => 'showpage').join(' ')
  execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-o', file, '-c', showpages])
  return file
}
const given = makePdf('given.pdf', 2)
const dropped = makePdf('dropped.pdf')

const text = (session, css) => run(session, 'const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null', [css])
const tabs = (session) => run(session, "return [...document.querySelectorAll('.tab-title')].map((e) => e.textContent.trim())")

programSuite(
  'the window on a first start',
  (suite) => {
    const { check } = suite
    const session = () => suite.app.session

    check('shows the agreement and opens nothing until it is accepted', async () => {
      await until(() => visible(session(), '.agreement-accept'), 'the agreement')
      assert.equal(await text(session(), '.gtk-dialog-title'), 'Welcome to Brevane')
      // The accept button waits for the text to be read.
      const enabled = await run(session(), "return !document.querySelector('.agreement-accept').disabled")
      const scrolls = await run(session(), "const b = document.querySelector('.agreement-text'); return b.scrollHeight > b.clientHeight + 50")
      assert.equal(enabled, !scrolls)
      await sleep(1500)
      assert.deepEqual(await tabs(session()), [], 'the file from the command line waits for the agreement')
      assert.ok(await visible(session(), '.welcome-screen'))
    })

    check('after accepting, the file from the command line becomes a tab', async () => {
      await acceptAgreement(session())
      await until(async () => (await tabs(session())).includes('given.pdf') && true, 'the tab of given.pdf')
      assert.equal(await session().title(), 'given.pdf — Brevane')
      assert.equal(await run(session(), "return document.querySelector('.page-input').value"), '1')
      assert.match(await text(session(), '.page-of'), /of 2/)
    })

    check('menus open and move with the keyboard', async () => {
      await session().pressKeys([KEY.F10])
      await until(() => visible(session(), '.menu.open [data-menu-list="file"]'), 'the File menu')
      const focused = await run(session(), 'return document.activeElement.textContent.trim()')
      assert.match(focused, /^New Blank Document…|^Open\.\.\./)
      await session().pressKeys([KEY.ArrowRight])
      await until(() => visible(session(), '[data-menu-list="edit"]'), 'the Edit menu')
      assert.match(await text(session(), '[data-menu-list="edit"]'), /Undo/)
      await session().pressKeys([KEY.Escape])
      await until(async () => !(await visible(session(), '.menu-dropdown')), 'the menus to close')
    })

    check('a PDF dropped on the window becomes a tab', async () => {
      await run(
        session(),
        `const dt = new DataTransfer()
         dt.setData('text/uri-list', 'file://' + encodeURI(arguments[0]))
         window.dispatchEvent(new DragEvent('dragenter', { dataTransfer: dt, bubbles: true }))
         window.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }))`,
        [dropped],
      )
      await until(async () => (await tabs(session())).includes('dropped.pdf') && true, 'the tab of dropped.pdf')
      assert.deepEqual(await tabs(session()), ['given.pdf', 'dropped.pdf'])
      assert.equal(await visible(session(), '.drop-target'), false)
    })

    check('closing with a modified document asks first', async () => {
      // Ctrl+R turns the current page: the document now has unsaved changes.
      await session().pressKeys(['r'], [KEY.Control])
      await until(async () => (await session().title()).startsWith('• dropped.pdf'), 'the modified title')
      await session().pressKeys(['q'], [KEY.Control])
      await until(() => visible(session(), '.save-confirm'), 'the save question')
      assert.equal(await text(session(), '.save-confirm-message'), '"dropped.pdf" has unsaved changes.')
      await session().elementClick(await session().findElement('.save-confirm-cancel'))
      await until(async () => !(await visible(session(), '.save-confirm')), 'the question to close')
      assert.equal(await session().title(), '• dropped.pdf — Brevane', 'the window stays open')
    })

    check('language and interface size are kept across a restart', async () => {
      await run(
        session(),
        `document.querySelector('[data-menu="view"]').click()`,
      )
      await until(() => visible(session(), '[data-menu-list="view"]'), 'the View menu')
      // Show the language submenu as the pointer would, then choose Deutsch.
      await run(session(), `[...document.querySelectorAll('.has-submenu')].find((e) => e.textContent.includes('Language')).dispatchEvent(new Event('mouseenter'))`)
      const deutsch = await until(
        () => run(session(), `return [...document.querySelectorAll('.menu-submenu .menu-entry')].some((e) => e.textContent.includes('Deutsch'))`),
        'the language list',
      )
      assert.ok(deutsch)
      await run(session(), `[...document.querySelectorAll('.menu-submenu .menu-entry')].find((e) => e.textContent.includes('Deutsch')).click()`)
      await until(() => run(session(), "return document.documentElement.lang === 'de'"), 'the language to change')
      await run(session(), `document.querySelector('[data-menu="view"]').click()`)
      // The menu now reads German.
      const german = JSON.parse(fs.readFileSync(path.join(REPO, 'web/src/i18n/de.json'), 'utf8'))
      await run(session(), `[...document.querySelectorAll('.has-submenu')].find((e) => e.textContent.includes(arguments[0])).dispatchEvent(new Event('mouseenter'))`, [german.menu.interfaceSize])
      await run(session(), `[...document.querySelectorAll('.menu-submenu .menu-entry')].find((e) => e.textContent.trim() === '130%').click()`)
      await until(() => run(session(), "return document.documentElement.style.getPropertyValue('--ui-scale') === '1.3'"), 'the interface size')

      // The modified document would hold the window open: the question is answered.
      await run(session(), `document.querySelector('[data-menu="file"]').click()`)
      const restarted = await suite.app.restart()
      await until(() => visible(restarted, '.welcome-screen'), 'the welcome screen after the restart')
      assert.equal(await visible(restarted, '.agreement-accept'), false, 'the agreement is not asked again')
      assert.equal(await run(restarted, 'return document.documentElement.lang'), 'de')
      assert.equal(await run(restarted, "return document.documentElement.style.getPropertyValue('--ui-scale')"), '1.3')
    })
  },
  { args: [given] },
)

programSuite(
  'the window with a dark desktop theme',
  (suite) => {
    const { check } = suite
    const session = () => suite.app.session

    check('follows GTK_THEME=Adwaita:dark and shows the welcome screen', async () => {
      await acceptAgreement(session())
      await until(() => run(session(), "return document.documentElement.getAttribute('data-theme') === 'dark'"), 'the dark theme')
      assert.equal(await run(session(), 'return getComputedStyle(document.body).backgroundColor'), 'rgb(45, 45, 45)')
      assert.equal(await text(session(), '.welcome-title'), 'Brevane')
      assert.equal(await text(session(), '.welcome-tagline'), 'A modern PDF editor for Linux')
      assert.equal(await run(session(), "return document.querySelector('.welcome-icon').naturalWidth > 0"), true)
      assert.equal(await session().title(), 'Brevane')
    })
  },
  { env: { GTK_THEME: 'Adwaita:dark' } },
)
