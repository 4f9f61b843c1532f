// Field calculations and formats. The document's own scripts never run: only
// the AFSimple_Calculate call, a plain arithmetic assignment to event.value
// and the number, percent and date formats are understood.

// A text value as a number: everything but digits, "." and "-" dropped.
export function textNumber(value) {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null
  if (typeof value !== 'string') return null
  const kept = value.replace(/[^0-9.-]/g, '')
  if (kept === '') return null
  const n = Number(kept)
  return Number.isFinite(n) ? n : null
}

const SIMPLE = /AFSimple_Calculate\s*\(\s*(["'])(\w+)\1\s*,\s*(?:new\s+Array\s*\(([^)]*)\)|\[([^\]]*)\])/
const quoted = (list, quotes = `"'`) => [...list.matchAll(new RegExp(`([${quotes}])((?:(?!\\1).)*)\\1`, 'g'))].map((m) => m[2])
const GET_FIELD = /(?:this\.)?getField\s*\(\s*(["'])((?:(?!\1).)*)\1\s*\)/g

export function calculationDependencies(script) {
  const names = []
  const m = SIMPLE.exec(script ?? '')
  if (m) names.push(...quoted(m[3] ?? m[4] ?? '', '"'))
  for (const g of (script ?? '').matchAll(GET_FIELD)) if (!names.includes(g[2])) names.push(g[2])
  return names
}

// The safe evaluator: numbers, + - * /, unary minus and parentheses, nothing else.
export function evaluateArithmetic(text) {
  const tokens = String(text).match(/\d+(?:\.\d*)?|\.\d+|[-+*/()]|\S/g) ?? []
  let i = 0
  const peek = () => tokens[i]
  const fail = () => {
    throw new Error('Not an arithmetic expression')
  }
  function primary() {
    const t = tokens[i++]
    if (t === undefined) fail()
    if (t === '-') return -primary()
    if (t === '+') return primary()
    if (t === '(') {
      const v = sum()
      if (tokens[i++] !== ')') fail()
      return v
    }
    if (/^(\d|\.\d)/.test(t)) return Number(t)
    return fail()
  }
  function product() {
    let v = primary()
    while (peek() === '*' || peek() === '/') v = tokens[i++] === '*' ? v * primary() : v / primary()
    return v
  }
  function sum() {
    let v = product()
    while (peek() === '+' || peek() === '-') v = tokens[i++] === '+' ? v + product() : v - product()
    return v
  }
  const v = sum()
  if (i !== tokens.length) fail()
  return v
}

const valueOf = (field, values) => (field.id in values ? values[field.id] : field.value)

// The result as a number, or '' when the script gives none.
export function computeFieldValue(script, values, fields) {
  const text = script ?? ''
  const byName = (name) => fields.find((f) => f.name === name)
  const simple = SIMPLE.exec(text)
  if (simple) {
    const numbers = []
    for (const name of quoted(simple[3] ?? simple[4] ?? '')) {
      const field = byName(name)
      if (!field) continue
      const v = valueOf(field, values)
      const n = typeof v === 'string' ? textNumber(v) : 0
      if (n !== null) numbers.push(n)
    }
    if (!numbers.length) return ''
    switch (simple[2].toUpperCase()) {
      case 'SUM':
        return numbers.reduce((a, b) => a + b, 0)
      case 'PRD':
        return numbers.reduce((a, b) => a * b, 1)
      case 'AVG':
        return numbers.reduce((a, b) => a + b, 0) / numbers.length
      case 'MIN':
        return Math.min(...numbers)
      case 'MAX':
        return Math.max(...numbers)
      default:
        return ''
    }
  }
  const assignment = /event\.value\s*=\s*([^;=]+?)\s*;?\s*$/.exec(text.trim())
  if (!assignment) return ''
  const expression = assignment[1].replace(/(?:this\.)?getField\s*\(\s*(["'])((?:(?!\1).)*)\1\s*\)\s*\.\s*value/g, (_, q, name) => {
    const field = byName(name)
    if (!field) return ' 0 '
    const v = valueOf(field, values)
    if (typeof v === 'string') return ` (${textNumber(v) ?? 0}) `
    return v ? ' 1 ' : ' 0 '
  })
  // Anything left that is not arithmetic (a call, a name) means the script is not ours to work out.
  if (/[^0-9+\-*/.()\s]/.test(expression)) return ''
  try {
    const v = evaluateArithmetic(expression)
    return Number.isFinite(v) ? v : ''
  } catch {
    return ''
  }
}

const args = (text) => text.split(',').map((a) => a.trim())

function groupThousands(digits) {
  return digits.replace(/\B(?=(\d{3})+(?!\d))/g, ',')
}

const MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December']

// The date format of AFDate_FormatEx / AFDate_Format, or null.
export function dateFormatOf(script) {
  const m = /AFDate_(?:Format|FormatEx|KeystrokeEx)\s*\(\s*(["'])((?:(?!\1).)*)\1/.exec(script ?? '')
  return m ? m[2] : null
}

// Reads a typed date in the order of the format (a four-digit first group is year, month, day).
export function parseDate(text, format) {
  const groups = String(text ?? '').match(/\d+/g)
  if (!groups || groups.length < 3) return null
  let order = (format.toLowerCase().match(/y+|m+|d+/g) ?? []).map((t) => t[0])
  if (new Set(order).size !== 3) order = ['y', 'm', 'd']
  if (groups[0].length === 4) order = ['y', 'm', 'd']
  const parts = {}
  order.forEach((k, i) => (parts[k] = Number(groups[i])))
  let { y, m, d } = parts
  if (groups[order.indexOf('y')].length <= 2) y += y < 50 ? 2000 : 1900
  const date = new Date(Date.UTC(y, m - 1, d))
  if (date.getUTCFullYear() !== y || date.getUTCMonth() !== m - 1 || date.getUTCDate() !== d) return null
  return { y, m, d }
}

export function formatDate({ y, m, d }, format) {
  const pad = (n) => String(n).padStart(2, '0')
  const table = { yyyy: String(y), yy: pad(y % 100), mmmm: MONTHS[m - 1], mmm: MONTHS[m - 1].slice(0, 3), mm: pad(m), m: String(m), dd: pad(d), d: String(d) }
  return format.replace(/yyyy|yy|mmmm|mmm|mm|m|dd|d/g, (t) => table[t])
}

// The kind of input a format script asks for: 'number', 'percent', 'date' or null.
export function formatKind(script) {
  if (/AFNumber_(?:Format|Keystroke)\s*\(/.test(script ?? '')) return 'number'
  if (/AFPercent_(?:Format|Keystroke)\s*\(/.test(script ?? '')) return 'percent'
  if (dateFormatOf(script)) return 'date'
  return null
}

export function applyFieldFormat(script, value) {
  const text = script ?? ''
  const number = typeof value === 'number' ? value : textNumber(value)
  const asText = value == null ? '' : String(value)
  const num = /AFNumber_Format\s*\(([^)]*)\)/.exec(text)
  if (num) {
    if (number === null) return asText
    const [nDec, sepStyle, negStyle, , currency] = args(num[1])
    const decimals = Math.max(0, Math.min(20, parseInt(nDec, 10) || 0))
    let [whole, fraction] = Math.abs(number).toFixed(decimals).split('.')
    if (Number(sepStyle) === 0) whole = groupThousands(whole)
    const money = (currency ?? '').replace(/^(["'])(.*)\1$/, '$2')
    const body = money + whole + (fraction ? `.${fraction}` : '')
    if (number < 0 && Number(Math.abs(number).toFixed(decimals)) !== 0) return Number(negStyle) === 1 ? `(${body})` : `-${body}`
    return body
  }
  const pct = /AFPercent_Format\s*\(([^)]*)\)/.exec(text)
  if (pct) {
    if (number === null) return asText
    const decimals = Math.max(0, Math.min(20, parseInt(args(pct[1])[0], 10) || 0))
    return `${(number * 100).toFixed(decimals)}%`
  }
  const dateFormat = dateFormatOf(text)
  if (dateFormat) {
    const date = parseDate(asText, dateFormat)
    return date ? formatDate(date, dateFormat) : asText
  }
  return asText
}

// Whether typed text fits the field's format; dates are checked when the field is left.
export function acceptsTyping(script, text) {
  const kind = formatKind(script)
  if (kind === 'number' || kind === 'percent') return /^[\s\d.,()+\-$€£¥%]*$/.test(text)
  return true
}

const plainNumber = (n) => (Number.isInteger(n) ? String(n) : n.toFixed(2))
const LOOPING = /for\s?\(|event\.target\.name/

/**
 * Recomputes the calculated fields.
 * @param {object[]} fields every field record read so far
 * @param {Record<string, unknown>} values shown values by field id (updated here)
 * @param {{changedName?: string|null}} [opts]
 * @returns {{field: object, value: string}[]} the fields whose shown value changed, in order
 */
export function runFieldCalculations(fields, values, { changedName = null } = {}) {
  const calculated = fields
    .filter((f) => f.calculationScript)
    .map((f, i) => ({ f, i }))
    .sort((a, b) => (a.f.calculationOrder || 0) - (b.f.calculationOrder || 0) || a.f.pageNumber - b.f.pageNumber || a.i - b.i)
    .map(({ f }) => f)
  if (!calculated.length) return []
  const looping = calculated.some((f) => LOOPING.test(f.calculationScript))
  const passes = looping ? 3 : 1
  const changes = []
  for (let pass = 0; pass < passes; pass++) {
    let changed = false
    for (const field of calculated) {
      const deps = field.dependencies ?? []
      if (changedName && deps.length && !looping && !deps.includes(changedName) && !changes.some((c) => deps.includes(c.field.name))) continue
      const result = computeFieldValue(field.calculationScript, values, fields)
      if (result === '') continue
      const text = field.formatScript ? applyFieldFormat(field.formatScript, result) : plainNumber(result)
      if (text === values[field.id]) continue
      values[field.id] = text
      changes.push({ field, value: text })
      changed = true
    }
    if (!changed) break
  }
  return changes
}
