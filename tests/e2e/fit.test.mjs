// The screens fit and read right, as a person sees them at the default window
// size: nine documents open in a row of tabs that stay readable and scrolls;
// the interface in German with nothing of the tabs, menus or sidebar cut; the
// dark theme dark around the pages, its office banner readable; and the page panel's menu at the pointer,
// inside the window, at Interface Size 150 % and 100 %.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { REPO, programSuite, until } from './harness.mjs'
import { acceptAgreement, chooseMenu, click, command, cutLabels, pointer, pointerAt, run, screenPixels, screenshot, visible } from './page.mjs'

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'
const ESCAPE = '\uE00C'
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-fit-'))
after(() => fs.rmSync(folder, { recursive: true, force: true }))
const shots = process.env.BREVANE_SHOT_DIR ?? folder

const library = path.join(folder, 'library')
fs.mkdirSync(library)
const names = Array.from({ length: 9 }, (_, i) => `Angebot-Nr-${i + 1}.pdf`)
const files = names.map((name, i) => {
  const file = path.join(folder, name)
  const page = (n) => `/Helvetica findfont 24 scalefont setfont 72 700 moveto (Angebot ${i + 1} Seite ${n}) show showpage `
  execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-sPAPERSIZE=a4', '-o', file, '-c', [1, 2, 3, 4, 5, 6].map(page).join('')])
  return file
})
const catalogue = (code) => JSON.parse(fs.readFileSync(path.join(REPO, 'web/src/i18n', `${code}.json`), 'utf8'))
const de = catalogue('de')
const LANGUAGES = fs
  .readdirSync(path.join(REPO, 'web/src/i18n'))
  .filter((f) => f.endsWith('.json'))
  .map((f) => f.slice(0, -5))

const rect = (session, css) =>
  run(session, 'const e = document.querySelector(arguments[0]); if (!e) return null; const r = e.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height }', [css])
const windowSize = (session) => run(session, 'return { width: window.innerWidth, height: window.innerHeight }')
const shoot = async (session, name) => {
  const png = await screenshot(session)
  fs.writeFileSync(path.join(shots, `${name}.png`), png)
  return png
}

async function wheel(session, at, deltaY) {
  const base = `${session.base}/session/${session.sessionId}/actions`
  const body = { actions: [{ type: 'wheel', id: 'wheel', actions: [{ type: 'scroll', x: Math.round(at.x), y: Math.round(at.y), deltaX: 0, deltaY, origin: 'viewport' }] }] }
  const r = await fetch(base, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })
  assert.equal(r.status, 200, await r.text())
}

// Tabs whose name is cut short.
const ellipsized = (session) =>
  run(session, "return [...document.querySelectorAll('.tab-bar .tab-title')].filter((e) => e.scrollWidth > e.clientWidth).map((e) => e.textContent.trim())")

async function preferences(session, choose) {
  await chooseMenu(session, 'edit', 'preferences')
  await until(() => visible(session, '.prefs-close'), 'the preferences')
  await choose()
  await click(session, '.prefs-close')
  await until(async () => !(await visible(session, '.prefs-close')), 'the preferences to close')
}

// View > Interface Size > the step, by pointer: the submenu opens under it.
// The pointer goes where the entries are drawn at the current size.
async function interfaceSize(session, percent) {
  const press = async (r) => pointer(session, [pointerAt({ x: (r.left + r.right) / 2, y: (r.top + r.bottom) / 2 }), { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }])
  await press(await drawnRect(session, '[data-menu="view"]'))
  await until(() => visible(session, '[data-menu-list="view"]'), 'the View menu')
  const entry = await drawnRect(session, '[data-menu-list="view"] .has-submenu', de.menu.interfaceSize)
  await pointer(session, [pointerAt({ x: entry.left + 10, y: (entry.top + entry.bottom) / 2 })])
  const step = await until(() => drawnRect(session, '.menu-submenu .menu-entry', `${percent}%`), `the entry ${percent}%`)
  await press(step)
  await until(() => run(session, `return getComputedStyle(document.documentElement).getPropertyValue('--ui-scale').trim() === arguments[0]`, [String(percent / 100)]), `the size ${percent}%`)
}

