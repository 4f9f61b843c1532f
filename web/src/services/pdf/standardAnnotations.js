// The editor's marks as ordinary PDF annotations with their own appearance,
// for other readers. Write-only: the ones of earlier saves go on every save.
import { PDFArray, PDFDict, PDFHexString, PDFName, PDFNumber, PDFRef, PDFString } from 'pdf-lib'
import { baselines, fontChooser, layoutRuns, markRuns, textRunsOf, underlineStrokes, wordWrap } from './fonts.js'
import { labelPoint } from '../measure.js'
import { splitDataUrl } from './storedModel.js'
import { frameOfPage } from './pageBoxes.js'
import { normalRect, normalRotation } from '../pageFrame.js'

export const NM_PREFIX = 'brevane-'

const num = (v) => {
  const r = Math.round(Number(v) * 10000) / 10000
  return Object.is(r, -0) || !Number.isFinite(r) ? '0' : String(r)
}
const clamp01 = (v, dflt = 1) => (typeof v === 'number' && Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : dflt)

function rgbOf(color) {
  const m = /^#?([0-9a-f]{6})/i.exec(String(color ?? ''))
  if (!m) return [0, 0, 0]
  const v = parseInt(m[1], 16)
  return [(v >> 16) & 255, (v >> 8) & 255, v & 255].map((c) => c / 255)
}
const rgbText = (rgb) => rgb.map(num).join(' ')

export function pdfDate(date) {
  const p = (n) => String(n).padStart(2, '0')
  return `D:${date.getUTCFullYear()}${p(date.getUTCMonth() + 1)}${p(date.getUTCDate())}${p(date.getUTCHours())}${p(date.getUTCMinutes())}${p(date.getUTCSeconds())}+00'00'`
}

const textOf = (v) => (v instanceof PDFString || v instanceof PDFHexString ? v.decodeText() : null)

export function removeWrittenAnnotations(doc) {
  const ctx = doc.context
  let removed = 0
  for (const page of doc.getPages()) {
    const annots = page.node.Annots()
    if (!(annots instanceof PDFArray)) continue
    for (let i = annots.size() - 1; i >= 0; i--) {
      let dict
      try {
        const entry = annots.get(i)
        dict = entry instanceof PDFRef ? ctx.lookup(entry) : entry
      } catch {
        continue
      }
      if (!(dict instanceof PDFDict)) continue
      const nm = textOf(dict.lookup(PDFName.of('NM')))
      // What they pointed at goes when nothing else does (see objectGc).
      if (nm !== null && nm.startsWith(NM_PREFIX)) {
        annots.remove(i)
        removed++
      }
    }
  }
  return removed
}

// One writer per save: the document, its fonts and the current time.
class Writer {
  constructor(doc, chooser, now) {
    this.doc = doc
    this.ctx = doc.context
    this.chooser = chooser
    this.stamp = pdfDate(now)
  }

  arr(values) {
    return this.ctx.obj(values.map((v) => (typeof v === 'number' ? PDFNumber.of(Number(num(v))) : v)))
  }

  // The marks of a page are drawn in page units with y up from the lower left
  // of its visible box; what goes into the file is in the page's own space.
  usePage(frame) {
    this.frame = frame
  }

  // A point of that drawing in the page's space.
  user(x, y) {
    const f = this.frame
    return [f.view[0] + x / f.unit, f.view[1] + y / f.unit]
  }

  userRect(r) {
    return normalRect([...this.user(r[0], r[1]), ...this.user(r[2], r[3])])
  }

  // [x, y, x, y, ...] in the page's space.
  userPoints(pts) {
    return pts.flatMap((p) => this.user(p.x, p.y))
  }

  userLength(v) {
    return v / this.frame.unit
  }

