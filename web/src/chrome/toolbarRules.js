// Small rules of the toolbar, the tabs, the zoom box and the page box.

export const COLOURS = ['#FFEB3B', '#FF9800', '#F44336', '#E91E63', '#9C27B0', '#3F51B5', '#2196F3', '#00BCD4', '#4CAF50', '#8BC34A', '#795548', '#000000']
export const STROKE_WIDTHS = [1, 1.5, 2, 3, 4, 6, 8, 12]
export const FONT_SIZES = [8, 10, 12, 14, 16, 18, 20, 24, 28, 32, 36, 48, 64, 72]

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
