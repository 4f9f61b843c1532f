// Hard limits of the built-in converter, checked before anything is parsed, so
// a hostile or broken file is refused with a clear message instead of
// exhausting the web view. A ZIP container is measured by really inflating it:
// the sizes its headers declare are not trusted.

const MiB = 1024 * 1024

export const LIMITS = {
  fileSize: 80 * MiB,
  expandedSize: 300 * MiB,
  entries: 5000,
  pages: 500,
  sheets: 50,
  rows: 20000,
  columns: 256,
  cellChars: 32767,
  renderedSide: 16384,
  characters: 5000000,
}

const number = (n) => Number(n).toLocaleString()

/** The refusal for one limit; what is one of "file size", "characters", "pages", "sheets", "columns", "rows", "rendered size in pixels". */
export function limitError(what, value, limit) {
  return new Error(
    `This document is too large for the built-in converter (${what}: ${number(value)}, limit ${number(limit)}). Install LibreOffice or OnlyOffice to convert documents this size.`,
  )
}

export function checkLimit(what, value, limit) {
  if (value > limit) throw limitError(what, value, limit)
}

const EOCD = 0x06054b50
const CENTRAL = 0x02014b50
const LOCAL = 0x04034b50
const ZIP64 = 0xffffffff
const CHUNK = 256 * 1024

const zip64Error = () => new Error('This document uses Zip64, which the built-in converter does not read.')

function findEndRecord(view) {
  const last = view.byteLength - 22
  const first = Math.max(0, last - 65535)
  for (let i = last; i >= first; i--) if (view.getUint32(i, true) === EOCD) return i
  return -1
}

// Output bytes of a raw deflate stream, stopping once the total passes the
// limit; a corrupt stream counts what came out before it broke.
async function inflatedSize(data, allowance) {
  const stream = new DecompressionStream('deflate-raw')
  const writer = stream.writable.getWriter()
  const reader = stream.readable.getReader()
  const feeding = (async () => {
    for (let i = 0; i < data.length; i += CHUNK) await writer.write(data.subarray(i, i + CHUNK))
    await writer.close()
  })().catch(() => {})
  let total = 0
  try {
    for (;;) {
      const { value, done } = await reader.read()
      if (done) break
      total += value.byteLength
      if (total > allowance) break
    }
  } catch {
    // corrupt data: what was produced so far counts
  }
  reader.cancel().catch(() => {})
  writer.abort().catch(() => {})
  await feeding
  return total
}

/**
 * Refuses a DOCX or XLSX container with too many parts, Zip64 records, or
 * data expanding past the limit. Bytes without an end record are left to the
 * parser, which fails on its own.
 * @param {Uint8Array} bytes
 */
export async function checkContainer(bytes, limits = LIMITS) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength)
  if (bytes.byteLength < 22) return
  const end = findEndRecord(view)
  if (end < 0) return
  const count = view.getUint16(end + 10, true)
  if (count > limits.entries) throw new Error(`This document contains ${count} internal parts, which is far more than a real document uses.`)
  let at = view.getUint32(end + 16, true)
  if (at === ZIP64) throw zip64Error()
  let total = 0
  while (at + 46 <= bytes.byteLength && view.getUint32(at, true) === CENTRAL) {
    const method = view.getUint16(at + 10, true)
    const compressed = view.getUint32(at + 20, true)
    const uncompressed = view.getUint32(at + 24, true)
    const nameLength = view.getUint16(at + 28, true)
    const extraLength = view.getUint16(at + 30, true)
    const commentLength = view.getUint16(at + 32, true)
    const local = view.getUint32(at + 42, true)
    if (compressed === ZIP64 || uncompressed === ZIP64 || local === ZIP64) throw zip64Error()
    if (local + 30 <= bytes.byteLength && view.getUint32(local, true) === LOCAL) {
      const start = local + 30 + view.getUint16(local + 26, true) + view.getUint16(local + 28, true)
      const stop = Math.min(bytes.byteLength, start + compressed)
      if (start < stop) {
        const data = bytes.subarray(start, stop)
        total += method === 8 ? await inflatedSize(data, limits.expandedSize - total) : data.length
      }
      if (total > limits.expandedSize) {
        throw new Error(`This document expands to more than ${Math.round(limits.expandedSize / MiB)} MB when opened, which is too large to convert.`)
      }
    }
    at += 46 + nameLength + extraLength + commentLength
  }
}
