// Page-object editing: the back end's edit session, the coordinate mapping
// between the page and the screen, the edits a move or a delete makes, and
// the session's own undo. Everything here works without the DOM.
import { toBytes, uint8ArrayToBase64 } from '../../services/bytes.js'

export const UNDO_DEPTH = 20
export const UNDO_BYTES = 268435456
export const DRAG_THRESHOLD = 2
export const MARQUEE_THRESHOLD = 3
export const LOST_SESSION = 'That editing session is no longer open.'

export const movable = (m) => !m.protected && !m.shared && (m.kind === 'path' || m.kind === 'image' || (m.kind === 'text' && Array.isArray(m.text_matrix)))
export const resizable = (m) => movable(m) && m.kind !== 'text'
export const deletable = (m) => !m.protected && !m.shared && m.kind !== 'shading'

// f: the page frame (unrotated size in page units, rotation, zoom, the view
// box's lower left and the page's user unit, 1 when absent).
export function pdfToScreen(x, y, f) {
  const u = f.unit || 1
  const o = (x - f.offsetX) * u
  const s = f.height - (y - f.offsetY) * u
  const r = f.rotation === 90 ? [f.height - s, o] : f.rotation === 180 ? [f.width - o, f.height - s] : f.rotation === 270 ? [s, f.width - o] : [o, s]
  return [r[0] * f.zoom, r[1] * f.zoom]
}

export function screenToPdf(px, py, f) {
  const o = px / f.zoom
  const s = py / f.zoom
  const r = f.rotation === 90 ? [s, f.height - o] : f.rotation === 180 ? [f.width - o, f.height - s] : f.rotation === 270 ? [f.width - s, o] : [o, s]
  const u = f.unit || 1
  return [r[0] / u + f.offsetX, (f.height - r[1]) / u + f.offsetY]
}

export function screenBox(mark, f) {
  const [x0, y0, x1, y1] = mark.bbox
  const pts = [
    [x0, y0],
    [x1, y0],
    [x0, y1],
    [x1, y1],
  ].map(([x, y]) => pdfToScreen(x, y, f))
  const xs = pts.map((p) => p[0])
  const ys = pts.map((p) => p[1])
  return { left: Math.min(...xs), top: Math.min(...ys), width: Math.max(...xs) - Math.min(...xs), height: Math.max(...ys) - Math.min(...ys) }
}

export function markMoveEdit(mark, dx, dy, f, copy = false) {
  if (!movable(mark)) return null
  const r = dx / f.zoom / (f.unit || 1)
  const i = dy / f.zoom / (f.unit || 1)
  const [tx, ty] = f.rotation === 90 ? [i, r] : f.rotation === 180 ? [-r, i] : f.rotation === 270 ? [-i, -r] : [r, -i]
  if (mark.kind === 'text') {
    const [a, b, c, d] = mark.text_matrix
    const det = a * d - b * c
    if (!Number.isFinite(det) || Math.abs(det) < 1e-9) return null
    return { kind: copy ? 'copytext' : 'movetext', op_end: mark.op_end, dx: (d * tx - c * ty) / det, dy: (a * ty - b * tx) / det }
  }
  return { kind: copy ? 'duplicate' : 'transform', op_start: mark.op_start, op_end: mark.op_end, matrix: [1, 0, 0, 1, tx, ty], ctm: mark.ctm }
}

export const deleteEdit = (mark) => (deletable(mark) ? { kind: 'delete', op_end: mark.op_end } : null)

// Edits grouped by the stream their marks sit in, in order.
export function groupByStream(pairs) {
  const groups = new Map()
  for (const { mark, edit } of pairs) {
    if (!edit) continue
    const key = mark.stream_id ? mark.stream_id.join(':') : 'page'
    if (!groups.has(key)) groups.set(key, { streamId: mark.stream_id ?? null, edits: [] })
    groups.get(key).edits.push(edit)
  }
  return [...groups.values()]
}

