import { createI18n } from 'vue-i18n'
// Precompiled at build time: the page's policy allows no runtime compilation.
// English is the fallback and always here; the other languages load when
// chosen, so start-up carries English and the chosen one only.
import en from './en.json'

const LOADERS = import.meta.glob(['./*.json', '!./en.json'], { import: 'default' })
const loaded = { en }

const LOCALE_KEY = 'Brevane_locale'

// Menu order.
export const LANGUAGES = [
  { code: 'en', name: 'English' },
  { code: 'es', name: 'Español' },
  { code: 'fr', name: 'Français' },
  { code: 'de', name: 'Deutsch' },
  { code: 'pt-BR', name: 'Português (Brasil)' },
  { code: 'it', name: 'Italiano' },
  { code: 'nl', name: 'Nederlands' },
  { code: 'el', name: 'Ελληνικά' },
  { code: 'ja', name: '日本語' },
]

const CODES = LANGUAGES.map((l) => l.code)

function storedLocale(storage) {
  try {
    return storage?.getItem(LOCALE_KEY) ?? null
  } catch {
    return null
  }
}

function matchLanguage(tag) {
  if (typeof tag !== 'string' || !tag) return null
  const exact = CODES.find((c) => c.toLowerCase() === tag.toLowerCase())
  if (exact) return exact
  const primary = tag.split('-')[0].toLowerCase()
  if (primary === 'pt') return 'pt-BR'
  return CODES.includes(primary) ? primary : null
}

// The stored choice wins, then the web view's languages in order, then English.
export function chooseInitialLocale({ storage = globalThis.localStorage, navigator = globalThis.navigator } = {}) {
  const stored = storedLocale(storage)
  if (CODES.includes(stored)) return stored
  const tags = [...(navigator?.languages ?? []), navigator?.language]
  for (const tag of tags) {
    const code = matchLanguage(tag)
    if (code) return code
  }
  return 'en'
}

// vue-i18n reads two forms as "count 1 | anything else", so 0 would take the
// plural; each language's own rule decides instead (French and Brazilian
// Portuguese write 0 in the singular). Other form counts keep vue-i18n's choice.
function pluralRule(code) {
  const rules = new Intl.PluralRules(code)
  return (choice, forms, standard) => (forms === 2 ? (rules.select(Math.abs(choice)) === 'one' ? 0 : 1) : standard(choice, forms))
}

const PLURAL_RULES = Object.fromEntries(CODES.filter((c) => c !== 'en').map((c) => [c, pluralRule(c)]))

// Named formats for d(): `short` a date alone, `long` a date with its time.
// Every language has every one; the language's own conventions do the rest.
export const DATE_FORMATS = { short: { dateStyle: 'medium' }, long: { dateStyle: 'medium', timeStyle: 'short' } }
export const DATETIME_FORMATS = Object.fromEntries(CODES.map((c) => [c, DATE_FORMATS]))

let active = null

export function createAppI18n({ messages = { ...loaded }, locale } = {}) {
  active = createI18n({
    legacy: false,
    globalInjection: true,
    locale: locale ?? chooseInitialLocale(),
    fallbackLocale: 'en',
    messages,
    pluralRules: PLURAL_RULES,
    datetimeFormats: DATETIME_FORMATS,
    missingWarn: false,
    fallbackWarn: false,
    warnHtmlMessage: false,
  })
  return active
}

// Loads a language's messages once; answers whether the language exists.
export async function loadLanguage(code) {
  if (!CODES.includes(code)) return false
  loaded[code] ??= await LOADERS[`./${code}.json`]()
  if (active && !active.global.availableLocales.includes(code)) active.global.setLocaleMessage(code, loaded[code])
  return true
}

function composer() {
  if (!active) createAppI18n()
  return active.global
}

// The current language's message, else English, else the key; count picks
// the plural form where one is given.
export function t(key, params = {}, count) {
  const g = composer()
  const named = formatDates(params, g.locale.value)
  return count === undefined ? g.t(key, named) : g.t(key, named, count)
}

export function te(key) {
  const g = composer()
  return g.te(key) || g.te(key, 'en')
}

export function currentLocale() {
  return composer().locale.value
}

export async function setLanguage(code, storage = globalThis.localStorage) {
  if (!(await loadLanguage(code))) return
  composer().locale.value = code
  try {
    storage?.setItem(LOCALE_KEY, code)
  } catch {
    // the choice still holds for this session
  }
  if (typeof document !== 'undefined') document.documentElement.lang = code
}

export function formatDate(value, locale = currentLocale()) {
  const date = value instanceof Date ? value : new Date(value)
  if (Number.isNaN(date.getTime())) return String(value)
  return new Intl.DateTimeFormat(locale, DATE_FORMATS.long).format(date)
}

// Date parameters are written in the reader's language before the lookup.
function formatDates(params, locale) {
  if (!params || typeof params !== 'object') return params
  let out = params
  for (const [name, value] of Object.entries(params)) {
    if (value instanceof Date) {
      if (out === params) out = { ...params }
      out[name] = formatDate(value, locale)
    }
  }
  return out
}
