// How the window looks: every toolbar button shows a drawn icon on a machine
// without emoji fonts, the window follows the desktop's dark and light setting
// while it runs, and the inverted page appearance makes a white page dark.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { programSuite, until } from './harness.mjs'
import { acceptAgreement, click, command, pointer, run, STORE, visible } from './page.mjs'

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-look-'))
after(() => fs.rmSync(folder, { recursive: true, force: true }))
const shots = process.env.BREVANE_SHOT_DIR ?? folder
const white = path.join(folder, 'white.pdf')
execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-o', white, '-c', 'showpage'])

// The desktop's settings live in a key file of the test's own: the program's
// watcher and its lookups read the same file that `gsettings set` writes.
const DESKTOP = { GSETTINGS_BACKEND: 'keyfile' }
function desktopSetting(app, key, value) {
  const { home, config } = app.driver.dirs
  execFileSync('gsettings', ['set', 'org.gnome.desktop.interface', key, value], {
    env: { ...process.env, ...DESKTOP, HOME: home, XDG_CONFIG_HOME: config },
  })
}
const desktopScheme = (app, scheme) => desktopSetting(app, 'color-scheme', scheme)
// The native window's own theme, as the page's bridge asks for it.
const windowTheme = async (session) => JSON.parse((await command(session, 'window_theme')).text)

// The driver's capture waits for a frame, and a still page draws none: a
// page-side timer nudges a few frames meanwhile.
async function screenshot(session, name) {
  await run(session, `let n = 0
    const id = setInterval(() => { document.body.style.opacity = n++ % 2 ? '' : '0.999'; if (n > 40) { clearInterval(id); document.body.style.opacity = '' } }, 50)`)
  const png = await session.screenshot()
  fs.writeFileSync(path.join(shots, name), png)
  return png
}

// For each rectangle of the viewport, how many of its screenshot pixels differ
// clearly from its top-left pixel (the button's background).
function inked(session, png, rects) {
  return session.executeAsync(
    `const [data, rects, done] = arguments; const img = new Image()
     img.onload = () => { const c = document.createElement('canvas'); c.width = img.width; c.height = img.height
       const g = c.getContext('2d'); g.drawImage(img, 0, 0); const k = img.width / window.innerWidth
       done(rects.map((r) => { const x = Math.round(r.left * k), y = Math.round(r.top * k)
         const w = Math.max(1, Math.round(r.width * k)), h = Math.max(1, Math.round(r.height * k))
         const px = g.getImageData(x, y, w, h).data; let n = 0
         for (let i = 0; i < px.length; i += 4) if (Math.abs(px[i] - px[0]) + Math.abs(px[i + 1] - px[1]) + Math.abs(px[i + 2] - px[2]) > 60) n++
         return n })) }
     img.onerror = () => done(null); img.src = 'data:image/png;base64,' + data`,
    [png.toString('base64'), rects],
  )
}

const theme = (session) => run(session, "return document.documentElement.getAttribute('data-theme')")
const background = (session) => run(session, "return getComputedStyle(document.documentElement).getPropertyValue('--gtk-bg').trim()")

