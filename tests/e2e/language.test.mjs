// The interface in German and in Japanese, chosen as a person chooses it: the
// desktop's language on the first start (the agreement comes before any menu
// can be reached), then View > Language. The texts are read back from the
// page, and no label of the menu bar, the header or the toolbar is cut.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { REPO, programSuite, until } from './harness.mjs'
import { acceptAgreement, click, cutLabels, pointer, run, screenshot, visible } from './page.mjs'

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'
const ESCAPE = '\uE00C'

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-language-'))
after(() => fs.rmSync(folder, { recursive: true, force: true }))
const shots = process.env.BREVANE_SHOT_DIR ?? folder

// The desktop's language reaches the web view only through a locale the C
// library knows: the two are compiled here into a private folder.
const locales = path.join(folder, 'locales')
fs.mkdirSync(locales)
for (const name of ['de_DE', 'ja_JP']) execFileSync('localedef', ['-i', name, '-f', 'UTF-8', path.join(locales, `${name}.UTF-8`)])
const desktop = (lang, language) => ({ env: { LOCPATH: locales, LANG: lang, LANGUAGE: language } })

const file = path.join(folder, 'two.pdf')
execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-o', file, '-c', 'showpage showpage'])

function flatten(tree, prefix = '', out = {}) {
  for (const [k, v] of Object.entries(tree)) {
    if (v && typeof v === 'object') flatten(v, prefix + k + '.', out)
    else out[prefix + k] = v
  }
  return out
}
const catalogue = (code) => flatten(JSON.parse(fs.readFileSync(path.join(REPO, 'web/src/i18n', `${code}.json`), 'utf8')))
const en = catalogue('en')

// A few words every German or Japanese desktop program uses, so a catalogue
// left in English cannot pass by matching itself.
const ANCHORS = {
  de: { 'menu.file': 'Datei', 'menu.edit': 'Bearbeiten', 'menu.view': 'Ansicht', 'menu.help': 'Hilfe' },
  ja: { 'menu.file': 'ファイル', 'menu.edit': '編集', 'menu.view': '表示', 'menu.help': 'ヘルプ' },
}
const MENUS = ['file', 'edit', 'view', 'search', 'tools', 'help']

// The texts of the given keys in a language, each checked to be a translation.
function texts(code, keys) {
  const cat = catalogue(code)
  for (const [key, word] of Object.entries(ANCHORS[code])) assert.equal(cat[key], word, key)
  for (const key of keys) assert.notEqual(cat[key], en[key], `${code} ${key} is still English`)
  return cat
}

const text = (session, css) => run(session, 'const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null', [css])
const allText = (session, css) => run(session, 'return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())', [css])

// Every menu opened in turn by a click on its title, its entries checked.
async function menusFit(session, name) {
  const found = []
  for (const id of MENUS) {
    await click(session, `[data-menu="${id}"]`)
    await until(() => visible(session, `[data-menu-list="${id}"]`), `the ${id} menu`)
    found.push(...(await cutLabels(session, '.menu-bar')).map((c) => ({ menu: id, ...c })))
    if (id === 'file') fs.writeFileSync(path.join(shots, `${name}-file-menu.png`), await screenshot(session))
    await closeMenu(session)
  }
  return found
}

async function closeMenu(session) {
  await session.pressKeys([ESCAPE])
  await until(async () => !(await visible(session, '.menu-dropdown')), 'the menu to close')
}

// A menu entry found by what it reads, as a WebDriver element.
async function entryReading(session, css, label) {
  const ref = await until(
    () => run(session, `return [...document.querySelectorAll(arguments[0])].find((e) => e.querySelector('.menu-label')?.textContent.trim() === arguments[1]) ?? null`, [css, label]),
    `the menu entry ${label}`,
  )
  return ref[ELEMENT]
}

// View > Language > name, by pointer: the submenu opens under the pointer.
async function chooseLanguage(session, from, to) {
  const labels = catalogue(from)
  await click(session, '[data-menu="view"]')
  await until(() => visible(session, '[data-menu-list="view"]'), 'the View menu')
  const language = await entryReading(session, '[data-menu-list="view"] .has-submenu', labels['menu.language'])
  await pointer(session, [{ type: 'pointerMove', origin: { [ELEMENT]: language }, x: 0, y: 0 }])
  const name = { de: 'Deutsch', ja: '日本語', en: 'English' }[to]
  await session.elementClick(await entryReading(session, '.menu-submenu .menu-entry', name))
  await until(() => run(session, 'return document.documentElement.lang === arguments[0]', [to]), `the language ${to}`)
}