  // resources: {fonts: [font], alpha, images: {Img: ref}}
  // The appearance is drawn in page units; on a page whose user unit is not a
  // point its matrix scales it to the page's space, so it fills its Rect as is.
  appearance(lines, bbox, { fonts = [], alpha, images, matrix } = {}) {
    const dict = { Type: 'XObject', Subtype: 'Form', BBox: this.arr(bbox) }
    const k = this.frame ? 1 / this.frame.unit : 1
    if (k !== 1) dict.Matrix = this.arr((matrix ?? [1, 0, 0, 1, 0, 0]).map((v) => v * k))
    else if (matrix) dict.Matrix = this.arr(matrix)
    const res = {}
    if (fonts.length) res.Font = this.ctx.obj(Object.fromEntries(fonts.map((f, i) => [`F${i + 1}`, f.ref])))
    if (alpha !== undefined) res.ExtGState = this.ctx.obj({ GS0: this.ctx.obj({ Type: 'ExtGState', ca: alpha, CA: alpha }) })
    if (images) res.XObject = this.ctx.obj(images)
    if (Object.keys(res).length) dict.Resources = this.ctx.obj(res)
    return this.ctx.register(this.ctx.stream(lines.join('\n'), dict))
  }

  // rect: in the page units of the drawing (y up).
  add(page, mark, subtype, rect, entries, ap) {
    const ctx = this.ctx
    const dict = ctx.obj({})
    dict.set(PDFName.of('Type'), PDFName.of('Annot'))
    dict.set(PDFName.of('Subtype'), PDFName.of(subtype))
    dict.set(PDFName.of('Rect'), this.arr(this.userRect(rect)))
    dict.set(PDFName.of('F'), PDFNumber.of(4))
    dict.set(PDFName.of('NM'), PDFString.of(NM_PREFIX + mark.id))
    dict.set(PDFName.of('M'), PDFString.of(this.stamp))
    dict.set(PDFName.of('CA'), PDFNumber.of(clamp01(entries.CA ?? mark.opacity)))
    dict.set(PDFName.of('C'), this.arr(rgbOf(mark.color)))
    for (const [k, v] of Object.entries(entries)) {
      if (k === 'CA' || v === undefined) continue
      dict.set(PDFName.of(k), typeof v === 'number' ? PDFNumber.of(v) : v)
    }
    if (ap) dict.set(PDFName.of('AP'), ctx.obj({ N: ap }))
    const ref = ctx.register(dict)
    page.node.addAnnot(ref)
    return ref
  }

  text(s) {
    return PDFHexString.fromText(String(s ?? ''))
  }
}

const rectOf = (m, H) => [m.x, H - m.y - m.height, m.x + m.width, H - m.y]
const boundsOf = (pts) => {
  const xs = pts.map((p) => p.x)
  const ys = pts.map((p) => p.y)
  return [Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys)]
}
const grow = (r, by) => [r[0] - by, r[1] - by, r[2] + by, r[3] + by]
const validPoints = (m) => (Array.isArray(m.points) ? m.points.filter((p) => Number.isFinite(p?.x) && Number.isFinite(p?.y)) : [])

function ruleMetrics(h) {
  const t = Math.min(2, Math.max(0.75, 0.08 * h))
  return { t, d: 1.5 * t }
}

// Text markup over text running up or down the unrotated page (textTurn, in
// quarter turns anticlockwise): the text's own directions in the drawing's
// space (y up), along the line (u) and towards the tops of the letters (v),
// and the turn of the appearance drawn along it.
const TEXT_AXES = {
  0: { u: [1, 0], v: [0, 1], matrix: undefined },
  90: { u: [0, 1], v: [-1, 0], matrix: [0, 1, -1, 0, 0, 0] },
  180: { u: [-1, 0], v: [0, -1], matrix: [-1, 0, 0, -1, 0, 0] },
  270: { u: [0, -1], v: [1, 0], matrix: [0, -1, 1, 0, 0, 0] },
}

