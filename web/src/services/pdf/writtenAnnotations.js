// The annotations the editor itself wrote into a file (NM "brevane-" + id),
// found again with the PDF writing library. The viewer leaves their drawing
// to the model; a mark the stored model lost (another program rewrote the
// document information) is rebuilt from this standard form, so the next
// save does not delete it.
import { decodePDFRawStream, PDFArray, PDFDict, PDFHexString, PDFName, PDFNumber, PDFRawStream, PDFRef, PDFString } from 'pdf-lib'
import pako from 'pako'
import { NM_PREFIX } from './standardAnnotations.js'
import { imageDataUrl, validateAnnotation } from './annotationModel.js'
import { polygonArea, polylineLength, REAL_UNITS } from '../measure.js'
import { fromUser, rectFromUser } from '../pageFrame.js'
import { frameOfPage } from './pageBoxes.js'

const textOf = (v) => (v instanceof PDFString || v instanceof PDFHexString ? v.decodeText() : null)
const numOf = (v) => (v instanceof PDFNumber ? v.asNumber() : null)
const numbers = (arr) => (arr instanceof PDFArray ? arr.asArray().map((v) => numOf(v)) : null)
const look = (ctx, v) => (v instanceof PDFRef ? ctx.lookup(v) : v)

// The id pdf.js gives the annotation object.
const refId = (ref) => (ref.generationNumber ? `${ref.objectNumber}R${ref.generationNumber}` : `${ref.objectNumber}R`)

function hex(rgb) {
  if (!rgb || rgb.length !== 3 || rgb.some((c) => c === null)) return '#000000'
  return `#${rgb
    .map((c) =>
      Math.round(Math.min(1, Math.max(0, c)) * 255)
        .toString(16)
        .padStart(2, '0'),
    )
    .join('')}`.toUpperCase()
}

/**
 * Every editor-written annotation of the document, page by page.
 * frame: the page's frame, through which the written geometry is read back.
 * @returns {{pageIndex: number, ref: PDFRef, id: string, dict: PDFDict, frame: import('../pageFrame.js').PageFrame}[]}
 */
export function findWrittenAnnotations(doc) {
  const ctx = doc.context
  const found = []
  doc.getPages().forEach((page, pageIndex) => {
    const annots = look(ctx, page.node.get(PDFName.of('Annots')))
    if (!(annots instanceof PDFArray)) return
    const frame = frameOfPage(page)
    for (const entry of annots.asArray()) {
      if (!(entry instanceof PDFRef)) continue
      let dict
      try {
        dict = ctx.lookup(entry)
      } catch {
        continue
      }
      if (!(dict instanceof PDFDict)) continue
      const nm = textOf(dict.lookup(PDFName.of('NM')))
      if (nm === null || !nm.startsWith(NM_PREFIX) || nm.length === NM_PREFIX.length) continue
      found.push({ pageIndex, ref: entry, id: nm.slice(NM_PREFIX.length), dict, frame })
    }
  })
  return found
}

// pdf.js ids of the written annotations, by page index: the viewer does not draw them.
export function writtenIdsByPage(written) {
  const out = new Map()
  for (const w of written) {
    if (!out.has(w.pageIndex)) out.set(w.pageIndex, [])
    out.get(w.pageIndex).push(refId(w.ref))
  }
  return out
}

// The unlowered box of a markup annotation: its quadrilaterals.
function quadBox(dict, f) {
  const q = numbers(dict.lookup(PDFName.of('QuadPoints')))
  if (!q || q.length < 8 || q.some((v) => v === null)) return null
  const xs = q.filter((_, i) => i % 2 === 0)
  const ys = q.filter((_, i) => i % 2 === 1)
  return rectFromUser(f, [Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys)])
}

// Which way the marked text runs, from the quad's first edge (the top of the
// line from its start): quarter turns anticlockwise, 0 for none or along.
function quadTurn(dict) {
  const q = numbers(dict.lookup(PDFName.of('QuadPoints')))
  if (!q || q.length < 8 || q.some((v) => v === null)) return 0
  const dx = q[2] - q[0]
  const dy = q[3] - q[1]
  if (Math.abs(dx) >= Math.abs(dy)) return dx < 0 ? 180 : 0
  return dy > 0 ? 90 : 270
}

function borderWidth(dict) {
  const bs = dict.lookup(PDFName.of('BS'))
  return bs instanceof PDFDict ? numOf(bs.lookup(PDFName.of('W'))) : null
}

