// Replacing the page's own text: the region a selection covers, the colours
// found behind and in it, the paragraphs of a page, and the records laid over.
import { DEFAULT_PAGE } from '../geometry.js'

export const DEFAULT_FONT = Object.freeze({ family: 'Arial', generic: 'sans-serif', bold: false, italic: false })

// The union of a selection's rectangles (page units), kept inside the page.
export function selectionRegion(rects, pageW, pageH) {
  const W = pageW || DEFAULT_PAGE.width
  const H = pageH || DEFAULT_PAGE.height
  const l = Math.min(...rects.map((r) => r.x))
  const t = Math.min(...rects.map((r) => r.y))
  const r = Math.max(...rects.map((q) => q.x + q.width))
  const b = Math.max(...rects.map((q) => q.y + q.height))
  const x = Math.max(0, l)
  const y = Math.max(0, t)
  return { x, y, width: Math.min(r - x, W - x), height: Math.min(b - y, H - y) }
}

// How a region is rendered for sampling: widened by 1, at most 3x or 1600 px.
export function samplingPlan(region) {
  const x = Math.max(0, region.x - 1)
  const y = Math.max(0, region.y - 1)
  const w = region.width + 2
  const h = region.height + 2
  const scale = Math.min(3, 1600 / Math.max(w, h))
  if (!(scale > 0)) return null
  return { x, y, width: w, height: h, scale, pxW: Math.max(1, Math.round(w * scale)), pxH: Math.max(1, Math.round(h * scale)) }
}

const hex = (r, g, b) =>
  '#' +
  [r, g, b]
    .map((v) =>
      Math.max(0, Math.min(255, Math.round(v)))
        .toString(16)
        .toUpperCase()
        .padStart(2, '0'),
    )
    .join('')

// RGBA pixels -> {background, foreground ('' when none)}, or null without opaque pixels.
export function sampleColours(data) {
  const bins = new Map()
  const opaque = []
  for (let i = 0; i + 3 < data.length; i += 4) {
    if (data[i + 3] < 128) continue
    opaque.push(i)
    const key = ((data[i] >> 4) << 8) | ((data[i + 1] >> 4) << 4) | (data[i + 2] >> 4)
    bins.set(key, (bins.get(key) ?? 0) + 1)
  }
  if (!opaque.length) return null
  let bestKey = null
  let best = -1
  for (const [k, n] of bins) if (n > best) [bestKey, best] = [k, n]
  const keyOf = (i) => ((data[i] >> 4) << 8) | ((data[i + 1] >> 4) << 4) | (data[i + 2] >> 4)
  const mean = (list) => {
    const s = [0, 0, 0]
    for (const i of list) for (let c = 0; c < 3; c++) s[c] += data[i + c]
    return s.map((v) => v / list.length)
  }
  const bg = mean(opaque.filter((i) => keyOf(i) === bestKey))
  const far = []
  for (const i of opaque) {
    const d = Math.abs(data[i] - bg[0]) + Math.abs(data[i + 1] - bg[1]) + Math.abs(data[i + 2] - bg[2])
    if (d >= 48) far.push([d, i])
  }
  let foreground = ''
  if (far.length) {
    far.sort((a, b) => b[0] - a[0])
    const threshold = far[Math.max(1, Math.round(0.25 * far.length)) - 1][0]
    foreground = hex(...mean(far.filter(([d]) => d >= threshold).map(([, i]) => i)))
  }
  return { background: hex(...bg), foreground }
}

// The font for a run: the map's entry, else the id ending alike (_f + digits).
export function fontForRun(map, fontName) {
  if (!fontName) return DEFAULT_FONT
  if (map?.[fontName]) return map[fontName]
  const end = /_f\d+$/.exec(fontName)?.[0]
  const id = end && Object.keys(map ?? {}).find((k) => k.endsWith(end))
  return id ? map[id] : DEFAULT_FONT
}