function writeMarkup(w, page, m, H, subtype, extra = {}) {
  const [r, g, b] = rgbOf(m.color)
  const turn = ((Math.round(Number(m.textTurn) || 0) % 360) + 360) % 360
  const { u, v, matrix } = TEXT_AXES[turn] ?? TEXT_AXES[0]
  const box = rectOf(m, H)
  // Along the text and across it.
  const width = turn % 180 ? m.height : m.width
  const h = turn % 180 ? m.width : m.height
  // The corner at the start of the line's foot.
  const o = { x: u[0] + v[0] < 0 ? box[2] : box[0], y: u[1] + v[1] < 0 ? box[3] : box[1] }
  const at = (s, t) => ({ x: o.x + s * u[0] + t * v[0], y: o.y + s * u[1] + t * v[1] })
  // In the text's order: the top of the line from its start, then its foot.
  const quad = w.arr(w.userPoints([at(0, h), at(width, h), at(0, 0), at(width, 0)]))
  const { t, d } = ruleMetrics(h)
  let rect = box
  let ap
  if (subtype === 'Highlight') {
    const alpha = Math.min(clamp01(m.opacity), 0.4)
    ap = w.appearance(['q', '/GS0 gs', `${num(r)} ${num(g)} ${num(b)} rg`, `0 0 ${num(width)} ${num(h)} re`, 'f', 'Q'], [0, 0, width, h], { alpha, matrix })
  } else if (subtype === 'Underline') {
    // The foot of the line is lowered by the drop, below the letters.
    const foot = [at(0, -d), at(width, -d), at(0, h), at(width, h)]
    rect = [Math.min(...foot.map((p) => p.x)), Math.min(...foot.map((p) => p.y)), Math.max(...foot.map((p) => p.x)), Math.max(...foot.map((p) => p.y))]
    ap = w.appearance(
      ['q', `${num(r)} ${num(g)} ${num(b)} RG`, `${num(t)} w`, `0 ${num(d / 2)} m`, `${num(width)} ${num(d / 2)} l`, 'S', 'Q'],
      [0, 0, width, h + d],
      { matrix },
    )
  } else {
    const a = m.textAscent
    const y0 = Number.isFinite(a) && a > 0 && a <= h ? h - a + a / 3 : 0.32 * h
    ap = w.appearance(['q', `${num(r)} ${num(g)} ${num(b)} RG`, `${num(t)} w`, `0 ${num(y0)} m`, `${num(width)} ${num(y0)} l`, 'S', 'Q'], [0, 0, width, h], {
      matrix,
    })
  }
  w.add(page, m, subtype, rect, { QuadPoints: quad, ...extra }, ap)
}

function writeNote(w, page, m, H) {
  const rect = [m.x, H - m.y - 24, m.x + 24, H - m.y]
  w.add(page, m, 'Text', rect, {
    Name: PDFName.of('Comment'),
    Contents: m.comment ? w.text(m.comment) : undefined,
    T: m.author ? w.text(m.author) : undefined,
    Open: w.ctx.obj(false),
  })
}

function ellipse(cx, cy, rx, ry) {
  const k = 0.5522847498
  const ox = rx * k
  const oy = ry * k
  return [
    `${num(cx)} ${num(cy + ry)} m`,
    `${num(cx + ox)} ${num(cy + ry)} ${num(cx + rx)} ${num(cy + oy)} ${num(cx + rx)} ${num(cy)} c`,
    `${num(cx + rx)} ${num(cy - oy)} ${num(cx + ox)} ${num(cy - ry)} ${num(cx)} ${num(cy - ry)} c`,
    `${num(cx - ox)} ${num(cy - ry)} ${num(cx - rx)} ${num(cy - oy)} ${num(cx - rx)} ${num(cy)} c`,
    `${num(cx - rx)} ${num(cy + oy)} ${num(cx - ox)} ${num(cy + ry)} ${num(cx)} ${num(cy + ry)} c`,
  ]
}

function writeShape(w, page, m, H) {
  const rgb = rgbText(rgbOf(m.color))
  const a = m.strokeWidth || 2
  const solid = m.fillStyle === 'solid'
  const wd = m.width
  const h = m.height
  const lines = ['q', `${rgb} RG`, `${num(a)} w`]
  if (solid) lines.push(`${rgb} rg`)
  if (m.type === 'rectangle') lines.push(`${num(a / 2)} ${num(a / 2)} ${num(wd - a)} ${num(h - a)} re`)
  else lines.push(...ellipse(wd / 2, h / 2, (wd - a) / 2, (h - a) / 2))
  lines.push(solid ? 'B' : 'S', 'Q')
  const ap = w.appearance(lines, [0, 0, wd, h])
  w.add(
    page,
    m,
    m.type === 'rectangle' ? 'Square' : 'Circle',
    rectOf(m, H),
    {
      BS: w.ctx.obj({ W: w.userLength(a), S: 'S' }),
      IC: solid ? w.arr(rgbOf(m.color)) : undefined,
    },
    ap,
  )
}