// Where an element inside the zoomed interface is drawn (the first matching
// css, or the first reading `label`): its client rectangle is in the zoomed
// part's own unzoomed pixels.
async function drawnRect(session, css, label = null) {
  const r = await run(
    session,
    `const e = [...document.querySelectorAll(arguments[0])].find((e) => arguments[1] === null || e.textContent.trim() === arguments[1]); if (!e) return null
     const r = e.getBoundingClientRect(); const k = Number(getComputedStyle(document.documentElement).getPropertyValue('--ui-scale').trim() || '1')
     return { left: r.left * k, top: r.top * k, right: r.right * k, bottom: r.bottom * k, width: r.width * k, height: r.height * k }`,
    [css, label],
  )
  return r
}

// A right-click on the thumbnail of a page, at a point inside it; the menu as drawn.
async function thumbnailMenu(session, page, fx, fy) {
  const thumb = await until(() => drawnRect(session, `.page-sidebar .page-thumb[data-page-index="${page - 1}"]`), `the thumbnail of page ${page}`)
  const at = { x: thumb.left + thumb.width * fx, y: thumb.top + thumb.height * fy }
  await pointer(session, [pointerAt(at), { type: 'pointerDown', button: 2 }, { type: 'pointerUp', button: 2 }])
  await until(() => run(session, "const m = document.querySelector('.page-menu'); return !!m && m.style.visibility === 'visible'"), 'the page menu')
  return { at: { x: Math.round(at.x), y: Math.round(at.y) }, menu: await rect(session, '.page-menu'), size: await windowSize(session) }
}

async function closePageMenu(session) {
  await session.pressKeys([ESCAPE])
  await click(session, '.page-menu-shield').catch(() => {})
  await until(async () => !(await visible(session, '.page-menu')), 'the page menu to close')
}

// Inside the window, with a corner at the pointer.
function menuAtPointer({ at, menu, size }) {
  const inside = menu.left >= 0 && menu.top >= 0 && menu.right <= size.width + 0.5 && menu.bottom <= size.height + 0.5
  const near = (a, b) => Math.abs(a - b) <= 2
  const cornerX = near(menu.left, at.x) || near(menu.right, at.x)
  const cornerY = near(menu.top, at.y) || near(menu.bottom, at.y)
  return inside && cornerX && cornerY
}

