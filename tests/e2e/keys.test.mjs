// The keyboard and the dialogs in the real program, as a person uses them:
// nothing under an open dialog reacts to keys, Escape closes the top dialog
// only, and every menu entry that works runs from the menu and from its
// shortcut.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { programSuite, until } from './harness.mjs'
import { acceptAgreement, click, pointer, run, STORE, visible, drag, press, pointerAt } from './page.mjs'

const K = { Control: '\uE009', Shift: '\uE008', Escape: '\uE00C', Delete: '\uE017', Backspace: '\uE003', Tab: '\uE004', Space: ' ', F9: '\uE039' }
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-keys-'))
after(() => fs.rmSync(folder, { recursive: true, force: true }))
const file = path.join(folder, 'keys.pdf')
execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-sPAPERSIZE=letter', '-o', file, '-c',
  '/Helvetica findfont 24 scalefont setfont 72 700 moveto (Apples and pears) show showpage ' +
  '/Helvetica findfont 24 scalefont setfont 72 700 moveto (More apples) show showpage'])
const notes = path.join(folder, 'notes.txt')
fs.writeFileSync(notes, 'not a PDF')

const state = (session) =>
  run(session, `const app = ${STORE}; const d = app.activeDocument
    return d ? { id: d.id, isModified: d.isModified, zoom: d.zoom, fitMode: d.fitMode, rotation: d.pages[d.currentPage - 1].rotation,
      marks: d.pages.flatMap((p) => (p.annotations || []).map((a) => a.id)), tool: app.currentTool, sidebar: app.sidebarVisible,
      results: app.searchResults.length, index: app.currentSearchIndex, defaultFit: app.defaultFitMode, tabs: app.tabs.length } : { tabs: app.tabs.length }`)
const fileBytes = () => fs.readFileSync(file)
const pageAt = async (session, x, y) => {
  const r = await run(session, `const r = document.querySelector('.pdf-page-wrapper[data-page="1"]').getBoundingClientRect()
    return { left: r.left, top: r.top, zoom: ${STORE}.activeDocument.zoom }`)
  return { x: r.left + x * r.zoom, y: r.top + y * r.zoom }
}
// Dropping a file on the window, as the web view delivers it.
const drop = (session, target) =>
  run(session, `const dt = new DataTransfer(); dt.setData('text/uri-list', 'file://' + encodeURI(arguments[0]))
    window.dispatchEvent(new DragEvent('dragenter', { dataTransfer: dt, bubbles: true }))
    window.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }))`, [target])
const dialogs = (session) => run(session, "return [...document.querySelectorAll('.gtk-dialog')].map((d) => d.className.replace('gtk-dialog', '').trim())")
const activeClass = (session) => run(session, 'return document.activeElement?.className ?? ""')