function points(list, f) {
  const out = []
  for (let i = 0; i + 1 < list.length; i += 2) if (list[i] !== null && list[i + 1] !== null) out.push(fromUser(f, list[i], list[i + 1]))
  return out
}

// "12.5 mm", "3,2 m²": the number and the unit of a measurement label.
function labelValue(label) {
  const m = /(-?\d[\d\s.,]*)\s*([a-zA-Z]+)/.exec(String(label ?? ''))
  if (!m || !REAL_UNITS.includes(m[2])) return null
  let digits = m[1].replace(/\s/g, '')
  // A comma is the decimal mark when it is the last separator.
  if (digits.lastIndexOf(',') > digits.lastIndexOf('.')) digits = digits.replace(/\./g, '').replace(',', '.')
  else digits = digits.replace(/,/g, '')
  const value = Number(digits)
  return Number.isFinite(value) && value > 0 ? { value, unit: m[2] } : null
}

// The scale that gives the written label back for these points.
function scaleFromLabel(kind, pts, label) {
  const v = labelValue(label)
  const size = kind === 'area' ? polygonArea(pts) : polylineLength(pts, kind === 'perimeter')
  if (!v || !(size > 0)) return null
  const real = kind === 'area' ? Math.sqrt(v.value / size) : v.value / size
  return { paper: 1, paperUnit: 'pt', real, realUnit: v.unit }
}

// A PNG of 8-bit samples (grey, grey with alpha, RGB or RGBA).
function encodePng(width, height, channels, samples) {
  const crcTable = []
  for (let n = 0; n < 256; n++) {
    let c = n
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
    crcTable[n] = c >>> 0
  }
  const crc = (bytes) => {
    let c = 0xffffffff
    for (const b of bytes) c = crcTable[(c ^ b) & 255] ^ (c >>> 8)
    return (c ^ 0xffffffff) >>> 0
  }
  const chunk = (type, data) => {
    const out = new Uint8Array(12 + data.length)
    const view = new DataView(out.buffer)
    view.setUint32(0, data.length)
    for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i)
    out.set(data, 8)
    view.setUint32(8 + data.length, crc(out.subarray(4, 8 + data.length)))
    return out
  }
  const header = new Uint8Array(13)
  const hv = new DataView(header.buffer)
  hv.setUint32(0, width)
  hv.setUint32(4, height)
  header[8] = 8
  header[9] = { 1: 0, 2: 4, 3: 2, 4: 6 }[channels]
  const stride = width * channels
  const raw = new Uint8Array((stride + 1) * height)
  for (let y = 0; y < height; y++) raw.set(samples.subarray(y * stride, (y + 1) * stride), y * (stride + 1) + 1)
  const parts = [Uint8Array.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header), chunk('IDAT', pako.deflate(raw)), chunk('IEND', new Uint8Array(0))]
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0))
  let at = 0
  for (const p of parts) {
    out.set(p, at)
    at += p.length
  }
  return out
}

const filters = (stream) => {
  const f = stream.dict.lookup(PDFName.of('Filter'))
  if (f instanceof PDFName) return [f.asString()]
  if (f instanceof PDFArray) return f.asArray().map((x) => (x instanceof PDFName ? x.asString() : ''))
  return []
}

// The picture of a written image mark, from its appearance: a JPEG as it is,
// 8-bit grey or RGB samples (with their soft mask) as a PNG.
function appearanceImage(ctx, dict) {
  const ap = dict.lookup(PDFName.of('AP'))
  const form = ap instanceof PDFDict ? look(ctx, ap.get(PDFName.of('N'))) : null
  if (!(form instanceof PDFRawStream)) return null
  const res = form.dict.lookup(PDFName.of('Resources'))
  const xobjects = res instanceof PDFDict ? res.lookup(PDFName.of('XObject')) : null
  const img = xobjects instanceof PDFDict ? look(ctx, xobjects.get(PDFName.of('Img'))) : null
  if (!(img instanceof PDFRawStream)) return null
  const f = filters(img)
  if (f.length === 1 && f[0] === '/DCTDecode') return imageDataUrl(img.contents)
  const width = numOf(img.dict.lookup(PDFName.of('Width')))
  const height = numOf(img.dict.lookup(PDFName.of('Height')))
  const bits = numOf(img.dict.lookup(PDFName.of('BitsPerComponent')))
  const space = img.dict.lookup(PDFName.of('ColorSpace'))
  const colours = space === PDFName.of('DeviceRGB') ? 3 : space === PDFName.of('DeviceGray') ? 1 : 0
  if (!(width > 0) || !(height > 0) || bits !== 8 || !colours) return null
  const pixels = decodePDFRawStream(img).decode()
  if (pixels.length < width * height * colours) return null
  let alpha = null
  const mask = look(ctx, img.dict.get(PDFName.of('SMask')))
  if (mask instanceof PDFRawStream) {
    const a = decodePDFRawStream(mask).decode()
    if (a.length >= width * height) alpha = a
  }
  const channels = colours + (alpha ? 1 : 0)
  const samples = new Uint8Array(width * height * channels)
  for (let p = 0; p < width * height; p++) {
    for (let c = 0; c < colours; c++) samples[p * channels + c] = pixels[p * colours + c]
    if (alpha) samples[p * channels + colours] = alpha[p]
  }
  return imageDataUrl(encodePng(width, height, channels, samples))
}

