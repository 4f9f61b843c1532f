// Measurement scales, values and labels shared by the viewer, the writer and the flattener.

const PAPER_UNITS = { pt: 1, in: 72, cm: 72 / 2.54, mm: 72 / 25.4 }
export const REAL_UNITS = ['mm', 'cm', 'm', 'km', 'in', 'ft', 'yd', 'mi']
export const KINDS = ['distance', 'perimeter', 'area']
export const SCALE_KEY = 'Brevane_measure_scale'

const scale = (paper, paperUnit, real, realUnit) => ({ paper, paperUnit, real, realUnit })

export const PRESETS = [
  { id: 'actual-mm', label: '1:1 (mm)', scale: scale(1, 'mm', 1, 'mm') },
  { id: 'actual-in', label: '1:1 (in)', scale: scale(1, 'in', 1, 'in') },
  { id: '1:20', label: '1:20', scale: scale(1, 'mm', 0.02, 'm') },
  { id: '1:50', label: '1:50', scale: scale(1, 'mm', 0.05, 'm') },
  { id: '1:100', label: '1:100', scale: scale(1, 'mm', 0.1, 'm') },
  { id: '1:200', label: '1:200', scale: scale(1, 'mm', 0.2, 'm') },
  { id: '1:500', label: '1:500', scale: scale(1, 'mm', 0.5, 'm') },
  { id: '1:1000', label: '1:1000', scale: scale(1, 'mm', 1, 'm') },
  { id: 'quarter-inch', label: '1/4″ = 1′', scale: scale(0.25, 'in', 1, 'ft') },
  { id: 'eighth-inch', label: '1/8″ = 1′', scale: scale(0.125, 'in', 1, 'ft') },
  { id: 'inch-10ft', label: '1″ = 10′', scale: scale(1, 'in', 10, 'ft') },
  { id: 'inch-20ft', label: '1″ = 20′', scale: scale(1, 'in', 20, 'ft') },
]

export function defaultScale(locale) {
  const id = /^en-us/i.test(String(locale ?? '')) ? 'actual-in' : 'actual-mm'
  return { ...PRESETS.find((p) => p.id === id).scale }
}

export const factor = (s) => s.real / (s.paper * PAPER_UNITS[s.paperUnit])

export function polylineLength(points, closed = false) {
  let sum = 0
  for (let i = 1; i < points.length; i++) sum += Math.hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y)
  if (closed && points.length > 2) {
    const a = points[points.length - 1]
    sum += Math.hypot(points[0].x - a.x, points[0].y - a.y)
  }
  return sum
}

export function polygonArea(points) {
  let s = 0
  for (let i = 0; i < points.length; i++) {
    const a = points[i]
    const b = points[(i + 1) % points.length]
    s += a.x * b.y - b.x * a.y
  }
  return Math.abs(s) / 2
}

export function measureValue(points, measure) {
  const f = factor(measure.scale)
  if (measure.kind === 'area') return polygonArea(points) * f * f
  return polylineLength(points, measure.kind === 'perimeter') * f
}

export function measureLabel(points, measure, locale = 'en') {
  const v = measureValue(points, measure)
  const digits = v >= 100 ? 1 : 2
  const text = v.toLocaleString(locale, { minimumFractionDigits: digits, maximumFractionDigits: digits })
  return `${text} ${measure.scale.realUnit}${measure.kind === 'area' ? '²' : ''}`
}

export function calibratedScale(paperPoints, real, realUnit) {
  if (!(paperPoints > 0) || !(real > 0)) return null
  return { paper: paperPoints, paperUnit: 'pt', real, realUnit }
}

const num = (v, locale) => v.toLocaleString(locale, { maximumFractionDigits: 3 })

export function scaleLabel(s, locale = 'en') {
  const preset = PRESETS.find(
    (p) => p.scale.paper === s.paper && p.scale.paperUnit === s.paperUnit && p.scale.real === s.real && p.scale.realUnit === s.realUnit,
  )
  if (preset) return preset.label
  if (s.paperUnit === 'pt') return `1 cm = ${num(factor(s) * (72 / 2.54), locale)} ${s.realUnit}`
  return `${num(s.paper, locale)} ${s.paperUnit} = ${num(s.real, locale)} ${s.realUnit}`
}

export function labelPoint(points, kind) {
  if (!points?.length) return { x: 0, y: 0 }
  if (kind === 'area' && points.length > 2) {
    return { x: points.reduce((s, p) => s + p.x, 0) / points.length, y: points.reduce((s, p) => s + p.y, 0) / points.length }
  }
  const half = polylineLength(points) / 2
  let walked = 0
  for (let i = 1; i < points.length; i++) {
    const a = points[i - 1]
    const b = points[i]
    const d = Math.hypot(b.x - a.x, b.y - a.y)
    if (d === 0) continue
    if (walked + d >= half) {
      const t = (half - walked) / d
      return { x: a.x + (b.x - a.x) * t, y: a.y + (b.y - a.y) * t }
    }
    walked += d
  }
  return { x: points[0].x, y: points[0].y }
}

export function validMeasure(m) {
  const s = m?.scale
  return (
    !!m &&
    KINDS.includes(m.kind) &&
    !!s &&
    typeof s === 'object' &&
    typeof s.paper === 'number' &&
    s.paper > 0 &&
    typeof s.real === 'number' &&
    s.real > 0 &&
    Object.hasOwn(PAPER_UNITS, s.paperUnit) &&
    REAL_UNITS.includes(s.realUnit)
  )
}