function writeInk(w, page, m, H) {
  const pts = validPoints(m).map((p) => ({ x: p.x, y: H - p.y }))
  if (pts.length < 2) return
  const a = m.strokeWidth || 2
  const rect = grow(boundsOf(pts), a + 2)
  const rel = pts.map((p) => `${num(p.x - rect[0])} ${num(p.y - rect[1])}`)
  const ap = w.appearance(
    ['q', `${rgbText(rgbOf(m.color))} RG`, `${num(a)} w`, '1 J', '1 j', `${rel[0]} m`, ...rel.slice(1).map((p) => `${p} l`), 'S', 'Q'],
    [0, 0, rect[2] - rect[0], rect[3] - rect[1]],
  )
  w.add(
    page,
    m,
    'Ink',
    rect,
    {
      BS: w.ctx.obj({ W: w.userLength(a), S: 'S' }),
      InkList: w.ctx.obj([w.arr(w.userPoints(pts))]),
    },
    ap,
  )
}

function writeMeasure(w, page, m, H) {
  const kind = m.measure?.kind
  const pts = validPoints(m)
  if (pts.length < 2 || !['distance', 'perimeter', 'area'].includes(kind)) return
  const l = m.strokeWidth || 1.5
  const label = String(m.content ?? '')
  const font = w.chooser({ generic: 'sans-serif' })
  let labelWidth
  try {
    labelWidth = label ? font.widthOfTextAtSize(label, 9) : 0
  } catch {
    labelWidth = 0
  }
  const anchor = labelPoint(pts, kind) ?? pts[0]
  const pdfPts = pts.map((p) => ({ x: p.x, y: H - p.y }))
  const ax = anchor.x
  const ay = H - anchor.y
  const half = labelWidth / 2 + 3
  const b = boundsOf([...pdfPts, { x: ax - half, y: ay - 9 }, { x: ax + half, y: ay + 9 }])
  const rect = grow(b, l + 6)
  const rel = pdfPts.map((p) => ({ x: p.x - rect[0], y: p.y - rect[1] }))
  const path = [`${num(rel[0].x)} ${num(rel[0].y)} m`, ...rel.slice(1).map((p) => `${num(p.x)} ${num(p.y)} l`)]
  const rgb = rgbText(rgbOf(m.color))
  const lines = []
  let alpha
  if (kind === 'area' && rel.length >= 3) {
    alpha = 0.15
    lines.push('q', '/GS0 gs', `${rgb} rg`, ...path, 'h', 'f', 'Q')
  }
  lines.push(`${rgb} RG`, `${num(l)} w`, '1 J', '1 j', ...path)
  lines.push(...(kind === 'distance' ? ['S'] : ['h', 'S']))
  if (kind === 'distance') {
    const p0 = rel[0]
    const p1 = rel[rel.length - 1]
    const len = Math.hypot(p1.x - p0.x, p1.y - p0.y) || 1
    const nx = (-(p1.y - p0.y) / len) * 4
    const ny = ((p1.x - p0.x) / len) * 4
    for (const p of [p0, p1]) lines.push(`${num(p.x - nx)} ${num(p.y - ny)} m`, `${num(p.x + nx)} ${num(p.y + ny)} l`, 'S')
  }
  const fonts = []
  if (label) {
    fonts.push(font)
    const tx = ax - labelWidth / 2 - rect[0]
    const ty = ay - 3.15 - rect[1]
    lines.push('1 1 1 rg', `${num(tx - 2)} ${num(ty - 2)} ${num(labelWidth + 4)} 13 re`, 'f')
    lines.push('BT', '/F1 9 Tf', `${rgb} rg`, `${num(tx)} ${num(ty)} Td`, `${font.encodeText(label).toString()} Tj`, 'ET')
  }
  const ap = w.appearance(lines, [0, 0, rect[2] - rect[0], rect[3] - rect[1]], { fonts, alpha })
  const subtype = { distance: 'Line', perimeter: 'PolyLine', area: 'Polygon' }[kind]
  const it = { distance: 'LineDimension', perimeter: 'PolyLineDimension', area: 'PolygonDimension' }[kind]
  const flat = (list) => w.arr(w.userPoints(list))
  w.add(
    page,
    m,
    subtype,
    rect,
    {
      Contents: w.text(label),
      IT: PDFName.of(it),
      BS: w.ctx.obj({ W: w.userLength(l) }),
      L: kind === 'distance' ? flat([pdfPts[0], pdfPts[pdfPts.length - 1]]) : undefined,
      Vertices: kind === 'distance' ? undefined : flat(pdfPts),
    },
    ap,
  )
}