const LINE_KIND = { LineDimension: 'distance', PolyLineDimension: 'perimeter', PolygonDimension: 'area' }

// One written annotation as the record it was written from, or null when its
// form is not one the editor writes.
export function rebuildMark(ctx, { id, dict, frame: f }, pageNumber, { attachments = new Map(), now = Date.now } = {}) {
  const subtype = dict.lookup(PDFName.of('Subtype'))
  const kind = subtype instanceof PDFName ? subtype.asString().slice(1) : ''
  const rect = numbers(dict.lookup(PDFName.of('Rect')))
  if (!rect || rect.length !== 4 || rect.some((v) => v === null)) return null
  const colour = hex(numbers(dict.lookup(PDFName.of('C'))))
  const ca = numOf(dict.lookup(PDFName.of('CA')))
  const contents = textOf(dict.lookup(PDFName.of('Contents')))
  const author = textOf(dict.lookup(PDFName.of('T')))
  const width = borderWidth(dict)
  const rec = { id, color: colour, opacity: ca ?? 1, ...rectFromUser(f, rect) }
  if (width !== null && width > 0) rec.strokeWidth = width * f.unit
  const it = dict.lookup(PDFName.of('IT'))
  const intent = it instanceof PDFName ? it.asString().slice(1) : ''
  switch (kind) {
    case 'Highlight':
    case 'Underline':
    case 'StrikeOut': {
      Object.assign(rec, quadBox(dict, f) ?? {})
      if (kind === 'Highlight' && contents !== null) {
        // The quoted page text is not written; the comment stands in for it.
        Object.assign(rec, { type: 'comment', comment: contents, content: contents || ' ' })
        if (author) rec.author = author
      } else {
        rec.type = { Highlight: 'highlight', Underline: 'underline', StrikeOut: 'strikethrough' }[kind]
        const turn = quadTurn(dict)
        if (turn) rec.textTurn = turn
      }
      break
    }
    case 'Text':
      Object.assign(rec, { type: 'comment', width: 24, height: 24 })
      if (contents !== null) rec.comment = contents
      if (author) rec.author = author
      break
    case 'Square':
    case 'Circle':
      rec.type = kind === 'Square' ? 'rectangle' : 'circle'
      rec.fillStyle = dict.lookup(PDFName.of('IC')) instanceof PDFArray ? 'solid' : 'outline'
      break
    case 'Ink': {
      const lists = dict.lookup(PDFName.of('InkList'))
      const first = lists instanceof PDFArray ? numbers(look(ctx, lists.get(0))) : null
      const pts = first ? points(first, f) : []
      if (pts.length < 2) return null
      const xs = pts.map((p) => p.x)
      const ys = pts.map((p) => p.y)
      Object.assign(rec, {
        type: 'freehand',
        points: pts,
        x: Math.min(...xs),
        y: Math.min(...ys),
        width: Math.max(...xs) - Math.min(...xs),
        height: Math.max(...ys) - Math.min(...ys),
      })
      break
    }
    case 'Line':
    case 'PolyLine':
    case 'Polygon': {
      if (LINE_KIND[intent]) {
        const measureKind = LINE_KIND[intent]
        const list = numbers(dict.lookup(PDFName.of(measureKind === 'distance' ? 'L' : 'Vertices')))
        const pts = list ? points(list, f) : []
        const scale = scaleFromLabel(measureKind, pts, contents)
        if (pts.length < 2 || !scale) return null
        const xs = pts.map((p) => p.x)
        const ys = pts.map((p) => p.y)
        Object.assign(rec, {
          type: 'measure',
          points: pts,
          measure: { kind: measureKind, scale },
          content: contents ?? '',
          x: Math.min(...xs),
          y: Math.min(...ys),
          width: Math.max(...xs) - Math.min(...xs),
          height: Math.max(...ys) - Math.min(...ys),
        })
        break
      }
      const l = kind === 'Line' ? numbers(dict.lookup(PDFName.of('L'))) : null
      if (!l || l.length !== 4 || l.some((v) => v === null)) return null
      // An arrow's box runs from its tail to its head.
      const tail = fromUser(f, l[0], l[1])
      const head = fromUser(f, l[2], l[3])
      Object.assign(rec, { type: 'arrow', x: tail.x, y: tail.y, width: head.x - tail.x, height: head.y - tail.y })
      break
    }
    case 'Link': {
      const action = dict.lookup(PDFName.of('A'))
      const uri = action instanceof PDFDict ? textOf(action.lookup(PDFName.of('URI'))) : null
      if (!uri) return null
      Object.assign(rec, { type: 'link', linkUrl: uri })
      break
    }
    case 'FreeText': {
      const da = textOf(dict.lookup(PDFName.of('DA'))) ?? ''
      const size = /([\d.]+)\s+Tf/.exec(da)
      const rgb = /([\d.]+)\s+([\d.]+)\s+([\d.]+)\s+rg/.exec(da)
      Object.assign(rec, { type: 'text', content: contents ?? '' })
      if (size) rec.fontSize = Number(size[1]) * f.unit
      if (rgb) rec.color = hex([Number(rgb[1]), Number(rgb[2]), Number(rgb[3])])
      if (/Times|Serif/i.test(da)) rec.fontFamily = 'Times New Roman'
      else if (/Courier|Mono/i.test(da)) rec.fontFamily = 'Courier New'
      break
    }
    case 'Stamp': {
      rec.type = contents === 'Signature' ? 'signature' : 'image'
      const stored = attachments.get(`brevane_img_${id}`)
      try {
        rec.imageData = stored ? imageDataUrl(stored) : appearanceImage(ctx, dict)
      } catch (err) {
        console.warn('Could not read the picture of a written mark:', err)
      }
      if (!rec.imageData) delete rec.imageData
      break
    }
    default:
      return null
  }
  const valid = validateAnnotation(rec, pageNumber, now)
  if (!valid) return null
  if (rec.imageData) valid.imageData = rec.imageData
  return valid
}