// The cover and the text box over a region (stored frame).
export function replacementRecords(region, text, size, font, colours) {
  const cover = { type: 'rectangle', ...region, color: colours?.background || '#FFFFFF', fillStyle: 'solid', opacity: 1, locked: true }
  const box = {
    type: 'text',
    ...region,
    color: colours?.foreground || '#000000',
    opacity: 1,
    content: text,
    fontSize: Math.max(Math.round(size), 8),
    fontFamily: font.family,
  }
  if (font.bold) box.fontWeight = 'bold'
  if (font.italic) box.fontStyle = 'italic'
  return { cover, box }
}

// --- Paragraphs of a page (PDF units, y upwards)
const median = (v) => {
  const s = [...v].sort((a, b) => a - b)
  if (!s.length) return NaN
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2
}
const sizeOf = (it) => Math.hypot(it.transform[0], it.transform[1]) || Math.abs(it.height) || 12
const blank = (it) => !String(it.str ?? '').trim()

function overlap(a, b) {
  const wa = a.right - a.left
  const wb = b.right - b.left
  const common = Math.min(a.right, b.right) - Math.max(a.left, b.left)
  const shorter = Math.min(wa, wb)
  if (shorter <= 0) return common >= 0 ? 1 : 0
  return Math.max(0, common) / shorter
}

function linesOf(items) {
  const usable = items.filter((it) => typeof it.str === 'string' && it.str.length && Number.isFinite(it.transform?.[5]))
  const used = new Set()
  const order = usable.filter((it) => !blank(it)).sort((a, b) => sizeOf(b) - sizeOf(a))
  const lines = []
  for (const seed of order) {
    if (used.has(seed)) continue
    const s = sizeOf(seed)
    const group = usable.filter((it) => !used.has(it) && Math.abs(it.transform[5] - seed.transform[5]) <= 0.35 * s)
    group.forEach((it) => used.add(it))
    group.sort((a, b) => a.transform[4] - b.transform[4])
    let piece = []
    let reach = -Infinity
    const pieces = [piece]
    for (const it of group) {
      const x = it.transform[4]
      if (piece.length && x > reach + 2.5 * Math.max(s, 1)) {
        piece = []
        pieces.push(piece)
        reach = -Infinity
      }
      piece.push(it)
      reach = Math.max(reach, x + Math.abs(it.width || 0))
    }
    for (const p of pieces) {
      const solid = p.filter((it) => !blank(it))
      if (!solid.length) continue
      lines.push({
        items: p,
        text: p.map((it) => it.str).join(''),
        left: Math.min(...p.map((it) => it.transform[4])),
        right: Math.max(...p.map((it) => it.transform[4] + Math.abs(it.width || 0))),
        baseline: median(solid.map((it) => it.transform[5])),
        size: median(solid.map(sizeOf)),
        fontName: solid[0].fontName,
      })
    }
  }
  return lines.sort((a, b) => b.baseline - a.baseline || a.left - b.left)
}

export function detectParagraphs(items) {
  const lines = linesOf(items ?? [])
  const columns = []
  for (const line of lines) {
    const col = columns.find((c) => overlap(c, line) >= 0.25)
    if (col) {
      col.lines.push(line)
      col.left = Math.min(col.left, line.left)
      col.right = Math.max(col.right, line.right)
    } else columns.push({ left: line.left, right: line.right, lines: [line] })
  }
  columns.sort((a, b) => a.left - b.left)
  const gaps = []
  for (let i = 1; i < lines.length; i++) {
    const g = lines[i - 1].baseline - lines[i].baseline
    if (g > 0 && overlap(lines[i - 1], lines[i]) >= 0.25) gaps.push(g)
  }
  const typical = median(gaps)
  const lefts = new Map()
  for (const l of lines) lefts.set(Math.round(l.left), (lefts.get(Math.round(l.left)) ?? 0) + 1)
  let commonLeft = null
  for (const [k, n] of [...lefts].sort((a, b) => a[0] - b[0])) if (commonLeft === null || n > lefts.get(commonLeft)) commonLeft = k

  const out = []
  for (const col of columns) {
    let para = null
    let prev = null
    for (const line of col.lines) {
      const s = line.size || prev?.size || 12
      let reason = null
      if (!para) reason = 'start'
      else if (overlap(prev, line) < 0.25) reason = 'column'
      else if (Math.abs(line.size - prev.size) > 0.15 * prev.size) reason = 'size'
      else if (!(line.baseline < prev.baseline)) reason = 'order'
      else if (Number.isFinite(typical) && prev.baseline - line.baseline > 1.35 * typical) reason = 'gap'
      else if (endsShort(para, prev, s)) reason = 'short'
      else if (indents(para, prev, line, s, commonLeft)) reason = 'indent'
      if (reason) {
        para = { lines: [], startedBecause: reason }
        out.push(para)
      }
      para.lines.push(line)
      prev = line
    }
  }
  return out.map(finishParagraph)
}

