// The editor's marks as stored in a saved document: the Keywords marker, the
// JSON model and its field-by-field validation. Nothing read here is trusted.
import { validMeasure } from '../measure.js'

export const MARKER = 'Brevane_Annotations'
export const IMAGE_PREFIX = 'brevane_img_'
export const KINDS = [
  'text',
  'highlight',
  'underline',
  'strikethrough',
  'rectangle',
  'circle',
  'arrow',
  'freehand',
  'image',
  'signature',
  'stamp',
  'comment',
  'redaction',
  'formfield',
  'link',
  'measure',
]
export const IMAGE_KINDS = ['image', 'signature', 'stamp']
const FIELD_TYPES = ['text', 'checkbox', 'dropdown', 'radio', 'signature']
// Text markup over text running up or down the unrotated page keeps which way
// (quarter turns anticlockwise), so its bars and quads follow the text.
const MARKUP_KINDS = ['highlight', 'underline', 'strikethrough']
const TEXT_TURNS = [90, 180, 270]

const isNum = (v) => typeof v === 'number' && Number.isFinite(v)
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v))
const isColor = (v) => typeof v === 'string' && /^#[0-9a-fA-F]{3,8}$/.test(v)
const isFamily = (v) => typeof v === 'string' && v.length > 0 && /^[A-Za-z0-9 -]+$/.test(v.slice(0, 100))
const textIn = (v, lo, hi) => typeof v === 'string' && v.length >= lo && v.length <= hi
// Addresses a mark may carry: only those the desktop may be asked to open.
export const safeLinkUrl = (v) => textIn(v, 1, 9999) && /^(https?|mailto):/i.test(v.trim())
// Pictures only as PNG or JPEG data.
const safeImageData = (v) => typeof v === 'string' && /^data:image\/(png|jpe?g);base64,[A-Za-z0-9+/=\s]+$/i.test(v)

function date(v, now) {
  if (typeof v === 'string' || isNum(v)) {
    const d = new Date(v)
    if (!Number.isNaN(d.getTime())) return d
  }
  return new Date(now())
}

function run(r) {
  if (!r || typeof r !== 'object' || Array.isArray(r)) return null
  const out = {}
  if (typeof r.text === 'string') out.text = r.text.slice(0, 100000)
  if (isColor(r.color)) out.color = r.color
  if (isNum(r.fontSize) && r.fontSize >= 1 && r.fontSize <= 999) out.fontSize = r.fontSize
  if (isFamily(r.fontFamily)) out.fontFamily = r.fontFamily.slice(0, 100)
  for (const k of ['bold', 'italic', 'underline']) if (typeof r[k] === 'boolean') out[k] = r[k]
  return out
}

