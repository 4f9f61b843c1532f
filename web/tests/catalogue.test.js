import { describe, expect, test } from 'vitest'
import { LANGUAGES, chooseInitialLocale, createAppI18n, loadLanguage, t, te } from '../src/i18n/index.js'

const memory = (value) => ({ getItem: () => value, setItem() {} })

describe('initial language', () => {
  test.each([
    { stored: null, languages: ['de-AT'], chosen: 'de' },
    { stored: null, languages: ['pt-PT'], chosen: 'pt-BR' },
    { stored: null, languages: ['pt'], chosen: 'pt-BR' },
    { stored: null, languages: ['PT-br'], chosen: 'pt-BR' },
    { stored: null, languages: ['zh-CN'], chosen: 'en' },
    { stored: null, languages: ['zh-CN', 'fr-CA'], chosen: 'fr' },
    { stored: 'xx', languages: ['nl-BE'], chosen: 'nl' },
    { stored: 'ja', languages: ['de-DE'], chosen: 'ja' },
    { stored: null, languages: [], language: 'el-GR', chosen: 'el' },
  ])('stored $stored and browser $languages choose $chosen', ({ stored, languages, language, chosen }) => {
    expect(chooseInitialLocale({ storage: memory(stored), navigator: { languages, language } })).toBe(chosen)
  })

  test('a storage that throws is the same as nothing stored', () => {
    const storage = {
      getItem() {
        throw new Error('denied')
      },
    }
    expect(chooseInitialLocale({ storage, navigator: { languages: ['it-IT'] } })).toBe('it')
  })
})

function flatten(tree, prefix = '', out = {}) {
  for (const [k, v] of Object.entries(tree)) {
    if (v && typeof v === 'object') flatten(v, prefix + k + '.', out)
    else out[prefix + k] = v
  }
  return out
}
const placeholders = (text) => [...new Set([...String(text).matchAll(/\{(\w+)\}/g)].map((m) => m[1]))].sort()

// Source JSON, before the build compiles it.
const sources = import.meta.glob('../src/i18n/*.json', { eager: true, query: '?raw', import: 'default' })
const files = Object.fromEntries(Object.entries(sources).map(([path, text]) => [path.match(/([\w-]+)\.json$/)[1], flatten(JSON.parse(text))]))