function endsShort(para, prev, s) {
  const rights = para.lines.map((l) => l.right)
  const rightmost = Math.max(...rights)
  if (para.lines.length > 1 && Math.max(...rights) - Math.min(...rights) <= 0.35 * s) return prev.right < rightmost - 2 * s
  const width = rightmost - Math.min(...para.lines.map((l) => l.left))
  return prev.right < rightmost - width / 2
}

function indents(para, prev, line, s, commonLeft) {
  const ls = para.lines.map((l) => l.left)
  const agree = Math.max(...ls) - Math.min(...ls) <= 0.35 * s && ls.every((l) => Math.abs(l - commonLeft) <= 0.35 * s)
  const centres = Math.abs((prev.left + prev.right) / 2 - (line.left + line.right) / 2) <= 0.35 * s
  return agree && !centres && line.left > commonLeft + 0.6 * s
}

function finishParagraph(p) {
  const lines = p.lines
  const size = median(lines.map((l) => l.size)) || 12
  const gaps = []
  for (let i = 1; i < lines.length; i++) gaps.push(lines[i - 1].baseline - lines[i].baseline)
  const left = lines.length > 1 ? Math.min(...lines.slice(1).map((l) => l.left)) : lines[0].left
  const right = Math.max(...lines.map((l) => l.right))
  const tol = Math.max(0.35 * size, 0.5)
  const agree = (v) => Math.max(...v) - Math.min(...v) <= tol
  const body = lines.length > 2 ? lines.slice(0, -1) : lines
  let alignment = 'unknown'
  if (lines.length > 1) {
    const l = agree(lines.map((x) => x.left))
    if (l && agree(body.map((x) => x.right))) alignment = 'justified'
    else if (l) alignment = 'left'
    else if (agree(lines.map((x) => x.right))) alignment = 'right'
    else if (agree(lines.map((x) => (x.left + x.right) / 2))) alignment = 'centre'
  }
  return {
    lines,
    text: lines.map((l) => l.text).join(' '),
    left,
    right,
    top: lines[0].baseline,
    bottom: lines[lines.length - 1].baseline,
    fontSize: size,
    fontName: lines[0].fontName,
    leading: gaps.length ? median(gaps) : size,
    firstLineIndent: lines[0].left - left,
    alignment,
    startedBecause: p.startedBecause,
  }
}

// The one paragraph holding a point (PDF units), or null.
export function paragraphAt(paragraphs, cx, cy) {
  const hits = paragraphs.filter((p) => {
    const s = p.fontSize
    return cx >= p.left - 0.6 * s && cx <= p.right + 0.6 * s && cy >= p.bottom - s && cy <= p.top + s
  })
  return hits.length === 1 ? hits[0] : null
}

// A paragraph's region in the unrotated frame (y down from the top).
export function paragraphRegion(p, pageHeight) {
  const ascent = 0.9 * p.fontSize
  const descent = 0.3 * p.fontSize
  return { x: p.left, y: pageHeight - (p.top + ascent), width: p.right - p.left, height: p.top + ascent - (p.bottom - descent) }
}
