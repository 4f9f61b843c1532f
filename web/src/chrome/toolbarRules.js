// Small rules of the toolbar, the tabs, the zoom box and the page box.
import { FileOutput, Library, Users } from 'lucide-vue-next'

export const COLOURS = ['#FFEB3B', '#FF9800', '#F44336', '#E91E63', '#9C27B0', '#3F51B5', '#2196F3', '#00BCD4', '#4CAF50', '#8BC34A', '#795548', '#000000']
export const STROKE_WIDTHS = [1, 1.5, 2, 3, 4, 6, 8, 12]
export const FONT_SIZES = [8, 10, 12, 14, 16, 18, 20, 24, 28, 32, 36, 48, 64, 72]

// How the toolbar draws commands whose declaration has no toolbar look of its own.
export const TOOLBAR_LOOK = {
  'export-pdf': { label: 'common.export', icon: FileOutput, class: 'export' },
  sharing: { label: 'toolbar.officeSharing', icon: Users, class: 'office-sharing' },
  'office-library': { label: 'toolbar.officeLibrary', icon: Library, class: 'office-library' },
}

// Which settings the toolbar shows for the current tool: the tool catalogue's.
export { toolSettingsFor } from '../viewer/tools/catalog.js'

export const sizeLabel = (n) => `${n}px`
export const widthLabel = (n) => `${n}pt`

export const CANDIDATE_FONTS = [
  'Arial',
  'Arial Black',
  'Calibri',
  'Cambria',
  'Candara',
  'Comic Sans MS',
  'Consolas',
  'Constantia',
  'Corbel',
  'Courier New',
  'Georgia',
  'Impact',
  'Lucida Console',
  'Lucida Sans Unicode',
  'Palatino Linotype',
  'Segoe UI',
  'Tahoma',
  'Times New Roman',
  'Trebuchet MS',
  'Verdana',
  'American Typewriter',
  'Andale Mono',
  'Avenir',
  'Avenir Next',
  'Baskerville',
  'Big Caslon',
  'Bodoni 72',
  'Bradley Hand',
  'Brush Script MT',
  'Chalkboard',
  'Cochin',
  'Copperplate',
  'Didot',
  'Futura',
  'Geneva',
  'Gill Sans',
  'Helvetica',
  'Helvetica Neue',
  'Herculanum',
  'Hoefler Text',
  'Lucida Grande',
  'Marker Felt',
  'Menlo',
  'Monaco',
  'Noteworthy',
  'Optima',
  'Palatino',
  'Papyrus',
  'Phosphate',
  'Rockwell',
  'San Francisco',
  'Savoye LET',
  'SignPainter',
  'Skia',
  'Snell Roundhand',
  'STIXGeneral',
  'Zapfino',
  'DejaVu Sans',
  'DejaVu Serif',
  'DejaVu Sans Mono',
  'Liberation Sans',
  'Liberation Serif',
  'Liberation Mono',
  'Noto Sans',
  'Noto Serif',
  'Ubuntu',
  'Ubuntu Mono',
  'Droid Sans',
  'Droid Serif',
  'Roboto',
  'Open Sans',
  'Lato',
  'Montserrat',
  'Source Sans Pro',
  'Raleway',
]

const byLowerCase = (names) => [...new Set(names)].sort((a, b) => (a.toLowerCase() < b.toLowerCase() ? -1 : a.toLowerCase() > b.toLowerCase() ? 1 : 0))
const PROBE = 'mmmmmmmmmmlli'

// Candidates measured between two pauses: each measure makes the engine look
// the family up, a few milliseconds apiece.
const MEASURES_PER_SLICE = 8

// The machine's font families, or null when none were found (the list stays).
// queryLocalFonts: the web view's local font access, when it has one;
// measure(font, text): a canvas's text width in that font; pause(): awaited
// between slices of measures, so the page keeps drawing meanwhile.
export async function detectFonts({ queryLocalFonts, measure, pause = null }) {
  if (typeof queryLocalFonts === 'function') {
    try {
      const names = byLowerCase((await queryLocalFonts()).map((f) => f.family).filter(Boolean))
      return names.length ? names : null
    } catch {
      // measured below
    }
  }
  console.info('Font Access API not available, using canvas detection')
  if (typeof measure !== 'function') return null
  // A missing font falls back to monospace and measures exactly like it.
  const reference = measure('72px monospace', PROBE)
  const present = []
  for (let i = 0; i < CANDIDATE_FONTS.length; i++) {
    if (pause && i > 0 && i % MEASURES_PER_SLICE === 0) await pause()
    const name = CANDIDATE_FONTS[i]
    if (measure(`72px "${name}", monospace`, PROBE) !== reference) present.push(name)
  }
  return present.length ? byLowerCase(present) : null
}

const TAB_LIMIT = 34
const TAB_TAIL = Math.ceil(33 * 0.55)
const TAB_HEAD = TAB_LIMIT - 1 - TAB_TAIL

export function shortTabTitle(title) {
  const chars = [...String(title ?? '')]
  if (chars.length <= TAB_LIMIT) return chars.join('')
  return `${chars.slice(0, TAB_HEAD).join('')}…${chars.slice(-TAB_TAIL).join('')}`
}

export const zoomPercent = (zoom) => `${Math.round(zoom * 1000) / 10}%`

export { zoomStepUp as zoomIn, zoomStepDown as zoomOut } from '../services/view.js'

export function pageTarget(n, count) {
  if (!(count > 0)) return 1
  return Math.min(count, Math.max(1, Math.round(n)))
}

// The page box's text as a page, or null when it is not a whole number.
export function parsePageText(text) {
  const t = String(text ?? '').trim()
  return /^\d+$/.test(t) ? Number(t) : null
}

export function tabTooltip(tab, doc, t, checkedOutBy, me) {
  const shared = doc?.shared
  if (shared) {
    const path = shared.folder ? `${shared.folder}/${doc.name}` : doc.name
    let text = t('share.library.tabTooltip', { office: shared.office ?? '', path })
    const holder = checkedOutBy?.[doc.id]
    if (shared.checkedOut) text += `\n${t('share.checkout.mine')}`
    else if (holder && holder !== me) text += `\n${t('share.checkout.theirs', { name: holder })}`
    return text
  }
  return doc?.path || tab.title
}