/**
 * The marks of written annotations the stored model does not hold, by page number.
 * @param {Record<number, object[]>} model the stored model as read
 */
export function rebuildMissing(doc, written, model, options = {}) {
  const held = new Set(
    Object.values(model)
      .flat()
      .map((a) => a.id),
  )
  const out = {}
  for (const w of written) {
    if (held.has(w.id)) continue
    let rec = null
    try {
      rec = rebuildMark(doc.context, w, w.pageIndex + 1, options)
    } catch (err) {
      console.warn(`Could not read back the written mark ${w.id}:`, err)
    }
    if (!rec) continue
    held.add(w.id)
    ;(out[w.pageIndex + 1] ??= []).push(rec)
  }
  return out
}

// The pdf.js ids of the written annotations of these bytes, by page index;
// kept per bytes object, so a document is read for them once.
const idsOfBytes = new WeakMap()

export function rememberWrittenIds(bytes, ids) {
  if (bytes && typeof bytes === 'object') idsOfBytes.set(bytes, ids)
}

// The marks earlier saves wrote into these bytes, when they were looked for already; else null.
export const writtenIdsKnown = (bytes) => (bytes && typeof bytes === 'object' && idsOfBytes.get(bytes)) || null

export async function writtenIdsOf(bytes, load) {
  if (!bytes || typeof bytes !== 'object') return new Map()
  if (idsOfBytes.has(bytes)) return idsOfBytes.get(bytes)
  let ids = new Map()
  try {
    ids = writtenIdsByPage(findWrittenAnnotations(await load(bytes)))
  } catch (err) {
    console.warn('Could not look for the marks written by earlier saves:', err)
  }
  idsOfBytes.set(bytes, ids)
  return ids
}