async function agreementShown(session, code, { viewOnly }) {
  const agreementKeys = viewOnly
    ? ['agreement.viewTitle', 'agreement.viewHeading', 'agreement.viewDescription', 'agreement.body']
    : ['agreement.title', 'agreement.heading', 'agreement.description', 'agreement.body', 'agreement.scrollHint', 'agreement.scrollHintDone', 'agreement.accept', 'agreement.decline']
  const t = texts(code, agreementKeys)
  await until(() => visible(session, '.agreement-text'), 'the agreement')
  assert.equal(await text(session, '.gtk-dialog-title'), t[viewOnly ? 'agreement.viewTitle' : 'agreement.title'])
  assert.equal(await text(session, '.agreement-heading'), t[viewOnly ? 'agreement.viewHeading' : 'agreement.heading'])
  assert.deepEqual(await allText(session, '.agreement-text p:not(:last-child)'), t['agreement.body'].split('\n\n'))
  if (!viewOnly) {
    // A text that (nearly) fits in the window counts as read at once.
    const scrolls = await run(session, "const b = document.querySelector('.agreement-text'); return b.scrollHeight > b.clientHeight + 50")
    assert.equal(await text(session, '.agreement-hint'), t[scrolls ? 'agreement.scrollHint' : 'agreement.scrollHintDone'])
    assert.equal(await text(session, '.agreement-accept'), t['agreement.accept'])
    assert.equal(await text(session, '.agreement-decline'), t['agreement.decline'])
  }
}

async function welcomeShown(session, code) {
  const keys = ['welcome.tagline', 'welcome.openPdf', 'welcome.openPdfHint', 'welcome.toOpenFile']
  const features = ['viewNavigate', 'addText', 'drawHighlight', 'mergeSplit'].map((f) => `welcome.features.${f}`)
  const t = texts(code, [...keys, ...features])
  await until(() => visible(session, '.welcome-screen'), 'the welcome screen')
  assert.equal(await text(session, '.welcome-tagline'), t['welcome.tagline'])
  assert.equal(await text(session, '.welcome-open .welcome-action-title'), t['welcome.openPdf'])
  assert.equal(await text(session, '.welcome-open .welcome-action-hint'), t['welcome.openPdfHint'])
  assert.deepEqual(await allText(session, '.welcome-features li'), features.map((k) => t[k]))
  assert.ok((await text(session, '.welcome-shortcut')).endsWith(t['welcome.toOpenFile']))
}

async function menusShown(session, code) {
  const entries = {
    file: ['menu.newBlank', 'menu.open', 'menu.addPages', 'menu.saveAs', 'menu.print', 'menu.quit'],
    help: ['agreement.menu', 'menu.aboutBrevane'],
  }
  const t = texts(code, [...MENUS.map((m) => `menu.${m}`), ...entries.file, ...entries.help])
  assert.deepEqual(await allText(session, '.menu-title'), MENUS.map((m) => t[`menu.${m}`]))
  for (const [id, keys] of Object.entries(entries)) {
    await click(session, `[data-menu="${id}"]`)
    await until(() => visible(session, `[data-menu-list="${id}"]`), `the ${id} menu`)
    const labels = await allText(session, `[data-menu-list="${id}"] .menu-label`)
    await closeMenu(session)
    for (const key of keys) assert.ok(labels.includes(t[key]), `${key} "${t[key]}" among ${JSON.stringify(labels)}`)
  }
}

// The header's and toolbar's own texts in the language.
async function toolbarShown(session, code) {
  const t = texts(code, ['header.open', 'common.save', 'toolbar.solid'])
  assert.equal(await text(session, '.header-open'), t['header.open'])
  assert.equal(await text(session, '.header-save'), t['common.save'])
  assert.equal(await text(session, '.page-of'), t['toolbar.pageOf'].replace('{count}', '2'))
  // The fill choice sits in the rectangle tool's colour list.
  await click(session, '.toolbar-button[data-tool="rectangle"]')
  await click(session, '.toolbar .tool-color')
  await until(() => visible(session, '.color-dropdown .fill-toggle'), 'the colour list')
  assert.equal(await text(session, '.color-dropdown .fill-toggle'), t['toolbar.solid'])
  await click(session, '.toolbar .tool-color')
  await click(session, '.toolbar-button[data-tool="select"]')
}

async function nothingCut(session, name) {
  const bars = await cutLabels(session, '.menu-bar, .toolbar, .app-header')
  fs.writeFileSync(path.join(shots, `${name}.png`), await screenshot(session))
  const menus = await menusFit(session, name)
  assert.deepEqual([...bars, ...menus], [], `cut labels (screenshots in ${shots})`)
}

async function openByDrop(session) {
  await run(
    session,
    `const dt = new DataTransfer()
     dt.setData('text/uri-list', 'file://' + encodeURI(arguments[0]))
     window.dispatchEvent(new DragEvent('dragenter', { dataTransfer: dt, bubbles: true }))
     window.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }))`,
    [file],
  )
  await until(() => run(session, "return [...document.querySelectorAll('.tab-title')].some((e) => e.textContent.trim() === 'two.pdf')"), 'the tab of two.pdf')
  await until(() => visible(session, '.page-of'), 'the page box')
}