programSuite(
  'the screens fit',
  (suite) => {
    const session = () => suite.app.session

    suite.check('nine documents: every tab reads its whole name and the row scrolls to the active one', async () => {
      await acceptAgreement(session())
      await until(async () => (await run(session(), 'return document.querySelectorAll(".gtk-tab").length')) === 9, 'nine tabs', 30000)
      await until(() => visible(session(), '.page-sidebar .page-thumb-image'), 'the thumbnails', 20000)
      const tabs = await run(
        session(),
        `const bar = document.querySelector('.tab-bar'); const b = bar.getBoundingClientRect()
         return { scroll: bar.scrollWidth, client: bar.clientWidth, tabs: [...bar.querySelectorAll('.gtk-tab')].map((t) => { const r = t.getBoundingClientRect(); const title = t.querySelector('.tab-title')
           return { name: title.textContent.trim(), cut: title.scrollWidth > title.clientWidth, width: r.width, shown: r.left >= b.left - 0.5 && r.right <= b.right + 0.5, active: t.classList.contains('active') } }) }`,
      )
      await shoot(session(), 'tabs-nine')
      assert.deepEqual(tabs.tabs.map((t) => t.name).sort(), [...names].sort())
      assert.deepEqual(tabs.tabs.filter((t) => t.cut), [], 'tab names cut')
      assert.ok(tabs.tabs.every((t) => t.width >= 150), JSON.stringify(tabs.tabs.map((t) => t.width)))
      assert.ok(tabs.scroll > tabs.client, `the row scrolls: ${tabs.scroll} > ${tabs.client}`)
      assert.ok(tabs.tabs.find((t) => t.active).shown, 'the active tab is in view')
      // The wheel over the row brings the first tab back into view; a click makes it active.
      const bar = await rect(session(), '.tab-bar')
      await wheel(session(), { x: bar.left + 300, y: (bar.top + bar.bottom) / 2 }, -3000)
      await until(() => run(session(), "return document.querySelector('.tab-bar').scrollLeft === 0"), 'the row scrolled to its start')
      const first = await rect(session(), '.gtk-tab .tab-title')
      await pointer(session(), [pointerAt({ x: first.left + 10, y: (first.top + first.bottom) / 2 }), { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }])
      await until(() => run(session(), "return document.querySelector('.gtk-tab').classList.contains('active')"), 'the first tab active')
      await shoot(session(), 'tabs-first')
    })

    suite.check('in every language at the default window size nothing of the tabs, menus or sidebar is cut', async () => {
      const cut = []
      // German last: the checks after this one read German.
      for (const code of [...LANGUAGES.filter((c) => c !== 'de'), 'de']) {
        await preferences(session(), () => click(session(), `.prefs-language option[value="${code}"]`))
        await until(() => run(session(), 'return document.documentElement.lang === arguments[0]', [code]), code)
        for (const tab of ['pages', 'outline', 'clipboard']) {
          await click(session(), `.sidebar-tab-${tab}`)
          await until(() => run(session(), 'return document.querySelector(arguments[0]).classList.contains("active")', [`.sidebar-tab-${tab}`]), `the ${tab} panel`)
          cut.push(...(await cutLabels(session(), '.sidebar, .toolbar, .app-header, .menu-bar')).map((c) => ({ code, panel: tab, ...c })))
          cut.push(...(await ellipsized(session())).map((name) => ({ code, tab: name })))
          if (code === 'de' || tab === 'pages') await shoot(session(), `${code}-sidebar-${tab}`)
        }
        for (const id of ['file', 'edit', 'view', 'search', 'tools', 'help']) {
          await click(session(), `[data-menu="${id}"]`)
          await until(() => visible(session(), `[data-menu-list="${id}"]`), `the ${id} menu`)
          cut.push(...(await cutLabels(session(), '.menu-bar')).map((c) => ({ code, menu: id, ...c })))
          if (code === 'de' && id === 'edit') {
            await shoot(session(), 'de-edit-menu')
            const shortcuts = await run(
              session(),
              `return Object.fromEntries([...document.querySelectorAll('[data-menu-list="edit"] .menu-entry')].map((e) => [e.dataset.command, e.querySelector('.menu-shortcut')?.textContent.trim() ?? null]))`,
            )
            assert.equal(shortcuts.undo, 'Strg+Z')
            assert.equal(shortcuts.delete, 'Entf')
            assert.equal(shortcuts['select-all'], 'Strg+A')
          }
          await session().pressKeys([ESCAPE])
          await until(async () => !(await visible(session(), '.menu-dropdown')), 'the menu to close')
        }
      }
      assert.equal((await run(session(), "return document.querySelector('.sidebar-tab-clipboard').textContent.trim()")).replace(/\u00ad/g, ''), 'Zwischenablage')
      fs.writeFileSync(path.join(shots, 'cut.json'), JSON.stringify(cut, null, 1))
      assert.deepEqual(cut, [], `cut (screenshots in ${shots})`)
    })

    suite.check('the German Headers & Footers dialog is as wide as its content', async () => {
      await chooseMenu(session(), 'tools', 'header-footer')
      await until(() => visible(session(), '.header-footer-modal .hf-apply'), 'the dialog')
      await shoot(session(), 'de-header-footer')
      const fit = await run(
        session(),
        `const d = document.querySelector('.header-footer-modal'); const box = d.getBoundingClientRect(); const out = []
         for (const e of d.querySelectorAll('*')) { const r = e.getBoundingClientRect(); if (r.width && (r.right > box.right + 0.5 || r.left < box.left - 0.5)) out.push(e.className + ' ' + Math.round(r.right) + '>' + Math.round(box.right)) }
         for (const e of [d, ...d.querySelectorAll('.gtk-dialog-content, .gtk-dialog-body, .hf-band, .hf-settings, .hf-row')]) if (e.scrollWidth > e.clientWidth + 1) out.push('scroll ' + e.className)
         return out`,
      )
      assert.deepEqual(fit, [])
      assert.deepEqual(await cutLabels(session(), '.header-footer-modal'), [])
      await session().pressKeys([ESCAPE])
      await until(async () => !(await visible(session(), '.header-footer-modal')), 'the dialog to close')
    })

    suite.check('the dark theme is dark around the pages', async () => {
      await preferences(session(), () => click(session(), '.prefs-theme-dark'))
      await until(() => run(session(), "return document.documentElement.dataset.theme === 'dark'"), 'the dark theme')
      const viewer = await rect(session(), '.pdf-viewer-container')
      const page = await rect(session(), '.pdf-page-wrapper[data-page="1"]')
      const png = await shoot(session(), 'dark-viewer')
      const points = [
        { x: (viewer.left + page.left) / 2, y: page.top + 40 },
        { x: viewer.left + 6, y: viewer.bottom - 10 },
        { x: (page.right + viewer.right) / 2 - 10, y: page.top + 100 },
      ]
      const colours = await screenPixels(session(), png, points)
      for (const c of colours) assert.ok(Math.max(...c) < 70, `around the page ${c}`)
      // The page itself stays white.
      const [paper] = await screenPixels(session(), png, [{ x: page.left + 20, y: page.top + 20 }])
      assert.ok(Math.min(...paper) > 230, `the page ${paper}`)

      // The office banner of a hosting window: light text on a dark strip.
      for (const [name, args] of [
        ['share_set_library', { folder: library }],
        ['share_set_office_name', { name: 'Nord' }],
      ])
        assert.equal((await command(session(), name, JSON.stringify(args))).status, 200, name)
      await chooseMenu(session(), 'file', 'sharing')
      await until(() => visible(session(), '.sharing-modal'), 'the sharing dialog')
      await click(session(), '.sharing-tab-host')
      await click(session(), '.sharing-start')
      await until(() => visible(session(), '.office-banner'), 'the office banner', 15000)
      await session().pressKeys([ESCAPE])
      await until(async () => !(await visible(session(), '.sharing-modal')), 'the sharing dialog to close')
      const banner = await rect(session(), '.office-banner-text')
      const shot = await shoot(session(), 'dark-banner')
      const [strip] = await screenPixels(session(), shot, [{ x: banner.right + 40, y: (banner.top + banner.bottom) / 2 }])
      assert.ok(Math.max(...strip) < 90, `the banner strip ${strip}`)
      const pair = await run(session(), "const s = getComputedStyle(document.querySelector('.office-banner')); return [s.color, s.backgroundColor]")
      const luminance = (css) => {
        const [r, g, b] = css.match(/[\d.]+/g).slice(0, 3).map((v) => Number(v) / 255).map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4))
        return 0.2126 * r + 0.7152 * g + 0.0722 * b
      }
      const [fg, bg] = pair.map(luminance)
      assert.ok((Math.max(fg, bg) + 0.05) / (Math.min(fg, bg) + 0.05) >= 4.5, `banner contrast ${pair}`)
      await preferences(session(), () => click(session(), '.prefs-theme-light'))
    })

    suite.check('at Interface Size 150 % a right-click on a thumbnail draws the page menu under the pointer, inside the window', async () => {
      await click(session(), '.sidebar-tab-pages')
      await interfaceSize(session(), 150)
      await until(() => visible(session(), '.page-sidebar .page-thumb-image'), 'the thumbnails', 20000)
      const first = await thumbnailMenu(session(), 1, 0.5, 0.3)
      await shoot(session(), 'page-menu-150')
      assert.ok(menuAtPointer(first), JSON.stringify(first))
      // Drawn at 150 %: the entries are larger than at 100 %.
      const entryHeight = await run(session(), "return document.querySelector('.page-menu-rotate-left').getBoundingClientRect().height")
      await closePageMenu(session())

      // The last thumbnail in view, near the window's bottom right: the menu turns to stay inside.
      const low = await run(
        session(),
        `const box = document.querySelector('.page-sidebar').getBoundingClientRect(); const thumbs = [...document.querySelectorAll('.page-sidebar .page-thumb')]
         const shown = thumbs.filter((t) => { const r = t.getBoundingClientRect(); return r.height > 20 && r.bottom <= box.bottom && r.top >= box.top })
         return Number(shown[shown.length - 1].dataset.pageIndex) + 1`,
      )
      const last = await thumbnailMenu(session(), low, 0.9, 0.9)
      await shoot(session(), 'page-menu-150-low')
      assert.ok(menuAtPointer(last), JSON.stringify(last))
      await closePageMenu(session())

      await interfaceSize(session(), 100)
      const plain = await thumbnailMenu(session(), 1, 0.9, 0.5)
      await shoot(session(), 'page-menu-100')
      assert.ok(menuAtPointer(plain), JSON.stringify(plain))
      const plainHeight = await run(session(), "return document.querySelector('.page-menu-rotate-left').getBoundingClientRect().height")
      assert.ok(entryHeight > plainHeight * 1.3, `${entryHeight} at 150 %, ${plainHeight} at 100 %`)
      await closePageMenu(session())
    })
  },
  // Hosting would advertise through the machine's mDNS responder: the program runs unadvertised.
  { args: files, env: { DBUS_SYSTEM_BUS_ADDRESS: 'unix:path=/nonexistent/brevane-test-bus' } },
)
