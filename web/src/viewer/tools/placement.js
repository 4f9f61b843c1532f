// Placed marks: text boxes, stamps, links, comments, pasted text and new form fields.
import { safeLinkUrl } from '../../services/pdf/annotationModel.js'
import { toolNamed } from './catalog.js'

export const STAMPS = [
  { name: 'Approved', color: '#4CAF50', text: 'APPROVED' },
  { name: 'Rejected', color: '#F44336', text: 'REJECTED' },
  { name: 'Draft', color: '#FF9800', text: 'DRAFT' },
  { name: 'Confidential', color: '#9C27B0', text: 'CONFIDENTIAL' },
  { name: 'Final', color: '#2196F3', text: 'FINAL' },
  { name: 'Reviewed', color: '#00BCD4', text: 'REVIEWED' },
  { name: 'Paid', color: '#C62828', text: 'PAID' },
]
export const STAMP_COLOURS = ['#4CAF50', '#F44336', '#FF9800', '#9C27B0', '#2196F3', '#00BCD4', '#795548', '#000000']
export const FONTS = ['Arial', 'Helvetica', 'Times New Roman', 'Georgia', 'Courier New', 'Verdana', 'Trebuchet MS', 'Comic Sans MS']
export const MENU_SIZES = [8, 10, 12, 14, 16, 18, 20, 24, 28, 32, 36, 48]
export const OPACITIES = [1, 0.75, 0.5, 0.25]
export const CLICK_SLOP = 8

// The text box from a text-tool drag, in the displayed frame.
export function textBoxFromDrag(start, end, fontSize) {
  const w = Math.abs(end.x - start.x)
  const h = Math.abs(end.y - start.y)
  if (w < CLICK_SLOP && h < CLICK_SLOP) return { x: start.x, y: start.y, width: 200, height: fontSize + 10 }
  return { x: Math.min(start.x, end.x), y: Math.min(start.y, end.y), width: Math.max(60, w), height: Math.max(fontSize + 10, h) }
}

// The size and lines of a custom stamp.
export function customStampLayout(text) {
  const lines = String(text ?? '')
    .trim()
    .split(/\r?\n/)
  const longest = Math.max(...lines.map((l) => l.length))
  return {
    lines,
    width: Math.max(200, longest * 14.4 + 30),
    height: Math.max(60, lines.length * 31.2 + 30),
  }
}

// The address a link gets, or null for nothing: without a scheme it becomes a
// web address; only web and mail addresses are kept.
export function linkAddress(typed) {
  const url = String(typed ?? '').trim()
  if (!url) return null
  const full = /^(https?:\/\/|mailto:)/i.test(url) ? url : `https://${url}`
  return safeLinkUrl(full) ? full : null
}

// A box for pasted text of n characters, f the font size.
export function pasteBox(chars, f) {
  const width = Math.min(400, Math.max(150, 8 * chars))
  const perLine = Math.max(1, Math.floor((width - 8) / (0.55 * f)))
  const lines = Math.ceil(chars / perLine)
  return { width, height: Math.max(lines * 1.3 * f + 12, f + 16) }
}

export function pasteY(scrollTop, clientHeight, zoom, pageHeight) {
  if (!(pageHeight > 0)) return 50
  return Math.min(Math.max(50, (scrollTop + clientHeight / 4) / zoom), Math.max(50, pageHeight - 100))
}

// The comment popup's corner, kept inside the window.
export function popupPosition(x, y, winW, winH) {
  return { x: Math.max(8, Math.min(x, winW - 328)), y: Math.max(8, Math.min(y, winH - 268)) }
}

// Link target lines from a selection's rectangles (page units).
export function linkLines(rects) {
  const lines = []
  for (const r of rects) {
    const line = lines.find((l) => Math.abs(l.y - r.y) < 5 && Math.abs(l.height - r.height) < 5)
    if (line) {
      const right = Math.max(line.x + line.width, r.x + r.width)
      line.x = Math.min(line.x, r.x)
      line.width = right - line.x
    } else if (r.width > 2) lines.push({ x: r.x, y: r.y, width: r.width, height: r.height })
  }
  return lines
}

const usedNames = (annotations, fieldNames) =>
  new Set([...annotations.filter((a) => a.type === 'formfield' && a.fieldName).map((a) => a.fieldName), ...(fieldNames ?? [])])

export function newFieldName(prefix, annotations, fieldNames) {
  const used = usedNames(annotations, fieldNames)
  let n = 1
  while (used.has(`${prefix}_${n}`)) n++
  return `${prefix}_${n}`
}

// Field properties of a new form box; all: every mark of the document,
// page: the marks of its page.
export function formFieldProps(tool, page, all, fieldNames) {
  const fieldType = toolNamed(tool).field
  if (fieldType === 'radio') {
    const radios = page.filter((a) => a.type === 'formfield' && a.fieldType === 'radio' && a.fieldName)
    const newest = [...radios].sort((a, b) => new Date(b.createdAt) - new Date(a.createdAt))[0]
    const fieldName = newest ? newest.fieldName : newFieldName('field', all, fieldNames)
    const count = radios.filter((a) => a.fieldName === fieldName).length
    return { fieldType, fieldName, exportValue: `choice_${count + 1}` }
  }
  return { fieldType, fieldName: newFieldName(fieldType === 'signature' ? 'signature' : 'field', all, fieldNames) }
}
