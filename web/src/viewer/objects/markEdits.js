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

export function pdfToScreen(x, y, f) {
  const o = x - f.offsetX
  const s = f.height - (y - f.offsetY)
  const r = f.rotation === 90 ? [f.height - s, o] : f.rotation === 180 ? [f.width - o, f.height - s] : f.rotation === 270 ? [s, f.width - o] : [o, s]
  return [r[0] * f.zoom, r[1] * f.zoom]
}

export function screenToPdf(px, py, f) {
  const o = px / f.zoom
  const s = py / f.zoom
  const r = f.rotation === 90 ? [s, f.height - o] : f.rotation === 180 ? [f.width - o, f.height - s] : f.rotation === 270 ? [f.width - s, o] : [o, s]
  return [r[0] + f.offsetX, f.height - r[1] + f.offsetY]
}

export function screenBox(mark, f) {
  const [x0, y0, x1, y1] = mark.bbox
  const pts = [[x0, y0], [x1, y0], [x0, y1], [x1, y1]].map(([x, y]) => pdfToScreen(x, y, f))
  const xs = pts.map((p) => p[0])
  const ys = pts.map((p) => p[1])
  return { left: Math.min(...xs), top: Math.min(...ys), width: Math.max(...xs) - Math.min(...xs), height: Math.max(...ys) - Math.min(...ys) }
}

export function markMoveEdit(mark, dx, dy, f, copy = false) {
  if (!movable(mark)) return null
  const r = dx / f.zoom
  const i = dy / f.zoom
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
    id = await invoke('open_mark_session', { data: uint8ArrayToBase64(data) })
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
