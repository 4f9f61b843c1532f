// How each kind of mark is drawn: a plain description the layer turns into
// elements (box in pixels, styles, SVG geometry).
import { ChevronDown, PenLine } from 'lucide-vue-next'
import { labelPoint } from '../../services/measure.js'
import { normalRotation } from '../geometry.js'
import { arrowLine, displayBox, isCover, localPoints, pathOf, strikeTop } from './transform.js'

const px = (v) => `${v}px`

// The bar of an underline or a strike-out (a: type, height, textAscent, color)
// along its line of text, which runs down the screen on a page turned a quarter.
export function markupBar(a, rotation) {
  const r = normalRotation(rotation)
  const base = { background: a.color }
  const along = r % 180 ? { top: 0, bottom: 0, width: px(2) } : { left: 0, right: 0, height: px(2) }
  if (a.type === 'underline') {
    const side = { 0: { bottom: px(-2) }, 90: { left: px(-2), right: 'auto' }, 180: { top: px(-2) }, 270: { right: px(-2), left: 'auto' } }[r]
    return { ...base, ...along, ...side }
  }
  // How far down the unrotated box the bar lies, in percent.
  const t = parseFloat(strikeTop(Math.abs(a.height), a.textAscent))
  const from = { 0: t, 90: 100 - t, 180: 100 - t, 270: t }[r]
  return r % 180 ? { ...base, ...along, left: `${from}%`, right: 'auto', marginLeft: px(-1) } : { ...base, ...along, top: `${from}%`, marginTop: px(-1) }
}

// A markup record as its text runs, left to right, and the turn that shows it:
// text running up or down the unrotated page (textTurn) has its line across.
function alongText(a, rotation) {
  const turn = normalRotation(a.textTurn)
  return [turn % 180 ? { ...a, height: a.width } : a, rotation - turn]
}

function shapeStyle(a) {
  if (a.fillStyle === 'outline') return { background: 'transparent', boxShadow: `0 0 0 2px ${a.color}` }
  const white = String(a.color).toUpperCase() === '#FFFFFF'
  if (isCover(a) || white) return { background: a.color }
  return { background: `${a.color}B3`, border: `2px solid ${a.color}`, boxSizing: 'border-box' }
}

// view: {box (px), style, kind, ...kind data}
export function annotationView(a, rotation, W, H, zoom) {
  const b = displayBox(a, rotation, W, H)
  const w = b.width * zoom
  const h = b.height * zoom
  const style = { left: px(b.left * zoom), top: px(b.top * zoom), width: px(w), height: px(h) }
  const view = { kind: a.type, style, w, h }
  switch (a.type) {
    case 'highlight':
      style.background = `${a.color}66`
      break
    case 'underline':
    case 'strikethrough':
      view.bar = markupBar(...alongText(a, rotation))
      break
    case 'link':
      style.background = 'rgba(0, 102, 204, 0.15)'
      style.borderBottom = '2px solid #0066CC'
      break
    case 'comment':
      if (a.content) style.background = `${a.color}80`
      view.note = !a.content
      break
    case 'rectangle':
    case 'circle':
      Object.assign(style, shapeStyle(a))
      if (a.type === 'circle') style.borderRadius = '50%'
      if (isCover(a) && a.locked) style.zIndex = 1
      break
    case 'text':
      Object.assign(style, {
        color: a.color,
        fontSize: px((a.fontSize || 14) * zoom),
        fontFamily: a.fontFamily || 'Arial',
        fontWeight: a.fontWeight || 'normal',
        fontStyle: a.fontStyle || 'normal',
        zIndex: 10,
      })
      view.runs = (a.richContent ?? []).length
        ? a.richContent.map((s) => ({
            text: s.text,
            style: {
              color: s.color,
              fontSize: s.fontSize ? px(s.fontSize * zoom) : undefined,
              fontFamily: s.fontFamily,
              fontWeight: s.bold === undefined ? undefined : s.bold ? 'bold' : 'normal',
              fontStyle: s.italic === undefined ? undefined : s.italic ? 'italic' : 'normal',
              textDecoration: s.underline ? 'underline' : undefined,
            },
          }))
        : null
      break
    case 'image':
    case 'stamp':
    case 'signature':
      style.opacity = a.opacity ?? 1
      view.rotation = rotation
      break
    case 'freehand':
      view.path = pathOf(localPoints(a, rotation, zoom))
      view.strokeWidth = (a.strokeWidth || 2) * zoom
      break
    case 'measure':
      Object.assign(view, measureView(a, rotation, zoom))
      break
    case 'arrow':
      view.line = arrowLine(a, rotation, w, h)
      view.strokeWidth = (a.strokeWidth || 2) * zoom
      break
    case 'redaction':
      style.background = '#000000'
      break
    case 'formfield':
      view.fieldType = a.fieldType || 'text'
      view.fieldSymbol = { dropdown: ChevronDown, signature: PenLine }[view.fieldType] ?? 'ab'
      break
  }
  return view
}

function measureView(a, rotation, zoom) {
  const pts = localPoints(a, rotation, zoom)
  const kind = a.measure?.kind ?? 'distance'
  const out = {
    points: pts.map((p) => `${p.x.toFixed(2)},${p.y.toFixed(2)}`).join(' '),
    measureKind: kind,
    strokeWidth: (a.strokeWidth || 1.5) * zoom,
    ticks: [],
  }
  if (kind === 'distance' && pts.length >= 2) {
    const r = 4 * zoom
    for (const [p, q] of [
      [pts[0], pts[1]],
      [pts[pts.length - 1], pts[pts.length - 2]],
    ]) {
      const len = Math.hypot(q.x - p.x, q.y - p.y) || 1
      const nx = (-(q.y - p.y) / len) * r
      const ny = ((q.x - p.x) / len) * r
      out.ticks.push({ x1: p.x - nx, y1: p.y - ny, x2: p.x + nx, y2: p.y + ny })
    }
  }
  out.label = labelPoint(pts, kind)
  out.fontSize = 9 * zoom
  return out
}