export function pushUndo(stack, bytes) {
  stack.push(bytes)
  while (stack.length > UNDO_DEPTH) stack.shift()
  let total = stack.reduce((n, b) => n + b.length, 0)
  while (stack.length > 1 && total > UNDO_BYTES) total -= stack.shift().length
  return stack
}

/** The back end's edit session for one document's bytes, opened when first needed and reopened once when lost. */
export function createEditSession(invoke) {
  let id = null
  let bytes = null
  async function open(data) {
    id = await invoke('open_mark_session', { data: toBytes(data) })
    bytes = data
  }
  return {
    get id() {
      return id
    },
    get bytes() {
      return bytes
    },
    set bytes(value) {
      bytes = value
    },
    async run(data, fn) {
      if (!id) await open(data)
      try {
        return await fn(id)
      } catch (err) {
        if (!String(err?.message ?? err).includes(LOST_SESSION)) throw err
        await this.close()
        await open(data)
        return fn(id)
      }
    },
    async close() {
      const old = id
      id = null
      bytes = null
      if (old) await invoke('close_mark_session', { session: old }).catch(() => {})
    },
  }
}

// Sends the groups in order; the last answer is the new document.
export async function applyEdits(session, invoke, data, pageIndex, groups) {
  return session.run(data, async (id) => {
    let out = null
    for (const g of groups) out = toBytes(await invoke('edit_page_marks', { session: id, pageIndex, edits: g.edits, streamId: g.streamId }))
    return out
  })
}

export const HANDLE_SIZE = 8
export const MIN_RESIZED = 4
export const DUPLICATE_OFFSET = 12
export const RESELECT_TOLERANCE = 0.5
export const HANDLES = ['nw', 'ne', 'sw', 'se']

export const replaceablePicture = (list) => list.length === 1 && list[0].kind === 'image' && !!list[0].xobject && movable(list[0])

// The new screen size of a box dragged by one corner, the opposite corner staying put.
export function resizedBox(box, handle, dx, dy, keepAspect) {
  const east = handle === 'ne' || handle === 'se'
  const south = handle === 'sw' || handle === 'se'
  let w = east ? box.width + dx : box.width - dx
  let h = south ? box.height + dy : box.height - dy
  if (keepAspect) {
    const k = Math.abs(dx) >= Math.abs(dy) ? w / box.width : h / box.height
    w = box.width * k
    h = box.height * k
  }
  w = Math.max(MIN_RESIZED, w)
  h = Math.max(MIN_RESIZED, h)
  return {
    anchor: [east ? box.left : box.left + box.width, south ? box.top : box.top + box.height],
    width: w,
    height: h,
    sx: w / box.width,
    sy: h / box.height,
  }
}

export function markResizeEdit(mark, handle, dx, dy, f, keepAspect = true) {
  if (!resizable(mark)) return null
  const box = screenBox(mark, f)
  if (!(box.width > 0) || !(box.height > 0)) return null
  const r = resizedBox(box, handle, dx, dy, keepAspect)
  const [sx, sy] = f.rotation === 90 || f.rotation === 270 ? [r.sy, r.sx] : [r.sx, r.sy]
  const [ax, ay] = screenToPdf(r.anchor[0], r.anchor[1], f)
  return { kind: 'transform', op_start: mark.op_start, op_end: mark.op_end, matrix: [sx, 0, 0, sy, ax * (1 - sx), ay * (1 - sy)], ctm: mark.ctm }
}

// The marks whose screen boxes touch a rectangle of the layer.
export function marksTouching(objects, rect, f) {
  const out = []
  objects.forEach((m, i) => {
    const b = screenBox(m, f)
    if (b.left <= rect.left + rect.width && b.left + b.width >= rect.left && b.top <= rect.top + rect.height && b.top + b.height >= rect.top) out.push(i)
  })
  return out
}

export function transformBox([x0, y0, x1, y1], [a, b, c, d, e, f]) {
  const pts = [
    [x0, y0],
    [x1, y0],
    [x0, y1],
    [x1, y1],
  ].map(([x, y]) => [a * x + c * y + e, b * x + d * y + f])
  const xs = pts.map((p) => p[0])
  const ys = pts.map((p) => p[1])
  return [Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys)]
}