describe('catalogue files', () => {
  const COUNTS = {
    common: 25,
    menu: 94,
    about: 14,
    addPages: 17,
    app: 60,
    clipboard: 11,
    compress: 103,
    encrypt: 24,
    exportModal: 33,
    fileNotFound: 5,
    header: 3,
    merge: 9,
    metadata: 14,
    ocrModal: 28,
    pageSidebar: 15,
    passwordPrompt: 9,
    pdfa: 19,
    printModal: 20,
    saveConfirm: 5,
    saveProtection: 10,
    scanner: 26,
    security: 41,
    xfa: 16,
    sidebar: 2,
    signature: 17,
    split: 17,
    toolbar: 52,
    objectEdit: 23,
    update: 8,
    viewer: 46,
    welcome: 12,
    outline: 7,
    bates: 18,
    compare: 10,
    formField: 37,
    sign: 28,
    newDoc: 15,
    batch: 43,
    diagnostics: 3,
    problemReport: 16,
    redactSearch: 23,
    accessibility: 48,
    recovery: 11,
    headerFooter: 25,
    autofill: 33,
    findReplace: 16,
    defaultApp: 18,
    measure: 14,
    xfaSections: 11,
    preferences: 21,
    imagesToPdf: 25,
    history: 32,
    share: 181,
    enhance: 12,
    docTools: 9,
    keyNames: 3,
  }

  test('there is one file per language and nothing else', () => {
    expect(Object.keys(files).sort()).toEqual(LANGUAGES.map((l) => l.code).sort())
  })

  test('every language loads when chosen, and nothing else does', async () => {
    for (const l of LANGUAGES) expect(await loadLanguage(l.code)).toBe(true)
    expect(await loadLanguage('xx')).toBe(false)
  })

  test('English has the 56 namespaces with their message counts, plus the agreement texts', () => {
    const counts = {}
    for (const key of Object.keys(files.en)) {
      const ns = key.split('.')[0]
      counts[ns] = (counts[ns] ?? 0) + 1
    }
    const { agreement, ...rest } = counts
    expect(rest).toEqual(COUNTS)
    // The save question for documents opened with a password adds one namespace,
    // the document tools' results another, the keyboard's key names in shortcuts a third;
    // the question about a file another program changed adds four messages, the recovery
    // writer's trouble one.
    expect(Object.keys(COUNTS)).toHaveLength(56)
    expect(Object.values(COUNTS).reduce((a, b) => a + b)).toBe(1437)
    expect(agreement).toBeGreaterThanOrEqual(11)
  })

  test.each(LANGUAGES.map((l) => l.code))('%s has exactly the English keys and placeholders', (code) => {
    const file = files[code]
    expect(Object.keys(file).sort()).toEqual(Object.keys(files.en).sort())
    const differ = Object.keys(file).filter((k) => placeholders(file[k]).join() !== placeholders(files.en[k]).join())
    expect(differ).toEqual([])
    expect(Object.values(file).every((v) => typeof v === 'string' && v.length > 0)).toBe(true)
  })

  test.each([
    ['common.cancel', 'Cancel'],
    ['app.errors.openFile', 'Error opening file: {error}'],
    ['recovery.recoveredName', '{name} (recovered)'],
    ['newDoc.untitledName', 'Untitled.pdf'],
    ['share.history.copyName', '{name} (version {version}).pdf'],
    ['security.threat.launch', 'Launch action'],
    ['menu.saveFlatten', 'Save & Flatten...'],
    ['welcome.newBlankHint', 'Start from a blank page — build forms, add text and images'],
  ])('English %s reads %s', (key, text) => {
    expect(files.en[key]).toBe(text)
  })

  test('the dynamic key families are complete', () => {
    const family = (prefix, names) => names.map((n) => prefix + n)
    const keys = [
      ...family('security.threat.', [
        'document_script',
        'launch',
        'field_script',
        'submit_form',
        'import_data',
        'embedded_files',
        'xfa_scripts',
        'other_script',
        'form_formatting',
        'xfa',
        'auto_open',
      ]),
      ...family('security.threatHint.', ['document_script', 'launch', 'auto_open']),
      ...family('security.level_', ['high', 'medium', 'low']),
      ...family('compress.space_', ['images', 'fonts', 'content', 'attachments', 'metadata', 'structure', 'total']),
      ...family('share.role.', ['editor', 'reviewer', 'viewer']),
      ...family('newDoc.size_', ['letter', 'legal', 'a4', 'a5', 'tabloid']),
      ...family('defaultApp.steps_linux_', ['1', '2', '3']),
      ...family('defaultApp.steps_macos_', ['1', '2', '3']),
    ]
    expect(keys.filter((k) => !(k in files.en))).toEqual([])
  })
})

describe('lookup', () => {
  test('plural forms: English has three, Japanese one for every count', async () => {
    createAppI18n({ locale: 'en' })
    expect([0, 1, 5].map((n) => t('share.banner.computers', { count: n }, n))).toEqual([
      'No computers connected',
      '1 computer connected',
      '5 computers connected',
    ])
    await loadLanguage('ja')
    createAppI18n({ locale: 'ja' })
    const ja = [0, 1, 5].map((n) => t('share.banner.computers', { count: n }, n))
    expect(ja).toEqual(['0 台のコンピューターが接続中', '1 台のコンピューターが接続中', '5 台のコンピューターが接続中'])
  })

  test('a key missing from a translation shows English; an unknown key shows itself', () => {
    const en = { a: { b: 'Hello {name}' }, only: { en: 'English only' } }
    const de = { a: { b: 'Hallo {name}' } }
    createAppI18n({ messages: { en, de }, locale: 'de' })
    expect(t('a.b', { name: 'X' })).toBe('Hallo X')
    expect(t('only.en')).toBe('English only')
    expect(te('only.en')).toBe(true)
    expect(t('no.such.key')).toBe('no.such.key')
    expect(te('no.such.key')).toBe(false)
  })

  test('dates in parameters are written in the current language', () => {
    createAppI18n({ messages: { en: { m: 'at {when}' } }, locale: 'en' })
    const when = new Date(2024, 2, 15, 9, 30)
    const expected = new Intl.DateTimeFormat('en', { dateStyle: 'medium', timeStyle: 'short' }).format(when)
    expect(t('m', { when })).toBe('at ' + expected)
  })
})