programSuite(
  'the look of the window',
  (suite) => {
    const session = () => suite.app.session

    suite.check('every toolbar button shows an SVG icon with drawn pixels and no text glyph', async () => {
      await acceptAgreement(session())
      await until(() => visible(session(), '.pdf-page-wrapper[data-page="1"] .pdf-page-canvas'), 'the page', 20000)
      const buttons = await run(
        session(),
        `return [...document.querySelectorAll('.toolbar button')].filter((b) => b.offsetParent).map((b) => {
           const svg = b.querySelector('svg'); const r = (svg ?? b).getBoundingClientRect()
           return { label: b.getAttribute('aria-label') || b.className, svg: !!svg, shapes: svg ? svg.querySelectorAll('path, circle, rect, line, polyline, polygon, ellipse').length : 0,
             text: b.textContent.trim(), rect: { left: r.left, top: r.top, width: r.width, height: r.height } } })`,
      )
      assert.ok(buttons.length >= 30, `toolbar buttons: ${buttons.length}`)
      const bad = buttons.filter((b) => !b.svg || b.shapes === 0 || b.text !== '')
      assert.deepEqual(bad.map((b) => b.label), [], 'buttons without a drawn icon, or with text in place of one')

      const png = await screenshot(session(), 'look-toolbar.png')
      const counts = await inked(session(), png, buttons.map((b) => b.rect))
      const blank = buttons.filter((_, i) => counts[i] < 8).map((b) => b.label)
      assert.deepEqual(blank, [], `icons with no visible pixels (screenshot in ${shots})`)
    })

    suite.check('the window follows the desktop from light to dark and back without a restart', async () => {
      await until(async () => (await theme(session())) === 'light', 'the light theme at start')
      desktopScheme(suite.app, 'prefer-dark')
      await until(async () => (await theme(session())) === 'dark', 'the dark theme after the desktop turned dark')
      assert.equal(await background(session()), '#2d2d2d')
      await screenshot(session(), 'look-dark.png')
      await until(async () => (await windowTheme(session())) === 'dark', 'the window itself dark')
      desktopScheme(suite.app, 'default')
      await until(async () => (await theme(session())) === 'light', 'the light theme after the desktop turned light')
      assert.equal(await background(session()), '#f5f5f5')
      await until(async () => (await windowTheme(session())) === 'light', 'the window itself light')
    })

    suite.check('a dark GTK theme chosen while running turns the window dark, and back', async () => {
      desktopSetting(suite.app, 'gtk-theme', 'Adwaita-dark')
      await until(async () => (await theme(session())) === 'dark', 'the dark theme after the GTK theme turned dark')
      desktopSetting(suite.app, 'gtk-theme', 'Adwaita')
      await until(async () => (await theme(session())) === 'light', 'the light theme after the GTK theme turned light')
    })

    suite.check('the colour list recolours the text being typed and leaves the focus in the text box', async () => {
      const f = await run(session(), `const r = document.querySelector('.pdf-page-wrapper[data-page="1"]').getBoundingClientRect()
        return { left: r.left, top: r.top, zoom: ${STORE}.activeDocument.zoom }`)
      await click(session(), '.toolbar-button[data-tool="text"]')
      // The font list, looked for once it is first shown, holds the machine's fonts.
      const fonts = () => run(session(), "return [...document.querySelectorAll('.toolbar .font-select option')].map((o) => o.value)")
      await until(async () => (await fonts()).includes('DejaVu Sans'), 'DejaVu Sans in the font list')
      assert.ok(!(await fonts()).includes('Zapfino'), `a font this machine lacks is listed: ${await fonts()}`)
      const x = Math.round(f.left + 150 * f.zoom)
      const y = Math.round(f.top + 150 * f.zoom)
      await pointer(session(), [{ type: 'pointerMove', x, y }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }])
      const editing = () => run(session(), "return document.activeElement?.classList.contains('text-annotation-editor')")
      await until(editing, 'the text box editor to have the focus')
      await session().pressKeys([...'Blue words'])
      await session().pressKeys(['a'], ['\uE009'])
      await click(session(), '.toolbar .tool-color')
      await until(() => visible(session(), '.color-dropdown .colour-choice'), 'the colour list')
      assert.ok(await editing(), 'the colour button took the focus')
      await click(session(), '.color-dropdown .colour-choice[data-colour="#2196F3"]')
      assert.ok(await editing(), 'the colour choice took the focus')
      assert.equal(await visible(session(), '.color-dropdown'), false)
      assert.equal(await run(session(), `return ${STORE}.toolSettings.textColor`), '#2196F3')
      const shown = await run(session(), `const e = document.activeElement; const walker = document.createTreeWalker(e, NodeFilter.SHOW_TEXT)
        const colours = []; while (walker.nextNode()) if (walker.currentNode.textContent.trim()) colours.push(getComputedStyle(walker.currentNode.parentElement).color)
        return colours`)
      assert.ok(shown.length > 0 && shown.every((c) => c === 'rgb(33, 150, 243)'), JSON.stringify(shown))
      // Ending the edit keeps the colour in the mark.
      await pointer(session(), [{ type: 'pointerMove', x: Math.round(f.left + 420 * f.zoom), y: Math.round(f.top + 320 * f.zoom) }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }])
      const mark = await until(() => run(session(), `return ${STORE}.activeDocument.pages[0].annotations.find((a) => a.type === 'text' && a.content === 'Blue words') ?? null`), 'the text box kept')
      assert.equal(mark.color, '#2196F3')
      await run(session(), `const app = ${STORE}; app.deleteAnnotation(app.activeDocument.id, arguments[0])`, [mark.id])
      await click(session(), '.toolbar-button[data-tool="select"]')
    })

    suite.check('the inverted page appearance makes the white page dark', async () => {
      const middle = await run(
        session(),
        `const r = document.querySelector('.pdf-page-wrapper[data-page="1"] .pdf-page-canvas').getBoundingClientRect()
         return { left: r.left + r.width / 2 - 10, top: r.top + r.height / 2 - 10, width: 20, height: 20 }`,
      )
      const shade = async (name) => {
        const png = await screenshot(session(), name)
        return session().executeAsync(
          `const [data, r, done] = arguments; const img = new Image()
           img.onload = () => { const c = document.createElement('canvas'); c.width = img.width; c.height = img.height
             const g = c.getContext('2d'); g.drawImage(img, 0, 0); const k = img.width / window.innerWidth
             const p = g.getImageData(Math.round((r.left + r.width / 2) * k), Math.round((r.top + r.height / 2) * k), 1, 1).data
             done((p[0] + p[1] + p[2]) / 3) }
           img.onerror = () => done(null); img.src = 'data:image/png;base64,' + data`,
          [png.toString('base64'), middle],
        )
      }
      assert.ok((await shade('look-normal.png')) > 200, 'the page is white')
      await run(session(), `document.querySelector('[data-menu="view"]').click()`)
      await until(() => visible(session(), '[data-menu-list="view"]'), 'the View menu')
      await run(session(), `[...document.querySelectorAll('.has-submenu')].find((e) => e.textContent.includes('Page Appearance') || e.textContent.includes('Appearance')).dispatchEvent(new Event('mouseenter'))`)
      await until(() => run(session(), `return [...document.querySelectorAll('.menu-submenu .menu-entry')].some((e) => /invert/i.test(e.textContent))`), 'the appearance list')
      await run(session(), `[...document.querySelectorAll('.menu-submenu .menu-entry')].find((e) => /invert/i.test(e.textContent)).click()`)
      await until(() => visible(session(), '.pdf-page-wrapper.appearance-invert'), 'the inverted page')
      assert.ok((await shade('look-inverted.png')) < 60, `the page is dark (screenshots in ${shots})`)
    })

    suite.check('a larger interface size grows the menus, the toolbar and the menu bar alike', async () => {
      // The element's drawn height, found by hit-testing the window: the
      // element's own rectangle is given in its unzoomed units.
      // With a menu open its backdrop covers the rest: the entry is measured then, the others before.
      const drawn = (parts) => run(session(), `const heights = {}
        for (const [name, css] of Object.entries(arguments[0])) {
          const target = document.querySelector(css); const inside = (x, y) => target.contains(document.elementFromPoint(x, y))
          let found = null
          for (let y = 0; y < innerHeight && !found; y += 6) for (let x = 0; x < innerWidth && !found; x += 6) if (inside(x, y)) found = [x, y]
          if (!found) { heights[name] = 0; continue }
          let [x, y] = found; let left = x; let right = x
          while (left > 0 && inside(left - 1, y)) left--
          while (right < innerWidth - 1 && inside(right + 1, y)) right++
          x = Math.round((left + right) / 2); let top = y; let bottom = y
          while (top > 0 && inside(x, top - 1)) top--
          while (bottom < innerHeight - 1 && inside(x, bottom + 1)) bottom++
          heights[name] = bottom - top + 1
        }
        return heights`, [parts])
      const measure = async () => {
        const closed = await drawn({ bar: '.menu-bar .menu-title', button: '.toolbar .toolbar-button' })
        await openView()
        return { ...closed, ...(await drawn({ entry: '.menu-dropdown .menu-entry' })) }
      }
      const openView = async () => {
        await run(session(), `document.querySelector('[data-menu="view"]').click()`)
        await until(() => visible(session(), '[data-menu-list="view"] .menu-entry'), 'the View menu')
      }
      const chooseSize = async (percent) => {
        await run(session(), `[...document.querySelectorAll('.has-submenu')].find((e) => e.textContent.includes('Interface Size')).dispatchEvent(new Event('mouseenter'))`)
        await until(() => visible(session(), '.menu-submenu .menu-entry'), 'the size list')
        await run(session(), `[...document.querySelectorAll('.menu-submenu .menu-entry')].find((e) => e.textContent.trim() === arguments[0]).click()`, [percent])
      }
      const before = await measure()
      await chooseSize('150%')
      try {
        await until(async () => (await run(session(), `return ${STORE}.uiScale`)) === 1.5, 'the interface size stored')
        const larger = await measure()
        for (const part of ['entry', 'bar', 'button']) {
          assert.ok(before[part] > 10 && Math.abs(larger[part] / before[part] - 1.5) < 0.12, `${part}: ${before[part]} -> ${larger[part]} pixels`)
        }
      } finally {
        await run(session(), `${STORE}.setUiScale(1)`)
        await run(session(), `document.querySelector('.menu-backdrop')?.click()`)
      }
    })

    suite.check('alert and confirm show the page\'s own dialogs; confirm answers a promise', async () => {
      const returned = await run(session(), `const r = window.alert('Printed to the end'); return r === undefined`)
      assert.equal(returned, true, 'alert does not wait for an answer')
      await until(() => run(session(), `return document.querySelector('.message-dialog .message-text')?.textContent`), 'the message dialog').then((text) => assert.equal(text, 'Printed to the end'))
      await click(session(), '.message-dialog .message-ok')
      await until(async () => !(await visible(session(), '.message-dialog')), 'the message closed')

      for (const [button, answer] of [['.message-ok', true], ['.message-cancel', false]]) {
        await run(session(), `window.__answer = 'none'; const p = window.confirm('Keep the marks?'); window.__answer = p instanceof Promise ? 'waiting' : 'not a promise'; p.then((yes) => (window.__answer = yes))`)
        assert.equal(await run(session(), 'return window.__answer'), 'waiting')
        await until(() => visible(session(), '.message-dialog .message-cancel'), 'the question')
        assert.equal(await run(session(), `return document.querySelector('.message-dialog .message-text').textContent`), 'Keep the marks?')
        await click(session(), `.message-dialog ${button}`)
        await until(async () => (await run(session(), 'return window.__answer')) === answer, `the answer ${answer}`)
      }
    })
  },
  { args: [white], env: DESKTOP },
)

programSuite(
  'a window started under a dark GTK_THEME',
  (suite) => {
    suite.check('is dark from the start, page and window alike', async () => {
      const session = suite.app.session
      await until(async () => (await theme(session)) === 'dark', 'the dark theme')
      assert.equal(await background(session), '#2d2d2d')
      assert.equal(await windowTheme(session), 'dark')
    })
  },
  { env: { ...DESKTOP, GTK_THEME: 'Adwaita:dark' } },
)
