import { beforeAll, describe, expect, test } from 'vitest'
import { LANGUAGES, createAppI18n, loadLanguage, t } from '../src/i18n/index.js'

// The other languages load on demand in the program; here all of them, once.
beforeAll(() => Promise.all(LANGUAGES.map((l) => loadLanguage(l.code))))

function flatten(tree, prefix = '', out = {}) {
  for (const [k, v] of Object.entries(tree)) {
    if (v && typeof v === 'object') flatten(v, prefix + k + '.', out)
    else out[prefix + k] = v
  }
  return out
}

const nameOf = (path) => path.match(/([\w-]+)\.json$/)[1]
const load = (glob) => Object.fromEntries(Object.entries(glob).map(([path, text]) => [nameOf(path), JSON.parse(text)]))

// Source JSON, before the build compiles it.
const catalogues = load(import.meta.glob('../src/i18n/*.json', { eager: true, query: '?raw', import: 'default' }))
// Per language, the keys whose text reads the same as in English, each with its reason.
const sameLists = load(import.meta.glob('./i18n-same/*.json', { eager: true, query: '?raw', import: 'default' }))

const en = flatten(catalogues.en)
const OTHERS = LANGUAGES.map((l) => l.code).filter((c) => c !== 'en')
// Plural forms per language: Japanese has one, the others singular and plural.
const FORMS = { es: 2, fr: 2, de: 2, 'pt-BR': 2, it: 2, nl: 2, el: 2, ja: 1 }
const forms = (text) => String(text).split(' | ')
const tokens = (text) => [...String(text).matchAll(/\{\w+\}|<\/?\w+>/g)].map((m) => m[0]).sort()
const plurals = Object.keys(en).filter((k) => forms(en[k]).length > 1)

test('English plural messages have three forms: zero, one, more', () => {
  expect(plurals).toContain('share.banner.computers')
  for (const key of plurals) expect(forms(en[key]), key).toHaveLength(3)
})

describe.each(OTHERS)('%s', (code) => {
  const file = flatten(catalogues[code] ?? {})
  const same = sameLists[code] ?? {}

  test('a text equals the English one only where the list of same texts gives a reason', () => {
    const unlisted = Object.keys(en).filter((k) => file[k] === en[k] && !(k in same))
    expect(unlisted).toEqual([])
    // The list stays honest: every entry is a real key, still the same, with a reason.
    const stale = Object.entries(same).filter(([k, why]) => file[k] !== en[k] || typeof why !== 'string' || !why.trim())
    expect(stale.map(([k]) => k)).toEqual([])
  })

  test('every placeholder and tag of English is in the translation', () => {
    const missing = Object.keys(en).filter((k) => tokens(en[k]).some((tok) => !tokens(file[k]).includes(tok)))
    expect(missing).toEqual([])
    // Markup is inserted as HTML: a translation adds no tag of its own.
    const tags = (text) =>
      tokens(text)
        .filter((tok) => tok.startsWith('<'))
        .join()
    expect(Object.keys(en).filter((k) => tags(file[k]) !== tags(en[k]))).toEqual([])
  })

  test(`plural messages have ${FORMS[code]} form(s), and no other message is split into forms`, () => {
    const wrong = Object.keys(en).filter((k) => forms(file[k]).length !== (plurals.includes(k) ? FORMS[code] : 1))
    expect(wrong).toEqual([])
  })
})

describe("the count picks the language's own plural form", () => {
  // Index of the form chosen for the counts 0, 1, 2 and 5.
  const CHOSEN = {
    es: [1, 0, 1, 1],
    fr: [0, 0, 1, 1],
    de: [1, 0, 1, 1],
    'pt-BR': [0, 0, 1, 1],
    it: [1, 0, 1, 1],
    nl: [1, 0, 1, 1],
    el: [1, 0, 1, 1],
    ja: [0, 0, 0, 0],
  }

  test.each(OTHERS)('%s', (code) => {
    const text = flatten(catalogues[code] ?? {})['share.banner.computers']
    createAppI18n({ locale: code })
    const shown = [0, 1, 2, 5].map((n) => t('share.banner.computers', { count: n }, n))
    const expected = CHOSEN[code].map((i, n) => forms(text)[i]?.replaceAll('{count}', String([0, 1, 2, 5][n])))
    expect(shown).toEqual(expected)
  })

  test('a made-up two-form message follows the same rules', () => {
    const messages = { en: { m: 'none | one | many' }, fr: { m: '{count} fichier | {count} fichiers' }, es: { m: '{count} archivo | {count} archivos' } }
    createAppI18n({ messages, locale: 'fr' })
    expect([0, 1, 2].map((n) => t('m', { count: n }, n))).toEqual(['0 fichier', '1 fichier', '2 fichiers'])
    createAppI18n({ messages, locale: 'es' })
    expect([0, 1, 2].map((n) => t('m', { count: n }, n))).toEqual(['0 archivos', '1 archivo', '2 archivos'])
    createAppI18n({ messages, locale: 'en' })
    expect([0, 1, 2].map((n) => t('m', { count: n }, n))).toEqual(['none', 'one', 'many'])
  })
})
