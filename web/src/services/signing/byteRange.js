// Where a signature sits in the file: finding our own signature dictionary
// in the written bytes, and the checks every ByteRange must pass.

const enc = new TextEncoder()
const ascii = (bytes, start, end) => String.fromCharCode.apply(null, bytes.subarray(start, end))

export function indexOf(bytes, needle, from = 0, to = bytes.length) {
  const n = typeof needle === 'string' ? enc.encode(needle) : needle
  outer: for (let i = Math.max(0, from); i + n.length <= to; i++) {
    for (let j = 0; j < n.length; j++) if (bytes[i + j] !== n[j]) continue outer
    return i
  }
  return -1
}

export function lastIndexOf(bytes, needle, from, to) {
  const n = enc.encode(needle)
  for (let i = to - n.length; i >= from; i--) {
    let ok = true
    for (let j = 0; j < n.length && ok; j++) ok = bytes[i + j] === n[j]
    if (ok) return i
  }
  return -1
}

// The byte span of object `num` as a classic cross-reference table places it:
// from its offset to the end of its "endobj". Null when the table does not say.
export function objectSpan(bytes, num) {
  const tail = ascii(bytes, Math.max(0, bytes.length - 64), bytes.length)
  const m = /startxref\s+(\d+)\s+%%EOF\s*$/.exec(tail)
  if (!m) return null
  let at = Number(m[1])
  if (ascii(bytes, at, at + 4) !== 'xref') return null
  at += 4
  const line = () => {
    while (at < bytes.length && (bytes[at] === 10 || bytes[at] === 13 || bytes[at] === 32)) at++
    const start = at
    while (at < bytes.length && bytes[at] !== 10 && bytes[at] !== 13) at++
    return ascii(bytes, start, at)
  }
  for (;;) {
    const head = line().trim()
    const sub = /^(\d+)\s+(\d+)$/.exec(head)
    if (!sub) return null
    const first = Number(sub[1])
    const count = Number(sub[2])
    if (num >= first && num < first + count) {
      for (let k = first; k < num; k++) line()
      const entry = /^(\d{10}) (\d{5}) n/.exec(line().trim())
      if (!entry) return null
      const start = Number(entry[1])
      const end = indexOf(bytes, 'endobj', start)
      return end < 0 ? null : { start, end: end + 6 }
    }
    for (let k = 0; k < count; k++) line()
  }
}

const isHex = (c) => (c >= 48 && c <= 57) || (c >= 65 && c <= 70) || (c >= 97 && c <= 102)
const isSpace = (c) => c === 32 || c === 10 || c === 13 || c === 9 || c === 12 || c === 0

function hexBytes(bytes, start, end) {
  const digits = []
  for (let i = start; i < end; i++) {
    const c = bytes[i]
    if (isSpace(c)) continue
    if (!isHex(c)) return null
    digits.push(c)
  }
  if (digits.length % 2) digits.push(48)
  const out = new Uint8Array(digits.length / 2)
  for (let i = 0; i < out.length; i++) out[i] = parseInt(String.fromCharCode(digits[2 * i], digits[2 * i + 1]), 16)
  return out
}

const sameBytes = (a, b) => a.length === b.length && a.every((v, i) => v === b[i])

/**
 * The checks a signature's ByteRange must pass: four whole numbers, starting
 * at 0, ascending, inside the file, and the one gap between the two ranges is
 * exactly a hexadecimal string holding the signature's Contents.
 * @param {number[]} range
 * @param {Uint8Array} file
 * @param {Uint8Array} contents the Contents string's bytes as the dictionary holds them
 * @returns {string|null} what is wrong, or null
 */
export function byteRangeProblem(range, file, contents) {
  if (!Array.isArray(range) || range.length !== 4 || !range.every((v) => Number.isInteger(v) && v >= 0)) return 'Invalid ByteRange'
  const [a, la, b, lb] = range
  if (a !== 0) return 'ByteRange does not start at the beginning of the file'
  if (!(la < b)) return 'ByteRange ranges do not ascend'
  if (b + lb > file.length) return 'ByteRange reaches past the end of the file'
  if (file[la] !== 0x3c || file[b - 1] !== 0x3e) return 'ByteRange does not leave out exactly the signature contents'
  const gap = hexBytes(file, la + 1, b - 1)
  if (!gap || !sameBytes(gap, contents)) return 'ByteRange does not leave out exactly the signature contents'
  return null
}