// One record, validated; null when it cannot be shown.
export function validateAnnotation(json, pageNumber, now = Date.now) {
  if (!json || typeof json !== 'object' || Array.isArray(json)) return null
  if (typeof json.id !== 'string' || !json.id) return null
  if (!KINDS.includes(json.type)) return null
  const a = {
    id: json.id,
    type: json.type,
    pageNumber,
    x: isNum(json.x) ? Math.max(0, json.x) : 0,
    y: isNum(json.y) ? Math.max(0, json.y) : 0,
    // An arrow's box runs from its tail to its head, so it may point up or left.
    width: isNum(json.width) ? clamp(json.width, json.type === 'arrow' ? -10000 : 0, 10000) : 0,
    height: isNum(json.height) ? clamp(json.height, json.type === 'arrow' ? -10000 : 0, 10000) : 0,
    color: isColor(json.color) ? json.color : '#000000',
    opacity: isNum(json.opacity) ? clamp(json.opacity, 0, 1) : 1,
    content: typeof json.content === 'string' ? json.content.slice(0, 100000) : '',
    fontSize: isNum(json.fontSize) ? clamp(json.fontSize, 1, 999) : 14,
    fontFamily: isFamily(json.fontFamily) ? json.fontFamily.slice(0, 100) : 'Arial',
    strokeWidth: isNum(json.strokeWidth) ? clamp(json.strokeWidth, 0.5, 50) : 2,
    createdAt: date(json.createdAt, now),
    updatedAt: date(json.updatedAt, now),
  }
  if (json.fontWeight === 'bold' || json.fontWeight === 'normal') a.fontWeight = json.fontWeight
  if (json.fontStyle === 'italic' || json.fontStyle === 'normal') a.fontStyle = json.fontStyle
  if (Array.isArray(json.points)) {
    a.points = json.points
      .filter((p) => p && isNum(p.x) && isNum(p.y))
      .slice(0, 10000)
      .map((p) => ({ x: Math.max(0, p.x), y: Math.max(0, p.y) }))
  }
  if (a.type === 'measure') {
    if (!validMeasure(json.measure) || !a.points || a.points.length < 2) return null
    const s = json.measure.scale
    a.measure = { kind: json.measure.kind, scale: { paper: s.paper, paperUnit: s.paperUnit, real: s.real, realUnit: s.realUnit } }
  }
  if (json.fillStyle === 'solid' || json.fillStyle === 'outline') a.fillStyle = json.fillStyle
  if (typeof json.locked === 'boolean') a.locked = json.locked
  if (safeLinkUrl(json.linkUrl)) a.linkUrl = json.linkUrl
  if (isNum(json.textAscent) && json.textAscent > 0) a.textAscent = json.textAscent
  if (MARKUP_KINDS.includes(a.type) && TEXT_TURNS.includes(json.textTurn)) a.textTurn = json.textTurn
  if (textIn(json.groupId, 1, 99)) a.groupId = json.groupId
  if (typeof json.comment === 'string' && json.comment.length < 100000) a.comment = json.comment
  if (typeof json.author === 'string' && json.author.length < 500) a.author = json.author
  if (Array.isArray(json.richContent)) a.richContent = json.richContent.slice(0, 1000).map(run).filter(Boolean)
  if (FIELD_TYPES.includes(json.fieldType)) a.fieldType = json.fieldType
  if (textIn(json.fieldName, 1, 499)) a.fieldName = json.fieldName
  if (textIn(json.originalFieldName, 1, 499)) a.originalFieldName = json.originalFieldName
  if (textIn(json.fieldValue, 1, 99999)) a.fieldValue = json.fieldValue
  if (typeof json.fieldChecked === 'boolean') a.fieldChecked = json.fieldChecked
  if (Array.isArray(json.fieldOptions)) {
    a.fieldOptions = json.fieldOptions
      .filter((o) => typeof o === 'string')
      .slice(0, 500)
      .map((o) => o.slice(0, 1000))
  }
  if (textIn(json.exportValue, 1, 499)) a.exportValue = json.exportValue
  if (['none', 'number', 'date'].includes(json.fieldFormat)) a.fieldFormat = json.fieldFormat
  if (isNum(json.tabIndex) && json.tabIndex >= 0) a.tabIndex = Math.floor(json.tabIndex)
  for (const k of ['required', 'readOnly', 'multiline']) if (typeof json[k] === 'boolean') a[k] = json[k]
  if (isNum(json.maxLength) && Math.floor(json.maxLength) > 0) a.maxLength = Math.floor(json.maxLength)
  if (IMAGE_KINDS.includes(a.type) && typeof json.imageAttachment === 'string' && json.imageAttachment.startsWith(IMAGE_PREFIX)) {
    a.imageAttachment = json.imageAttachment
  }
  return a
}

const validPage = (n) => Number.isInteger(n) && n >= 1 && n <= 10000

// Markup from elsewhere (the office library): the record, or null.
export function reviveAnnotation(json, pageNumber, now = Date.now) {
  if (!validPage(pageNumber)) return null
  const a = validateAnnotation(json, pageNumber, now)
  if (!a) return null
  delete a.imageAttachment
  if (typeof json.imageData === 'string' && json.imageData.startsWith('data:image/') && safeImageData(json.imageData)) {
    a.imageData = json.imageData
  }
  return a
}

// Keywords text -> {pageNumber: [records]}; throws SyntaxError on bad JSON.
export function parseStoredModel(keywords, now = Date.now) {
  const model = {}
  if (typeof keywords !== 'string' || !keywords.startsWith(`${MARKER}:`)) return model
  const parsed = JSON.parse(keywords.slice(MARKER.length + 1))
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return model
  for (const [key, list] of Object.entries(parsed)) {
    if (!/^\d+$/.test(key)) continue
    const n = parseInt(key, 10)
    if (!validPage(n) || !Array.isArray(list)) continue
    const kept = list.map((r) => validateAnnotation(r, n, now)).filter(Boolean)
    if (kept.length) model[n] = kept
  }
  return model
}

export function imageDataUrl(bytes) {
  const type = bytes[0] === 137 && bytes[1] === 80 ? 'image/png' : 'image/jpeg'
  let binary = ''
  for (let i = 0; i < bytes.length; i += 32768) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768))
  return `data:${type};base64,${btoa(binary)}`
}

// Pictures from the attachments into their marks; the attachment name goes either way.
export function attachImages(model, attachments) {
  for (const list of Object.values(model)) {
    for (const a of list) {
      if (!a.imageAttachment) continue
      const bytes = attachments.get(a.imageAttachment)
      if (bytes) a.imageData = imageDataUrl(bytes)
      delete a.imageAttachment
    }
  }
  return model
}