function writeArrow(w, page, m, H) {
  const i = m.strokeWidth || 2
  const tail = { x: m.x, y: H - m.y }
  const head = { x: m.x + m.width, y: H - (m.y + m.height) }
  const rect = grow(boundsOf([tail, head]), 15)
  const t = { x: tail.x - rect[0], y: tail.y - rect[1] }
  const hd = { x: head.x - rect[0], y: head.y - rect[1] }
  const angle = Math.atan2(t.y - hd.y, t.x - hd.x)
  const wing = (turn) => ({ x: hd.x + 12 * Math.cos(angle + turn), y: hd.y + 12 * Math.sin(angle + turn) })
  const a = wing(Math.PI / 6)
  const b = wing(-Math.PI / 6)
  const lines = [
    'q',
    `${rgbText(rgbOf(m.color))} RG`,
    `${num(i)} w`,
    '1 J',
    `${num(t.x)} ${num(t.y)} m`,
    `${num(hd.x)} ${num(hd.y)} l`,
    'S',
    `${num(hd.x)} ${num(hd.y)} m`,
    `${num(a.x)} ${num(a.y)} l`,
    'S',
    `${num(hd.x)} ${num(hd.y)} m`,
    `${num(b.x)} ${num(b.y)} l`,
    'S',
    'Q',
  ]
  const ap = w.appearance(lines, [0, 0, rect[2] - rect[0], rect[3] - rect[1]])
  // The line runs from where the drawing started to where it ended, whichever way that was.
  w.add(
    page,
    m,
    'Line',
    rect,
    {
      L: w.arr(w.userPoints([tail, head])),
      LE: w.ctx.obj([PDFName.of('None'), PDFName.of('OpenArrow')]),
      BS: w.ctx.obj({ W: w.userLength(i), S: 'S' }),
    },
    ap,
  )
}

const writableLink = (url) => typeof url === 'string' && /^(https?|mailto):/i.test(url.trim())

function writeLink(w, page, m, H) {
  if (!writableLink(m.linkUrl)) return
  const ap = w.appearance(['q', `${rgbText(rgbOf(m.color))} RG`, '1 w', '0 0.5 m', `${num(m.width)} 0.5 l`, 'S', 'Q'], [0, 0, m.width, m.height])
  w.add(
    page,
    m,
    'Link',
    rectOf(m, H),
    {
      CA: 1,
      A: w.ctx.obj({ S: 'URI', URI: PDFString.of(m.linkUrl.trim()) }),
      Border: w.arr([0, 0, 0]),
    },
    ap,
  )
}

async function writeImage(w, page, m, H) {
  if (!/^data:image\/(png|jpe?g);base64,/i.test(String(m.imageData ?? ''))) return
  let image
  try {
    const { mimeType, bytes } = splitDataUrl(m.imageData)
    image = /png$/i.test(mimeType) ? await w.doc.embedPng(bytes) : await w.doc.embedJpg(bytes)
  } catch {
    return
  }
  const y = clamp01(m.opacity)
  const lines = ['q']
  if (y < 1) lines.push('/GS0 gs')
  lines.push(`${num(m.width)} 0 0 ${num(m.height)} 0 0 cm`, '/Img Do', 'Q')
  const ap = w.appearance(lines, [0, 0, m.width, m.height], { alpha: y < 1 ? y : undefined, images: { Img: image.ref } })
  w.add(page, m, 'Stamp', rectOf(m, H), { Contents: w.text(m.type === 'signature' ? 'Signature' : 'Image') }, ap)
}

const sameColor = (a, b) => String(a ?? '').toLowerCase() === String(b ?? '').toLowerCase()
const sameStyle = (a, b) =>
  sameColor(a.color, b.color) &&
  a.size === b.size &&
  a.underline === b.underline &&
  a.choice.generic === b.choice.generic &&
  Boolean(a.choice.bold) === Boolean(b.choice.bold) &&
  Boolean(a.choice.italic) === Boolean(b.choice.italic)

