// The page builder behind "New PDF from Images": each picture on a page of
// its own, turned, fitted and centred inside the margins.
import { degrees } from 'pdf-lib'
import { browserPictures, decodePicture, isJpeg, isPng, newDocument } from './pageAssembly.js'
import { releaseCanvas } from './pageCanvas.js'

const PAPER = { a4: [595.28, 841.89], letter: [612, 792], legal: [612, 1008] }
const MARGINS = { none: 0, small: 18, normal: 36 }
const QUALITY = { original: { side: 5000, jpeg: 0.92 }, compact: { side: 2000, jpeg: 0.8 } }
const OPTION_VALUES = { pageSize: ['image', 'a4', 'letter', 'legal'], margin: ['none', 'small', 'normal'], quality: ['original', 'compact'] }

/** Stored options: each value kept only when it is one of the allowed ones. */
export function readOptions(stored) {
  const out = {}
  for (const [key, allowed] of Object.entries(OPTION_VALUES)) out[key] = allowed.includes(stored?.[key]) ? stored[key] : allowed[0]
  return out
}

const HEIC_BRANDS = ['heic', 'heix', 'hevc', 'heim', 'heis', 'mif1', 'msf1']
export function isHeic(b) {
  if (!b || b.length < 12) return false
  const text = String.fromCharCode(...b.slice(4, 12))
  return text.startsWith('ftyp') && HEIC_BRANDS.includes(text.slice(4, 8))
}

/** A JPEG's frame: {width, height, components}, or null. */
export function jpegFrame(b) {
  let i = 2
  while (i + 1 < b.length) {
    if (b[i] !== 0xff) {
      i++
      continue
    }
    const m = b[i + 1]
    if (m === 0xff) {
      i++
      continue
    }
    if (m === 0xd8 || m === 0x01 || (m >= 0xd0 && m <= 0xd7)) {
      i += 2
      continue
    }
    if (m === 0xda || i + 3 >= b.length) return null
    const len = (b[i + 2] << 8) | b[i + 3]
    if (m >= 0xc0 && m <= 0xcf && m !== 0xc4 && m !== 0xc8 && m !== 0xcc) {
      if (i + 9 >= b.length) return null
      const height = (b[i + 5] << 8) | b[i + 6]
      const width = (b[i + 7] << 8) | b[i + 8]
      if (!width || !height) return null
      return { width, height, components: b[i + 9] }
    }
    i += 2 + len
  }
  return null
}

/** EXIF orientation 1..8 of a JPEG; 1 when absent or unreadable. */
export function jpegOrientation(b) {
  let i = 2
  while (i + 4 < b.length && b[i] === 0xff) {
    const m = b[i + 1]
    if (m === 0xda) break
    const len = (b[i + 2] << 8) | b[i + 3]
    if (m === 0xe1 && b[i + 4] === 0x45 && b[i + 5] === 0x78 && b[i + 6] === 0x69 && b[i + 7] === 0x66) {
      const tiff = i + 10
      const little = b[tiff] === 0x49 && b[tiff + 1] === 0x49
      const u16 = (o) => (little ? b[o] | (b[o + 1] << 8) : (b[o] << 8) | b[o + 1])
      const u32 = (o) =>
        little ? (b[o] | (b[o + 1] << 8) | (b[o + 2] << 16)) + b[o + 3] * 2 ** 24 : b[o] * 2 ** 24 + ((b[o + 1] << 16) | (b[o + 2] << 8) | b[o + 3])
      const dir = tiff + u32(tiff + 4)
      if (dir + 2 > b.length) return 1
      const count = u16(dir)
      for (let e = 0; e < count; e++) {
        const entry = dir + 2 + e * 12
        if (entry + 12 > b.length) return 1
        if (u16(entry) === 274) {
          const v = u16(entry + 8)
          return v >= 1 && v <= 8 ? v : 1
        }
      }
      return 1
    }
    i += 2 + len
  }
  return 1
}

const ORIENTATION_TURN = { 1: 0, 3: 180, 6: 90, 8: 270 }

// Width and height from a PNG's header chunk: no decoding needed.
function pngSize(b) {
  if (b.length < 24) return null
  const u32 = (o) => b[o] * 2 ** 24 + ((b[o + 1] << 16) | (b[o + 2] << 8) | b[o + 3])
  return { width: u32(16), height: u32(20) }
}

const swapped = (t, w, h) => (t === 90 || t === 270 ? { w: h, h: w } : { w, h })

/**
 * The page and the picture's box for a placed size w x h:
 * {page: [pw, ph], box: {x, y, width, height}}.
 */
