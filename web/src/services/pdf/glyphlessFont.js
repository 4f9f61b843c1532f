// A TrueType font with one empty glyph, half an em wide: invisible text can
// carry any character without a real font, and programs that rewrite PDFs
// (compression, PDF/A) still find an embedded font program to keep.

const TABLE_ORDER = ['OS/2', 'cmap', 'glyf', 'head', 'hhea', 'hmtx', 'loca', 'maxp', 'name', 'post']
export const ADVANCE = 500
const EM = 1000

class Writer {
  constructor() {
    this.bytes = []
  }
  u8(...v) {
    for (const x of v) this.bytes.push(x & 255)
    return this
  }
  u16(...v) {
    for (const x of v) this.u8(x >> 8, x)
    return this
  }
  u32(...v) {
    for (const x of v) this.u16(x >>> 16, x & 0xffff)
    return this
  }
  zeros(n) {
    for (let i = 0; i < n; i++) this.bytes.push(0)
    return this
  }
}

const table = (fill) => {
  const w = new Writer()
  fill(w)
  return w.bytes
}

function nameTable(name) {
  const utf16 = []
  for (const ch of name) utf16.push(ch.charCodeAt(0) >> 8, ch.charCodeAt(0) & 255)
  const ids = [1, 2, 4, 6]
  const style = [
    0,
    'R'.charCodeAt(0),
    0,
    'e'.charCodeAt(0),
    0,
    'g'.charCodeAt(0),
    0,
    'u'.charCodeAt(0),
    0,
    'l'.charCodeAt(0),
    0,
    'a'.charCodeAt(0),
    0,
    'r'.charCodeAt(0),
  ]
  return table((w) => {
    w.u16(0, ids.length, 6 + 12 * ids.length)
    for (const id of ids) w.u16(3, 1, 0x409, id, id === 2 ? style.length : utf16.length, id === 2 ? utf16.length : 0)
    w.u8(...utf16, ...style)
  })
}

const TABLES = {
  'OS/2': () =>
    table((w) => {
      w.u16(1, ADVANCE, 400, 5, 0) // version, xAvgCharWidth, weight, width class, fsType: installable
      w.u16(650, 700, 0, 140, 650, 700, 0, 480, 50, 250) // sub/superscript and strikeout metrics
      w.u16(0) // family class
      w.zeros(10) // panose
      w.u32(1, 0, 0, 0) // Unicode ranges: Basic Latin
      w.u8(...'NONE'.split('').map((c) => c.charCodeAt(0)))
      w.u16(0x40, 0x20, 0xfffd) // fsSelection regular, first and last character
      w.u16(EM, 0, 0, EM, 0) // typo ascender, descender, line gap, win ascent, win descent
      w.u32(1, 0) // code page ranges: Latin 1
    }),
  cmap: () =>
    table((w) => {
      w.u16(0, 1, 3, 1).u32(12)
      // Format 4 with only the closing segment: no character maps to a glyph of its own.
      w.u16(4, 24, 0, 2, 2, 0, 0, 0xffff, 0, 0xffff, 1, 0)
    }),
  glyf: () => [0, 0, 0, 0],
  head: () =>
    table((w) => {
      w.u16(1, 0).u32(0x00010000, 0, 0x5f0f3cf5).u16(0x000b, EM)
      w.zeros(16) // created, modified
      w.u16(0, 0, ADVANCE, EM, 0, 8, 2, 0, 0)
    }),
  hhea: () =>
    table((w) => {
      w.u32(0x00010000).u16(EM, 0, 0, ADVANCE, 0, 0, ADVANCE, 1, 0, 0, 0, 0, 0, 0, 0, 2)
    }),
  hmtx: () => table((w) => w.u16(ADVANCE, 0, ADVANCE, 0)),
  loca: () => table((w) => w.u16(0, 0, 0)),
  maxp: () => table((w) => w.u32(0x00010000).u16(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0)),
  name: () => nameTable('GlyphLessFont'),
  post: () =>
    table((w) =>
      w
        .u32(0x00030000, 0)
        .u16(-100 & 0xffff, 50)
        .u32(1, 0, 0, 0, 0),
    ),
}

const padded = (b) => b.concat(new Array((4 - (b.length % 4)) % 4).fill(0))

function checksum(bytes) {
  let sum = 0
  const b = padded(bytes)
  for (let i = 0; i < b.length; i += 4) sum = (sum + ((b[i] << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3])) >>> 0
  return sum
}

let cached = null

// The font program, the same bytes every time.
export function glyphlessFontProgram() {
  if (cached) return cached
  const tables = TABLE_ORDER.map((tag) => ({ tag, data: TABLES[tag]() }))
  const n = tables.length
  const entrySelector = Math.floor(Math.log2(n))
  const searchRange = 2 ** entrySelector * 16
  const head = new Writer().u32(0x00010000).u16(n, searchRange, entrySelector, n * 16 - searchRange)
  let offset = 12 + 16 * n
  for (const t of tables) {
    head.u8(...t.tag.split('').map((c) => c.charCodeAt(0))).u32(checksum(t.data), offset, t.data.length)
    offset += padded(t.data).length
  }
  const all = head.bytes.concat(...tables.map((t) => padded(t.data)))
  // head.checkSumAdjustment makes the whole font sum to the magic value.
  const at = 12 + 16 * n + tables.slice(0, TABLE_ORDER.indexOf('head')).reduce((s, t) => s + padded(t.data).length, 0) + 8
  const adjust = (0xb1b0afba - checksum(all)) >>> 0
  all[at] = adjust >>> 24
  all[at + 1] = (adjust >>> 16) & 255
  all[at + 2] = (adjust >>> 8) & 255
  all[at + 3] = adjust & 255
  cached = Uint8Array.from(all)
  return cached
}

// Every code shows glyph 1.
export function cidToGidMap() {
  const map = new Uint8Array(65536 * 2)
  for (let i = 1; i < map.length; i += 2) map[i] = 1
  return map
}