const MATRIX = { 90: [0, 1, -1, 0, 0, 0], 180: [-1, 0, 0, -1, 0, 0], 270: [0, -1, 1, 0, 0, 0] }

// Below the last baseline a line still needs room for its descenders.
const DESCENT = 0.25
const PADDING = 2

// The text box's stored box, grown downwards as shown until its shown height
// is `shownHeight`, so its lines all lie within it.
function grownTextBox(m, rotation, shownHeight) {
  const rot = normalRotation(rotation)
  const turned = rot === 90 || rot === 270
  const has = turned ? m.width : m.height
  const extra = shownHeight - has
  if (!(extra > 0)) return { x: m.x, y: m.y, width: m.width, height: m.height }
  switch (rot) {
    case 90:
      return { x: m.x, y: m.y, width: m.width + extra, height: m.height }
    case 180:
      return { x: m.x, y: m.y - extra, width: m.width, height: m.height + extra }
    case 270:
      return { x: m.x - extra, y: m.y, width: m.width + extra, height: m.height }
    default:
      return { x: m.x, y: m.y, width: m.width, height: m.height + extra }
  }
}

// The height the laid-out lines need: padding, the last baseline, its descent, padding.
const textHeight = (lastBaseline, lastSize) => PADDING + lastBaseline + DESCENT * lastSize + PADDING

function writeTextBox(w, page, m, H, rotation) {
  const runs = markRuns(m)
  const filled = runs.filter((r) => r.text.trim())
  const uniform = filled.length === 0 || filled.every((r) => sameStyle(r, filled[0]))
  const lead = uniform ? (filled[0] ?? runs[0]) : (filled[0] ?? runs[0])
  const leadFont = w.chooser(lead.choice)
  const s = lead.size
  const [r, g, b] = rgbOf(lead.color)
  const daName = String(leadFont.name ?? '').replace(/[^A-Za-z0-9]/g, '') || 'Helv'
  const rot = normalRotation(rotation)
  const turned = rot === 90 || rot === 270
  const boxW = turned ? m.height : m.width
  const textWidth = Math.max(10, boxW - 2 * PADDING)
  const plain = runs.map((x) => x.text).join('')
  const lines = ['q']
  const fonts = []
  // The lines first: the box grows to hold them all, so no reader clips one.
  const measure = (t) => {
    try {
      return leadFont.widthOfTextAtSize(t, s)
    } catch {
      return 0
    }
  }
  const wrapped = uniform ? wordWrap(plain, textWidth, measure) : null
  const laid = uniform ? null : layoutRuns(runs, w.chooser, textWidth)
  const offsets = laid ? baselines(laid) : null
  const needed = uniform ? textHeight(s + (wrapped.length - 1) * 1.2 * s, s) : textHeight(offsets[offsets.length - 1] ?? s, laid[laid.length - 1]?.size ?? s)
  const box = grownTextBox(m, rot, needed)
  const boxH = turned ? box.width : box.height
  const top = boxH - PADDING
  if (uniform) {
    fonts.push(leadFont)
    lines.push('BT', `/F1 ${num(s)} Tf`, `${num(r)} ${num(g)} ${num(b)} rg`, `${num(1.2 * s)} TL`, `2 ${num(top - s)} Td`)
    wrapped.forEach((line, i) => {
      if (i > 0) lines.push('T*')
      lines.push(`${leadFont.encodeText(line).toString()} Tj`)
    })
    lines.push('ET')
    if (lead.underline) {
      const laid = wrapped.map((t) => ({ runs: [{ text: t, size: s, color: lead.color, underline: true, x: 0, width: measure(t) }], size: s }))
      for (const st of underlineStrokes(laid))
        lines.push(
          `${rgbText(rgbOf(st.color))} RG`,
          `${num(st.width)} w`,
          `${num(2 + st.x1)} ${num(top - st.y)} m`,
          `${num(2 + st.x2)} ${num(top - st.y)} l`,
          'S',
        )
    }
  } else {
    laid.forEach((line, i) => {
      for (const p of line.runs) {
        if (!fonts.includes(p.font)) fonts.push(p.font)
        const fi = fonts.indexOf(p.font) + 1
        lines.push(
          'BT',
          `/F${fi} ${num(p.size)} Tf`,
          `${rgbText(rgbOf(p.color))} rg`,
          `${num(2 + p.x)} ${num(top - offsets[i])} Td`,
          `${p.font.encodeText(p.text.replace(/[^\S ]/g, ' ')).toString()} Tj`,
          'ET',
        )
      }
    })
    for (const st of underlineStrokes(laid))
      lines.push(
        `${rgbText(rgbOf(st.color))} RG`,
        `${num(st.width)} w`,
        `${num(2 + st.x1)} ${num(top - st.y)} m`,
        `${num(2 + st.x2)} ${num(top - st.y)} l`,
        'S',
      )
  }
  lines.push('Q')
  const ap = w.appearance(lines, [0, 0, boxW, boxH], { fonts, matrix: MATRIX[rot] })
  w.add(
    page,
    m,
    'FreeText',
    rectOf(box, H),
    {
      DA: PDFString.of(`/${daName} ${num(w.userLength(s))} Tf ${num(r)} ${num(g)} ${num(b)} rg`),
      Contents: w.text(plain),
      Q: 0,
      DR: w.ctx.obj({ Font: w.ctx.obj({ [daName]: leadFont.ref }) }),
      BS: w.ctx.obj({ W: 0 }),
    },
    ap,
  )
}

