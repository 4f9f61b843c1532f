// Preferences and remembered view state, one local-storage key per value.
// Reading never fails: anything missing, unreadable or out of range gives the
// default. Writing is attempted; a full or refused storage changes nothing.

export const KEYS = {
  theme: 'Brevane_theme',
  uiScale: 'Brevane_ui_scale',
  pageAppearance: 'Brevane_page_appearance',
  defaultZoom: 'Brevane_default_zoom',
  defaultFit: 'Brevane_default_fit',
  skipSecurityWarnings: 'Brevane_skip_security_warnings',
  printAsImage: 'Brevane_print_as_image',
  recentLimit: 'Brevane_recent_limit',
  recentFiles: 'Brevane_recent_files',
  signatures: 'Brevane_signatures',
  clipboard: 'Brevane_clipboard',
  lastEnhancement: 'Brevane_last_enhancement',
  locale: 'Brevane_locale',
  lastDir: 'Brevane_last_dir',
  updateDismissedVersion: 'Brevane_update_dismissed_version',
  defaultAppOffer: 'Brevane_default_app_offer',
  agreementAccepted: 'Brevane_agreement_accepted',
  compressOptions: 'Brevane_compress_options',
  preferredScanner: 'Brevane_preferred_scanner',
  imagesToPdf: 'Brevane_images_to_pdf',
  measureScale: 'Brevane_measure_scale',
  myDetails: 'Brevane_my_details',
  toolSettings: 'brevane-tool-settings',
  sidebarWidth: 'brevane-sidebar-width',
  pageViewMode: 'brevane-page-view-mode',
  spreadView: 'brevane-spread-view',
  savedStamps: 'brevane-saved-stamps',
  gridCellSize: 'brevane-grid-cell-size',
  compareWindow: 'brevane-compare-window',
  enhanceWindow: 'brevane-enhance-window',
}

export const UI_SCALE_STEPS = [1, 1.15, 1.3, 1.5, 1.75, 2]
export const RECENT_LIMIT_CHOICES = [0, 5, 10, 15, 20, 30]
export const DEFAULT_TOOL_SETTINGS = Object.freeze({
  color: '#FFEB3B',
  textColor: '#000000',
  strokeWidth: 2,
  opacity: 0.5,
  fontSize: 14,
  fontFamily: 'Arial',
  fillStyle: 'solid',
})
const DEFAULT_ENHANCEMENT = Object.freeze({ background: 25, darken: 30 })

function storage() {
  try {
    return globalThis.localStorage ?? null
  } catch {
    return null
  }
}

export function readText(key) {
  try {
    return storage()?.getItem(key) ?? null
  } catch {
    return null
  }
}

// True when the value was stored.
export function writeText(key, value) {
  try {
    const s = storage()
    if (!s) return false
    s.setItem(key, String(value))
    return true
  } catch {
    return false
  }
}

export function removeKey(key) {
  try {
    storage()?.removeItem(key)
  } catch {
    // nothing to do
  }
}

// The parsed JSON, or undefined when missing or unreadable; onError hears
// about text that is there but does not parse.
export function readJson(key, onError) {
  const text = readText(key)
  if (text === null) return undefined
  try {
    return JSON.parse(text)
  } catch (err) {
    onError?.(err)
    return undefined
  }
}

// Throws when the value cannot be stored, for callers that log it.
export function writeJson(key, value) {
  const s = storage()
  if (!s) throw new Error('local storage is not available')
  s.setItem(key, JSON.stringify(value))
}

export function clampUiScale(value) {
  const n = typeof value === 'string' ? Number.parseFloat(value) : Number(value)
  if (!Number.isFinite(n) || n <= 0) return 1
  return Math.min(2, Math.max(1, n))
}

export function readUiScale() {
  const text = readText(KEYS.uiScale)
  return text === null ? 1 : clampUiScale(text)
}

export function applyUiScale(value, root = globalThis.document?.documentElement) {
  const scale = clampUiScale(value)
  root?.style.setProperty('--ui-scale', String(scale))
  return scale
}

const oneOf = (text, allowed, fallback) => (allowed.includes(text) ? text : fallback)

export function readThemePreference() {
  return oneOf(readText(KEYS.theme), ['light', 'dark', 'system'], 'system')
}

export function readPageAppearance() {
  return oneOf(readText(KEYS.pageAppearance), ['normal', 'invert', 'high-contrast'], 'normal')
}

export function readDefaultZoom() {
  const text = readText(KEYS.defaultZoom)
  if (text === null || text.trim() === '') return 1.25
  const n = Number(text)
  return Number.isFinite(n) && n >= 0.1 && n <= 10 ? n : 1.25
}

export function readDefaultFitMode() {
  return oneOf(readText(KEYS.defaultFit), ['width', 'page'], null)
}

export const readSkipSecurityWarnings = () => readText(KEYS.skipSecurityWarnings) === 'true'
export const readPrintAsImage = () => readText(KEYS.printAsImage) === 'true'

function readInteger(key) {
  const text = readText(key)
  if (text === null || !/^\s*-?\d+\s*$/.test(text)) return null
  return Number.parseInt(text, 10)
}

export function readRecentLimit() {
  const n = readInteger(KEYS.recentLimit)
  return n !== null && n >= 0 && n <= 50 ? n : 10
}

export function readSidebarWidth() {
  const n = readInteger(KEYS.sidebarWidth)
  return n === null ? 200 : Math.max(200, n)
}

export function readGridCellSize() {
  const n = readInteger(KEYS.gridCellSize)
  return n !== null && n >= 80 && n <= 300 ? n : 120
}

export const readPageViewMode = () => oneOf(readText(KEYS.pageViewMode), ['grid', 'list'], 'list')
export const readSpreadView = () => readText(KEYS.spreadView) === 'true'

export function readToolSettings() {
  const stored = readJson(KEYS.toolSettings)
  const base = { ...DEFAULT_TOOL_SETTINGS }
  return stored && typeof stored === 'object' && !Array.isArray(stored) ? { ...base, ...stored } : base
}

export function readLastEnhancement() {
  const stored = readJson(KEYS.lastEnhancement)
  if (stored && Number.isFinite(stored.background) && Number.isFinite(stored.darken)) {
    return { background: stored.background, darken: stored.darken }
  }
  return { ...DEFAULT_ENHANCEMENT }
}

export function readSavedStamps() {
  const stored = readJson(KEYS.savedStamps)
  if (!Array.isArray(stored)) return []
  return stored.filter((s) => s && typeof s.text === 'string' && typeof s.color === 'string').map((s) => ({ text: s.text, color: s.color }))
}

export function readDefaultAppOffer() {
  const stored = readJson(KEYS.defaultAppOffer)
  const s = stored && typeof stored === 'object' ? stored : {}
  return {
    launches: Number.isFinite(s.launches) ? s.launches : 0,
    neverAsk: s.neverAsk === true,
    notBefore: Number.isFinite(s.notBefore) ? s.notBefore : 0,
  }
}

export function writeDefaultAppOffer(offer) {
  try {
    writeJson(KEYS.defaultAppOffer, offer)
  } catch {
    // the offer is only a courtesy
  }
}

export const agreementAccepted = () => readText(KEYS.agreementAccepted) === 'true'
export const acceptAgreement = () => writeText(KEYS.agreementAccepted, 'true')
