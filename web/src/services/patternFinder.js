// Finding personal details and chosen words in page text: the patterns with
// their checks, the term matcher shared with find and replace, and the rule
// that keeps the longer of two overlapping matches.

/** @typedef {'email'|'ssn'|'phone'|'card'|'iban'|'term'} MatchKind */
/** @typedef {{kind: MatchKind, text: string, start: number, end: number}} Match */
/** @typedef {{kinds?: MatchKind[], terms?: string[], matchCase?: boolean, wholeWords?: boolean}} FindOptions */

export const PATTERN_KINDS = ['email', 'phone', 'ssn', 'card', 'iban']

const digitsOf = (s) => s.replace(/\D/g, '')

export function luhnValid(digits) {
  let sum = 0
  let double = false
  for (let i = digits.length - 1; i >= 0; i--) {
    let d = digits.charCodeAt(i) - 48
    if (double) {
      d *= 2
      if (d > 9) d -= 9
    }
    sum += d
    double = !double
  }
  return digits.length > 0 && sum % 10 === 0
}

// ISO 13616: the first four characters move to the end, letters count 10 to 35,
// and the remainder modulo 97 is 1.
export function ibanValid(text) {
  const s = text.replace(/\s+/g, '').toUpperCase()
  if (!/^[A-Z]{2}\d{2}[A-Z0-9]{11,30}$/.test(s)) return false
  const moved = s.slice(4) + s.slice(0, 4)
  let rest = 0
  for (const ch of moved) {
    const v = ch >= 'A' ? ch.charCodeAt(0) - 55 : ch.charCodeAt(0) - 48
    rest = v > 9 ? (rest * 100 + v) % 97 : (rest * 10 + v) % 97
  }
  return rest === 1
}

const PATTERNS = {
  email: { re: /[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}/g, ok: () => true },
  ssn: { re: /(?<![\d\w])(?!000|666|9\d\d)\d{3}[- ](?!00)\d{2}[- ](?!0000)\d{4}(?![\d\w])/g, ok: () => true },
  phone: {
    re: /(?<![\d\w])(?:(?:\+?1[ .-]?)?\(?\d{3}\)?[ .-]?\d{3}[ .-]\d{4}|\+\d{1,3}(?:[ .-]?\(?\d{1,4}\)?){2,5})(?![\d\w])/g,
    ok: (m) => {
      const n = digitsOf(m).length
      return n >= 7 && n <= 15
    },
  },
  card: { re: /(?<![\d\w])\d(?:[ -]?\d){12,18}(?![\d\w])/g, ok: (m) => luhnValid(digitsOf(m)) },
  iban: { re: /\b[A-Z]{2}\d{2}(?: ?[A-Z0-9]{1,4}){3,8}\b/g, ok: ibanValid },
}

// Only the characters a Unicode pattern lets one escape.
const escape = (w) => w.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&')

// A term as a pattern: its words taken literally, any white space (line breaks
// too) between them. Null for a blank term.
function termPattern(term, { matchCase = false, wholeWords = false } = {}) {
  const words = String(term ?? '')
    .trim()
    .split(/\s+/)
    .filter(Boolean)
  if (!words.length) return null
  let body = words.map(escape).join('\\s+')
  if (wholeWords) body = `(?<![\\p{L}\\p{N}])(?:${body})(?![\\p{L}\\p{N}])`
  return new RegExp(body, matchCase ? 'gu' : 'giu')
}

function collect(re, text, kind, ok, out) {
  re.lastIndex = 0
  for (let m = re.exec(text); m; m = re.exec(text)) {
    if (m[0] === '') {
      re.lastIndex++
      continue
    }
    if (ok(m[0])) out.push({ kind, text: m[0], start: m.index, end: m.index + m[0].length })
  }
}

// Longest first, then earliest; a match survives when it overlaps nothing kept before it.
export function resolveOverlaps(matches) {
  const order = [...matches].sort((a, b) => b.end - b.start - (a.end - a.start) || a.start - b.start)
  const kept = []
  for (const m of order) {
    if (!kept.some((k) => m.start < k.end && k.start < m.end)) kept.push(m)
  }
  return kept.sort((a, b) => a.start - b.start)
}

/**
 * @param {string} text
 * @param {FindOptions} options
 * @returns {Match[]}
 */
export function findMatches(text, { kinds = [], terms = [], matchCase = false, wholeWords = false } = {}) {
  const found = []
  for (const kind of kinds ?? []) {
    const p = PATTERNS[kind]
    if (p) collect(p.re, text, kind, p.ok, found)
  }
  for (const term of terms ?? []) {
    const re = termPattern(term, { matchCase, wholeWords })
    if (re) collect(re, text, 'term', () => true, found)
  }
  return resolveOverlaps(found)
}