// marks: page number -> marks; records: the page records in saved order;
// savedIndex: position in the records -> page index in the document.
// Answers the marks that could not be written ({id, type}).
export async function writeStandardAnnotations(doc, marks, records, savedIndex = (i) => i, now = new Date()) {
  removeWrittenAnnotations(doc)
  const failed = []
  const numbers = Object.keys(marks ?? {}).filter((k) => (marks[k] ?? []).length)
  if (!numbers.length) return failed
  const all = numbers.flatMap((k) => marks[k])
  const chooser = await fontChooser(doc, textRunsOf(all))
  const w = new Writer(doc, chooser, now)
  const pages = doc.getPages()
  for (const key of numbers) {
    const position = records.findIndex((p) => p.pageNumber === Number(key))
    if (position < 0) continue
    const page = pages[savedIndex(position)]
    if (!page) continue
    const frame = frameOfPage(page, records[position].rotation)
    w.usePage(frame)
    const H = frame.height
    for (const mark of marks[key]) {
      const m = upright(mark)
      if (!hasSize(m) && m.type !== 'freehand') continue
      try {
        await writeMark(w, page, m, H, frame.rotation)
      } catch (err) {
        console.error(`Could not write standard annotation ${m.id} (${m.type}):`, err)
        failed.push({ id: m.id, type: m.type })
      }
    }
  }
  return failed
}

// A box drawn leftwards or upwards, with its corner moved so its size is
// positive; an arrow keeps its direction (its box runs from tail to head).
export function upright(m) {
  if (m.type === 'arrow' || (!(m.width < 0) && !(m.height < 0))) return m
  const out = { ...m }
  if (m.width < 0) Object.assign(out, { x: m.x + m.width, width: -m.width })
  if (m.height < 0) Object.assign(out, { y: m.y + m.height, height: -m.height })
  return out
}

const hasSize = (m) => Math.abs(m.width) > 0 || Math.abs(m.height) > 0

async function writeMark(w, page, m, H, rotation) {
  switch (m.type) {
    case 'text':
      return writeTextBox(w, page, m, H, rotation)
    case 'highlight':
      return writeMarkup(w, page, m, H, 'Highlight')
    case 'underline':
      return writeMarkup(w, page, m, H, 'Underline')
    case 'strikethrough':
      return writeMarkup(w, page, m, H, 'StrikeOut')
    case 'comment':
      if (m.content) {
        return writeMarkup(w, page, m, H, 'Highlight', {
          Contents: w.text(m.comment ?? ''),
          T: m.author ? w.text(m.author) : undefined,
          Open: w.ctx.obj(false),
        })
      }
      return writeNote(w, page, m, H)
    case 'rectangle':
    case 'circle':
      return writeShape(w, page, m, H)
    case 'freehand':
      return writeInk(w, page, m, H)
    case 'measure':
      return writeMeasure(w, page, m, H)
    case 'arrow':
      return writeArrow(w, page, m, H)
    case 'link':
      return writeLink(w, page, m, H)
    case 'image':
    case 'signature':
    case 'stamp':
      return writeImage(w, page, m, H)
    default:
  }
}