// The mark a transformed one became, once the page is read again: same kind, box within half a unit.
export function reselectIndex(objects, hint) {
  let best = -1
  let bestDiff = Infinity
  objects.forEach((m, i) => {
    if (m.kind !== hint.kind) return
    const diff = Math.max(...m.bbox.map((v, k) => Math.abs(v - hint.bbox[k])))
    if (diff < bestDiff) {
      best = i
      bestDiff = diff
    }
  })
  return bestDiff <= RESELECT_TOLERANCE ? best : -1
}

const SOF = (m) => m >= 0xc0 && m <= 0xcf && m !== 0xc4 && m !== 0xc8 && m !== 0xcc

/** The size and colour components of a JPEG, or null when the bytes are not one. */
export function readJpegHeader(bytes) {
  if (bytes.length < 4 || bytes[0] !== 0xff || bytes[1] !== 0xd8) return null
  let i = 2
  while (i + 10 <= bytes.length) {
    if (bytes[i] !== 0xff) {
      i++
      continue
    }
    const marker = bytes[i + 1]
    if (marker === 0xff) {
      i++
      continue
    }
    if (marker === 0xd8 || (marker >= 0xd0 && marker <= 0xd7) || marker === 0x01) {
      i += 2
      continue
    }
    if (SOF(marker)) {
      const height = (bytes[i + 5] << 8) | bytes[i + 6]
      const width = (bytes[i + 7] << 8) | bytes[i + 8]
      const components = bytes[i + 9]
      return width > 0 && height > 0 ? { width, height, components } : null
    }
    if (marker === 0xda) return null
    i += 2 + ((bytes[i + 2] << 8) | bytes[i + 3])
  }
  return null
}

/**
 * A replacement picture as the back end takes it: a grey or RGB JPEG whole,
 * anything else as RGB samples with an alpha channel only when some pixel is
 * not fully opaque. pixels(bytes) decodes to {width, height, data: RGBA}.
 */
export async function decodeReplacementPicture(bytes, pixels) {
  const jpeg = readJpegHeader(bytes)
  if (jpeg && (jpeg.components === 1 || jpeg.components === 3))
    return { width: jpeg.width, height: jpeg.height, components: jpeg.components, samples: null, alpha: null, dct: bytes }
  const { width, height, data } = await pixels(bytes)
  const n = width * height
  const samples = new Uint8Array(n * 3)
  const alpha = new Uint8Array(n)
  let clear = false
  for (let p = 0; p < n; p++) {
    samples[p * 3] = data[p * 4]
    samples[p * 3 + 1] = data[p * 4 + 1]
    samples[p * 3 + 2] = data[p * 4 + 2]
    alpha[p] = data[p * 4 + 3]
    if (alpha[p] !== 255) clear = true
  }
  return { width, height, components: 3, samples, alpha: clear ? alpha : null, dct: null }
}

export const imageArgument = (img) => ({
  width: img.width,
  height: img.height,
  components: img.components,
  samples: img.samples ? uint8ArrayToBase64(img.samples) : null,
  alpha: img.alpha ? uint8ArrayToBase64(img.alpha) : null,
  dct: img.dct ? uint8ArrayToBase64(img.dct) : null,
})

// Decoding by the web view: the picture drawn on a canvas and read back.
export async function canvasPixels(bytes) {
  if (typeof document === 'undefined' || typeof createImageBitmap !== 'function') throw new Error('No canvas to decode the picture with.')
  const bitmap = await createImageBitmap(new Blob([bytes]))
  const canvas = document.createElement('canvas')
  canvas.width = bitmap.width
  canvas.height = bitmap.height
  const c = canvas.getContext('2d')
  if (!c) throw new Error('No canvas to decode the picture with.')
  c.drawImage(bitmap, 0, 0)
  const { width, height } = bitmap
  const { data } = c.getImageData(0, 0, width, height)
  bitmap.close?.()
  canvas.width = 0
  canvas.height = 0
  return { width, height, data }
}