// The shortcut each entry of a menu shows, by the entry's label; the menu is
// opened by a click on its title and closed again.
async function shortcutsShown(session, id) {
  await click(session, `[data-menu="${id}"]`)
  await until(() => visible(session, `[data-menu-list="${id}"]`), `the ${id} menu`)
  const pairs = await run(
    session,
    `return [...document.querySelectorAll(arguments[0])].map((e) => [e.querySelector('.menu-label')?.textContent.trim(), e.querySelector('.menu-shortcut')?.textContent.trim() ?? null])`,
    [`[data-menu-list="${id}"] .menu-entry`],
  )
  await closeMenu(session)
  return Object.fromEntries(pairs)
}

// Shortcuts in the language's own key names, in the File, Edit and View menus and on the welcome screen.
async function keyNamesShown(session, code, { ctrl, shift, del }) {
  const t = catalogue(code)
  const file = await shortcutsShown(session, 'file')
  assert.equal(file[t['menu.open']], `${ctrl}+O`)
  assert.equal(file[t['menu.saveAs']], `${ctrl}+${shift}+S`)
  const edit = await shortcutsShown(session, 'edit')
  assert.equal(edit[t['menu.undo']], `${ctrl}+Z`)
  assert.equal(edit[t['menu.delete']], del)
  assert.equal(edit[t['menu.preferences']], `${ctrl}+,`)
  const view = await shortcutsShown(session, 'view')
  assert.equal(view[t['menu.zoomIn']], `${ctrl}++`)
  const shown = [...Object.values(file), ...Object.values(edit), ...Object.values(view)].filter(Boolean)
  assert.deepEqual(shown.filter((s) => s.split(/\+(?!$)/).slice(0, -1).some((k) => k !== ctrl && k !== shift)), [], 'modifiers named otherwise')
  assert.equal(await text(session, '.welcome-shortcut kbd'), ctrl)
}

programSuite(
  'on a German desktop, then switched to Japanese by the menu',
  (suite) => {
    const { check } = suite
    const session = () => suite.app.session

    check('the first-run agreement is in German', async () => {
      await agreementShown(session(), 'de', { viewOnly: false })
      fs.writeFileSync(path.join(shots, 'de-agreement.png'), await screenshot(session()))
      await acceptAgreement(session())
    })

    check('the welcome screen and the menus are in German', async () => {
      await welcomeShown(session(), 'de')
      await menusShown(session(), 'de')
    })

    check('with a document open, the German header and toolbar read right and no label is cut', async () => {
      await openByDrop(session())
      await toolbarShown(session(), 'de')
      await nothingCut(session(), 'de')
    })

    check('View > Language > 日本語 turns the menus, toolbar and agreement Japanese, and nothing is cut', async () => {
      await chooseLanguage(session(), 'de', 'ja')
      await menusShown(session(), 'ja')
      await toolbarShown(session(), 'ja')
      await nothingCut(session(), 'ja')
      await click(session(), '[data-menu="help"]')
      await session().elementClick(await entryReading(session(), '[data-menu-list="help"] .menu-entry', catalogue('ja')['agreement.menu']))
      await agreementShown(session(), 'ja', { viewOnly: true })
      await click(session(), '.gtk-dialog-footer .gtk-button')
      await until(async () => !(await visible(session(), '.agreement-text')), 'the agreement to close')
    })

    check('closing the document shows the Japanese welcome screen; the menu brings German back', async () => {
      await session().pressKeys(['w'], ['\uE009'])
      await welcomeShown(session(), 'ja')
      await chooseLanguage(session(), 'ja', 'de')
      await welcomeShown(session(), 'de')
      await menusShown(session(), 'de')
    })

    check('the German menus name the keys as German keyboards do (Strg, Umschalt, Entf); English brings Ctrl and Del back', async () => {
      await keyNamesShown(session(), 'de', { ctrl: 'Strg', shift: 'Umschalt', del: 'Entf' })
      await chooseLanguage(session(), 'de', 'en')
      await keyNamesShown(session(), 'en', { ctrl: 'Ctrl', shift: 'Shift', del: 'Del' })
    })
  },
  desktop('de_DE.UTF-8', 'de_DE:de'),
)

programSuite(
  'on a Japanese desktop',
  (suite) => {
    const { check } = suite
    const session = () => suite.app.session

    check('the first-run agreement is in Japanese', async () => {
      await agreementShown(session(), 'ja', { viewOnly: false })
      fs.writeFileSync(path.join(shots, 'ja-agreement.png'), await screenshot(session()))
      await acceptAgreement(session())
    })

    check('the welcome screen and the menus are in Japanese; with a document open no label is cut', async () => {
      await welcomeShown(session(), 'ja')
      await menusShown(session(), 'ja')
      await openByDrop(session())
      await toolbarShown(session(), 'ja')
      await nothingCut(session(), 'ja-desktop')
    })
  },
  desktop('ja_JP.UTF-8', 'ja_JP:ja'),
)
