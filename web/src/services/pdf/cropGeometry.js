// Cropping a page as the person sees it: the margins are taken off the page
// as shown (turned, and in page units whatever its /UserUnit), and the marks
// the document stores for that page keep their place on the page's content,
// since their frame starts at the visible box's top left, which moves.
import { PDFHexString, PDFName, PDFString } from 'pdf-lib'
import { MARKER } from './annotationModel.js'
import { utf16Hex } from './storedModel.js'
import { frameOfPage } from './pageBoxes.js'
import { normalRect, shownSize, shownToUser } from '../pageFrame.js'

/**
 * The crop box [x0, y0, x1, y1] that keeps what lies inside the margins of the
 * page as shown, or null when they leave nothing.
 * @param {{left: number, top: number, right: number, bottom: number}} m
 */
function cropRect(frame, m) {
  const s = shownSize(frame)
  if (!(s.width - m.left - m.right > 0 && s.height - m.top - m.bottom > 0)) return null
  const r = normalRect([...shownToUser(frame, { x: m.left, y: m.top }), ...shownToUser(frame, { x: s.width - m.right, y: s.height - m.bottom })])
  return r && r[2] - r[0] > 0 && r[3] - r[1] > 0 ? r : null
}

// How far the stored frame's origin moved, in page units.
function originShift(before, after) {
  return { dx: (after.view[0] - before.view[0]) * before.unit, dy: (before.view[3] - after.view[3]) * before.unit }
}

function shiftMark(m, { dx, dy }) {
  const out = { ...m }
  if (Number.isFinite(m.x)) out.x = m.x - dx
  if (Number.isFinite(m.y)) out.y = m.y - dy
  if (Array.isArray(m.points)) out.points = m.points.map((p) => (p && Number.isFinite(p.x) && Number.isFinite(p.y) ? { ...p, x: p.x - dx, y: p.y - dy } : p))
  return out
}

// The stored model of the document with the marks of the shifted pages moved
// (shifts: page number -> shift). A model that cannot be read is left alone.
export function shiftStoredMarks(doc, shifts) {
  const info = doc.getInfoDict()
  const value = info.lookup(PDFName.of('Keywords'))
  const text = value instanceof PDFString || value instanceof PDFHexString ? value.decodeText() : null
  if (!text?.startsWith(`${MARKER}:`)) return
  let model
  try {
    model = JSON.parse(text.slice(MARKER.length + 1))
  } catch {
    return
  }
  if (!model || typeof model !== 'object') return
  for (const [n, shift] of shifts) {
    const list = model[String(n)]
    if (Array.isArray(list) && (shift.dx || shift.dy)) model[String(n)] = list.map((m) => (m && typeof m === 'object' ? shiftMark(m, shift) : m))
  }
  info.set(PDFName.of('Keywords'), utf16Hex(`${MARKER}:${JSON.stringify(model)}`))
}

/** Crops the page by margins of the page as shown; answers its origin's shift, or throws when nothing is left. */
export function cropPage(page, margins, n) {
  const before = frameOfPage(page)
  const r = cropRect(before, margins)
  if (!r) throw new Error(`the margins leave nothing of page ${n}`)
  page.setCropBox(r[0], r[1], r[2] - r[0], r[3] - r[1])
  return originShift(before, frameOfPage(page))
}
