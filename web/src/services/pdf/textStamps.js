// Text stamped into the page content: header and footer bands with page
// tokens, and Bates numbers running on across documents. Both write with the
// standard fonts when the text allows, else with the embedded DejaVu Sans
// subset, so no character of a label is lost.
import { degrees, rgb } from 'pdf-lib'
import { loadPdfDocument } from './pdfLoader.js'
import { fontChooser } from './fonts.js'
import { formatBatesLabel } from '../batesLabel.js'
import { shownSize, toStored, toUser } from '../pageFrame.js'
import { frameOfPage } from './pageBoxes.js'

export { formatBatesLabel }

/**
 * @typedef {{left: string, center: string, right: string}} BandTexts
 * @typedef {{header: BandTexts, footer: BandTexts, fontSize?: number, family?: string, color?: string,
 *   fromPage?: number, toPage?: number|null, startNumber?: number}} HeaderFooterSettings
 * @typedef {{date: string, title: string, fileName: string}} TokenContext
 * @typedef {{prefix?: string, suffix?: string, start?: number, digits?: number, position?: 'header'|'footer',
 *   align?: 'left'|'center'|'right', fontSize?: number}} BatesSettings
 */

export const TOKENS = ['{page}', '{pages}', '{date}', '{title}', '{filename}']
const SIDE = 24
const EDGE = 20

export function expandTokens(text, page, pages, context = {}) {
  const values = { page, pages, date: context.date ?? '', title: context.title ?? '', filename: context.fileName ?? '' }
  return String(text ?? '').replace(/\{(page|pages|date|title|filename)\}/gi, (_, name) => String(values[name.toLowerCase()]))
}

const whole = (v) => (typeof v === 'number' && Number.isFinite(v) ? Math.floor(v) : NaN)

export function pageRange(settings, pageCount) {
  const from = Math.max(1, Number.isNaN(whole(settings.fromPage)) ? 1 : whole(settings.fromPage))
  const to = Math.min(pageCount, settings.toPage == null || Number.isNaN(whole(settings.toPage)) ? pageCount : whole(settings.toPage))
  const out = []
  for (let n = from; n <= to; n++) out.push(n - 1)
  return out
}

const BANDS = ['left', 'center', 'right']

export function textsFor(settings, pageCount, context) {
  const range = pageRange(settings, pageCount)
  const start = Number.isFinite(settings.startNumber) ? settings.startNumber : 1
  const last = start + range.length - 1
  const expand = (band, k) => Object.fromEntries(BANDS.map((a) => [a, expandTokens(settings[band]?.[a] ?? '', start + k, last, context)]))
  return range.map((pageIndex, k) => ({ pageIndex, header: expand('header', k), footer: expand('footer', k) }))
}

// The visible page as shown, and the shown point (left, baseline from the
// top) on it, in the page's own space.
function placement(frame, band, align, width, size) {
  const { width: shownW, height: shownH } = shownSize(frame)
  const left = align === 'right' ? shownW - SIDE - width : align === 'center' ? shownW / 2 - width / 2 : SIDE
  const base = band === 'header' ? EDGE + size : shownH - EDGE
  const [x, y] = toUser(frame, toStored({ x: left, y: base }, frame.rotation, frame.width, frame.height))
  return { x, y, rotate: degrees(frame.rotation) }
}

export function drawInBand(page, text, band, align, font, size, color = rgb(0, 0, 0)) {
  if (!text) return
  const frame = frameOfPage(page)
  const where = placement(frame, band, align, font.widthOfTextAtSize(text, size), size)
  page.drawText(text, { ...where, font, size: size / frame.unit, color })
}

function colorOf(hex) {
  const m = /^#?([0-9a-f]{6})$/i.exec(String(hex ?? ''))
  if (!m) return rgb(0, 0, 0)
  const v = parseInt(m[1], 16)
  return rgb(((v >> 16) & 255) / 255, ((v >> 8) & 255) / 255, (v & 255) / 255)
}

export const bandFontSize = (size) => Math.min(24, Math.max(6, size || 10))

/** @param {HeaderFooterSettings} settings @param {TokenContext} context */
export async function applyHeaderFooter(bytes, settings, context) {
  const doc = await loadPdfDocument(bytes, { updateMetadata: false })
  const pages = doc.getPages()
  const texts = textsFor(settings, pages.length, context)
  const choice = { generic: settings.family }
  const runs = texts.flatMap((t) => [...BANDS.map((a) => t.header[a]), ...BANDS.map((a) => t.footer[a])]).map((text) => ({ text, choice }))
  const font = (await fontChooser(doc, runs))(choice)
  const size = bandFontSize(settings.fontSize)
  const color = colorOf(settings.color)
  for (const t of texts) {
    for (const band of ['header', 'footer']) for (const a of BANDS) drawInBand(pages[t.pageIndex], t[band][a], band, a, font, size, color)
  }
  return doc.save()
}

/** @param {BatesSettings} settings @returns {Promise<{bytes: Uint8Array, lastNumber: number}>} */
export async function applyBatesNumbers(bytes, settings) {
  const doc = await loadPdfDocument(bytes, { updateMetadata: false })
  const pages = doc.getPages()
  const start = Number.isFinite(settings.start) ? settings.start : 1
  const labels = pages.map((_, i) => formatBatesLabel(settings, start + i))
  const font = (
    await fontChooser(
      doc,
      labels.map((text) => ({ text })),
    )
  )({ generic: 'sans-serif' })
  const size = settings.fontSize || 10
  pages.forEach((page, i) => drawInBand(page, labels[i], settings.position === 'header' ? 'header' : 'footer', settings.align ?? 'right', font, size))
  return { bytes: await doc.save(), lastNumber: start + pages.length - 1 }
}