programSuite(
  'keys and dialogs',
  (suite) => {
    const session = () => suite.app.session
    let mark = null

    suite.check('with a mark selected and the save question open, Delete, Backspace, Ctrl+S and Ctrl+W change nothing', async () => {
      await acceptAgreement(session())
      await until(() => visible(session(), '.pdf-page-wrapper[data-page="1"] canvas, .pdf-page-wrapper[data-page="1"] img'), 'the first page', 20000)
      await run(session(), `const app = ${STORE}; app.setZoom(app.activeDocument.id, 1)`)
      await sleep(400)
      await click(session(), '.toolbar-button[data-tool="rectangle"]')
      await drag(session(), await pageAt(session(), 100, 300), await pageAt(session(), 260, 380))
      mark = (await until(async () => (await state(session())).marks[0], 'the rectangle'))
      await click(session(), '.toolbar-button[data-tool="select"]')
      await press(session(), await pageAt(session(), 180, 340))
      await until(() => visible(session(), `[data-annotation-id="${mark}"] .resize-handle-se`), 'the mark selected')
      const before = fileBytes()

      await session().pressKeys(['w'], [K.Control])
      await until(() => visible(session(), '.save-confirm'), 'the save question')
      await session().pressKeys([K.Delete])
      await session().pressKeys([K.Backspace])
      await session().pressKeys(['s'], [K.Control])
      await session().pressKeys(['w'], [K.Control])
      await sleep(1500)
      const s = await state(session())
      assert.deepEqual(s.marks, [mark], 'the mark is still there')
      assert.equal(s.isModified, true, 'nothing was saved')
      assert.ok(fileBytes().equals(before), 'the file is untouched')
      assert.deepEqual(await dialogs(session()), ['save-confirm'], 'the question is still the only dialog')

      // Space on a dialog button presses that button and is not the hand tool.
      await session().pressKeys([K.Tab])
      await session().pressKeys([K.Tab])
      assert.match(await activeClass(session()), /save-confirm-cancel/)
      await session().pressKeys([K.Space])
      await until(async () => !(await visible(session(), '.save-confirm')), 'the question answered with Cancel')
      const after = await state(session())
      assert.equal(after.tool, 'select')
      assert.equal(after.tabs, 1, 'the document stays open')

      // Without a dialog the same key deletes the selected mark.
      await session().pressKeys([K.Delete])
      await until(async () => (await state(session())).marks.length === 0, 'the mark deleted')
      await session().pressKeys(['z'], [K.Control])
      await until(async () => (await state(session())).marks.length === 1, 'the mark back')
    })

    suite.check('Escape closes the top dialog only', async () => {
      await session().pressKeys(['w'], [K.Control])
      await until(() => visible(session(), '.save-confirm'), 'the save question')
      // A file dropped meanwhile that is not a PDF is refused in a message above the question.
      await drop(session(), notes)
      await until(() => visible(session(), '.message-dialog'), 'the refusal')
      assert.match(await run(session(), "return document.querySelector('.message-text').textContent"), /notes\.txt/)
      assert.deepEqual(await dialogs(session()), ['save-confirm', 'message-dialog message-info'])
      await session().pressKeys([K.Escape])
      await until(async () => (await dialogs(session())).length === 1, 'the message to close')
      assert.deepEqual(await dialogs(session()), ['save-confirm'])
      await session().pressKeys([K.Escape])
      await until(async () => (await dialogs(session())).length === 0, 'the question to close')
      assert.equal((await state(session())).tabs, 1, 'Escape is Cancel: the document stays open')
    })

    suite.check('H switches between the hand and the pointer, but types in a text field; Ctrl+Shift+B switches the two-page view', async () => {
      const active = (css) => visible(session(), `.toolbar-button${css}.active`)
      await until(async () => (await dialogs(session())).length === 0, 'no dialog')
      await press(session(), await pageAt(session(), 300, 500))
      await session().pressKeys(['h'])
      await until(() => active('[data-tool="hand"]'), 'the hand chosen by H')
      await session().pressKeys(['h'])
      await until(() => active('[data-tool="select"]'), 'the pointer back by H')
      await click(session(), '.search-input')
      await session().pressKeys(['h'])
      await until(async () => (await run(session(), "return document.querySelector('.search-input').value")) === 'h', 'the letter in the search field')
      assert.equal(await active('[data-tool="hand"]'), false, 'H in a text field leaves the tool')
      await session().pressKeys([K.Backspace])
      // From the text field too.
      await session().pressKeys(['B'], [K.Control, K.Shift])
      await until(() => active('.two-page'), 'the two-page view')
      await press(session(), await pageAt(session(), 300, 500))
      await session().pressKeys(['B'], [K.Control, K.Shift])
      await until(async () => !(await active('.two-page')), 'the one-page view again')
    })

    // The entries that work, each from the menu and from its shortcut. prepare
    // sets the scene through the store; effect reads the outcome.
    const setZoom = (z) => run(session(), `const app = ${STORE}; app.setZoom(app.activeDocument.id, arguments[0])`, [z])
    const pastedBoxes = () => run(session(), "return [...document.querySelectorAll('.text-annotation-content')].filter((e) => e.textContent.trim() === 'Pasted words').length")
    const ENTRIES = [
      { id: 'zoom-in', menu: 'view', keys: [['='], [K.Control]], prepare: () => setZoom(1), effect: (s) => s.zoom > 1 },
      { id: 'zoom-out', menu: 'view', keys: [['-'], [K.Control]], prepare: () => setZoom(1), effect: (s) => s.zoom < 1 },
      { id: 'actual-size', menu: 'view', keys: [['1'], [K.Control]], prepare: () => setZoom(2), effect: (s) => s.zoom === 1 },
      { id: 'fit-page', menu: 'view', keys: [['0'], [K.Control]], prepare: () => setZoom(2), effect: (s) => s.fitMode === 'page' },
      { id: 'fit-width', menu: 'view', keys: [['2'], [K.Control]], prepare: () => setZoom(2), effect: (s) => s.fitMode === 'width' },
      { id: 'set-default-zoom', menu: 'view', prepare: () => run(session(), `const app = ${STORE}; app.setFitMode(app.activeDocument.id, 'width')`), effect: (s) => s.defaultFit === 'width' },
      { id: 'rotate-page', menu: 'view', keys: [['r'], [K.Control]], prepare: async () => ({ rotation: (await state(session())).rotation }), effect: (s, p) => s.rotation === (p.rotation + 90) % 360 },
      {
        id: 'undo', menu: 'edit', keys: [['z'], [K.Control]],
        prepare: async () => {
          await run(session(), `const app = ${STORE}; const d = app.activeDocument; app.rotatePage(d.id, d.currentPage, 90)`)
          return { rotation: (await state(session())).rotation }
        },
        effect: (s, p) => s.rotation === (p.rotation + 270) % 360,
      },
      {
        id: 'redo', menu: 'edit', keys: [['y'], [K.Control]],
        prepare: async () => {
          await run(session(), `const app = ${STORE}; const d = app.activeDocument; app.rotatePage(d.id, d.currentPage, 90); app.undo()`)
          return { rotation: (await state(session())).rotation }
        },
        effect: (s, p) => s.rotation === (p.rotation + 90) % 360,
      },
      { id: 'toggle-sidebar', menu: 'view', keys: [[K.F9], []], prepare: async () => ({ sidebar: (await state(session())).sidebar }), effect: (s, p) => s.sidebar === !p.sidebar },
      {
        id: 'find', menu: 'search', keys: [['f'], [K.Control]],
        prepare: () => run(session(), 'document.activeElement?.blur()'),
        effect: async () => /search-input/.test(await activeClass(session())),
      },
      {
        id: 'find-next', menu: 'search', keys: [['g'], [K.Control]],
        prepare: async () => {
          await run(session(), `${STORE}.setSearchQuery('apples')`)
          await until(async () => (await state(session())).results === 2, 'two results')
          await run(session(), `const app = ${STORE}; app.currentSearchIndex = 0`)
        },
        effect: (s) => s.index === 1,
      },
      {
        id: 'find-previous', menu: 'search', keys: [['G'], [K.Control, K.Shift]],
        prepare: () => run(session(), `const app = ${STORE}; app.currentSearchIndex = 1`),
        effect: (s) => s.index === 0,
      },
      {
        id: 'find-replace', menu: 'search', keys: [['h'], [K.Control]],
        prepare: () => run(session(), 'document.activeElement?.blur()'),
        effect: async () => (await visible(session(), '.find-replace')) && (await click(session(), '.find-close'), true),
      },
      {
        id: 'preferences', menu: 'edit', keys: [[','], [K.Control]],
        prepare: () => run(session(), 'document.activeElement?.blur()'),
        effect: async () => (await visible(session(), '.preferences-modal')) && (await click(session(), '.prefs-close'), true),
      },
      { id: 'tool:highlight', menu: 'tools', prepare: () => run(session(), `${STORE}.setTool('select')`), effect: (s) => s.tool === 'highlight' },
      {
        id: 'crop', menu: 'tools',
        prepare: () => run(session(), `${STORE}.setTool('select')`),
        effect: async () => (await visible(session(), '.crop-overlay')) && (await click(session(), '.crop-bar button'), true),
      },
      {
        id: 'paste-from-clipboard', menu: 'edit', keys: [['v'], [K.Control]],
        prepare: async () => {
          await run(session(), `${STORE}.addToClipboard({ type: 'text', content: 'Pasted words' }); document.activeElement?.blur()`)
          return { pasted: await pastedBoxes() }
        },
        effect: async (s, p) => (await pastedBoxes()) > p.pasted,
      },
      {
        id: 'save-document', menu: 'file', keys: [['s'], [K.Control]],
        prepare: async () => {
          await run(session(), `const app = ${STORE}; const d = app.activeDocument; app.rotatePage(d.id, d.currentPage, 90)`)
          return { bytes: fileBytes() }
        },
        effect: (s, p) => !s.isModified && !fileBytes().equals(p.bytes),
      },
      {
        id: 'quit', menu: 'file', keys: [['q'], [K.Control]],
        prepare: () => run(session(), `const app = ${STORE}; const d = app.activeDocument; app.rotatePage(d.id, d.currentPage, 90)`),
        // The modified document holds the window: the question shows, and is cancelled.
        effect: async () => (await visible(session(), '.save-confirm')) && (await click(session(), '.save-confirm-cancel'), true),
      },
      { id: 'diagnostic-log', menu: 'help', effect: async () => (await visible(session(), '.message-dialog')) && (await click(session(), '.message-ok'), true) },
      {
        id: 'show-agreement', menu: 'help',
        effect: async () => (await visible(session(), '.gtk-dialog .agreement')) && (await click(session(), '.gtk-dialog-footer .gtk-button'), true),
      },
      { id: 'default-app', menu: 'help', effect: async () => (await visible(session(), '.default-app')) && (await click(session(), '.gtk-dialog-footer .gtk-button'), true) },
      {
        id: 'print', menu: 'file', keys: [['p'], [K.Control]],
        effect: async () => (await visible(session(), '.print-modal')) && (await click(session(), '.print-modal .gtk-dialog-footer .gtk-button:not(.suggested)'), true),
      },
      {
        id: 'export-pdf', menu: 'file', keys: [['e'], [K.Control]],
        effect: async () => (await visible(session(), '.export-modal')) && (await click(session(), '.export-modal .gtk-dialog-footer .gtk-button:not(.suggested)'), true),
      },
      {
        id: 'close-document', menu: 'file', keys: [['w'], [K.Control]],
        prepare: async () => {
          // Saved first, so closing asks nothing; the next round finds it again.
          if ((await state(session())).tabs === 0) {
            await drop(session(), file)
            await until(async () => (await state(session())).tabs === 1, 'the document dropped again')
          }
          if ((await state(session())).isModified) {
            await session().pressKeys(['s'], [K.Control])
            await until(async () => !(await state(session())).isModified, 'saved')
          }
        },
        effect: (s) => s.tabs === 0,
      },
    ]

    async function fromMenu(entry) {
      await click(session(), `[data-menu="${entry.menu}"]`)
      await until(() => visible(session(), `[data-menu-list="${entry.menu}"] [data-command="${entry.id}"]:not([disabled])`), `${entry.id} enabled in the ${entry.menu} menu`)
      await click(session(), `[data-command="${entry.id}"]`)
    }
    const fromKeys = (entry) => session().pressKeys(...entry.keys)

    for (const entry of ENTRIES) {
      for (const [how, perform] of [['the menu', fromMenu], ['its shortcut', fromKeys]]) {
        if (how === 'its shortcut' && !entry.keys) continue
        suite.check(`${entry.id} from ${how}`, async () => {
          await until(async () => (await dialogs(session())).length === 0, 'no dialog before the action')
          const prepared = (await entry.prepare?.()) ?? {}
          await perform(entry)
          await until(async () => entry.effect(await state(session()), prepared), `the effect of ${entry.id} from ${how}`, 15000)
        })
      }
    }

    suite.check('the table covers every working menu entry with a shortcut', async () => {
      const bound = await run(session(), `return [...document.querySelectorAll('[data-menu]')].length`)
      assert.ok(bound >= 6)
      const tested = new Set(ENTRIES.filter((e) => e.keys).map((e) => e.id))
      // Working menu entries with a shortcut: those the registry has built, read from the menus.
      const withKeys = []
      for (const menu of ['file', 'edit', 'view', 'search', 'tools', 'help']) {
        await click(session(), `[data-menu="${menu}"]`)
        await until(() => visible(session(), `[data-menu-list="${menu}"]`), `the ${menu} menu`)
        withKeys.push(...(await run(session(), `return [...document.querySelectorAll('[data-menu-list] [data-command]')]
          .filter((b) => b.querySelector('.menu-shortcut')).map((b) => b.dataset.command)`)))
        await session().pressKeys([K.Escape])
      }
      const built = await run(session(), `const r = document.querySelector('#root')._vnode.component.provides
        const key = Object.getOwnPropertySymbols(r).find((s) => s.description === 'commands'); const reg = r[key]
        return arguments[0].filter((id) => reg.isRegistered(id))`, [withKeys])
      // Ctrl+O and Ctrl+Shift+S open the desktop's file chooser, which this test has no portal for.
      const untested = built.filter((id) => !tested.has(id) && !['open-document', 'save-as'].includes(id))
      assert.deepEqual(untested, [])
    })
  },
  { args: [file] },
)