export function pageLayout(w, h, { pageSize = 'image', margin = 'none' } = {}) {
  const m = MARGINS[margin] ?? 0
  let pw
  let ph
  if (pageSize === 'image' || !PAPER[pageSize]) {
    const c = Math.min(72 / 96, 792 / Math.max(w, h))
    pw = w * c + 2 * m
    ph = h * c + 2 * m
  } else {
    const [a, b] = PAPER[pageSize]
    ;[pw, ph] = w > h ? [b, a] : [a, b]
  }
  const s = Math.min((pw - 2 * m) / w, (ph - 2 * m) / h)
  const width = w * s
  const height = h * s
  return { page: [pw, ph], box: { x: (pw - width) / 2, y: (ph - height) / 2, width, height } }
}

/** Where pdf-lib draws an image turned t degrees clockwise so it covers the box. */
export function placement(t, { x, y, width: bw, height: bh }) {
  const r = (360 - t) % 360
  if (r === 90) return { x: x + bw, y, width: bh, height: bw, rotate: 90 }
  if (r === 180) return { x: x + bw, y: y + bh, width: bw, height: bh, rotate: 180 }
  if (r === 270) return { x, y: y + bh, width: bh, height: bw, rotate: 270 }
  return { x, y, width: bw, height: bh, rotate: 0 }
}

async function reencode(bytes, q, pictures) {
  let decoded
  try {
    decoded = await decodePicture(bytes, q.side, pictures)
  } catch (err) {
    throw new Error(`The picture could not be read (${err?.message ?? err})`, { cause: err })
  }
  const { width, height } = decoded.size
  const { canvas, context } = pictures.canvas.create(width, height)
  let data
  try {
    context.fillStyle = '#ffffff'
    context.fillRect(0, 0, width, height)
    context.drawImage(decoded.image, 0, 0, width, height)
    data = await pictures.canvas.encode(canvas, 'image/jpeg', q.jpeg)
  } catch {
    throw new Error('Could not encode the picture')
  } finally {
    decoded.close()
    releaseCanvas(pictures.canvas, canvas)
  }
  return { data, kind: 'jpeg', width, height }
}

// One picture ready to embed: bytes, kind, size before the turn, and the turn.
// In "original" a camera JPEG and a PNG go in as they are, whatever their size;
// everything else (GIF, WebP, BMP, TIFF, or all in "compact") is re-encoded.
async function prepare(entry, quality, pictures) {
  const bytes = entry.data
  if (isHeic(bytes)) throw Object.assign(new Error('HEIC'), { heic: true })
  const q = QUALITY[quality] ?? QUALITY.original
  const u = entry.rotation ?? 0
  if (isJpeg(bytes)) {
    const frame = jpegFrame(bytes)
    const o = jpegOrientation(bytes)
    if (!frame) throw new Error('Not a readable JPEG')
    if (quality === 'original' && o in ORIENTATION_TURN && (frame.components === 1 || frame.components === 3)) {
      return { data: bytes, kind: 'jpeg', width: frame.width, height: frame.height, turn: (ORIENTATION_TURN[o] + u) % 360 }
    }
    // The web view turns the picture itself while decoding.
    const r = await reencode(bytes, q, pictures)
    const byHand = o >= 5 && frame.width !== frame.height && r.width / r.height === frame.width / frame.height ? (ORIENTATION_TURN[o] ?? 0) : 0
    return { ...r, turn: (byHand + u) % 360 }
  }
  if (isPng(bytes) && quality === 'original') {
    const size = pngSize(bytes)
    if (!size?.width || !size?.height) throw new Error('Not a readable PNG')
    return { data: bytes, kind: 'png', ...size, turn: u % 360 }
  }
  return { ...(await reencode(bytes, q, pictures)), turn: u % 360 }
}

/** entries [{name, data, rotation}] -> {data, skipped: [{name, heic}]} */
export async function buildImagesPdf(entries, options, pictures = browserPictures) {
  const opts = readOptions(options)
  const doc = await newDocument()
  const skipped = []
  for (const entry of entries) {
    try {
      const p = await prepare(entry, opts.quality, pictures)
      const image = p.kind === 'png' ? await doc.embedPng(p.data) : await doc.embedJpg(p.data)
      const { w, h } = swapped(p.turn, p.width, p.height)
      const { page: size, box } = pageLayout(w, h, opts)
      const at = placement(p.turn, box)
      doc.addPage(size).drawImage(image, { x: at.x, y: at.y, width: at.width, height: at.height, rotate: degrees(at.rotate) })
    } catch (err) {
      skipped.push({ name: entry.name, heic: !!err?.heic })
    }
  }
  if (!doc.getPageCount()) throw Object.assign(new Error('None of the pictures could be read'), { skipped })
  return { data: await doc.save(), skipped }
}

/** The new PDF's name: the first picture's name without its extension, or "Images". */
export function outputName(entries) {
  const first = entries.find((e) => !isHeic(e.data))
  const name = String(first?.name ?? '')
  const dot = name.lastIndexOf('.')
  const stem = dot > 0 ? name.slice(0, dot) : name
  return `${stem || 'Images'}.pdf`
}

export const byName = (a, b) => String(a.name).localeCompare(String(b.name), undefined, { numeric: true, sensitivity: 'base' })
