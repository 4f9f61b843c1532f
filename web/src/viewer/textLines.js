// The page's text as lines (split at column gutters), for driven selection
// and for placing marks on text. geom: {height (viewport px), zoom, offsetX, offsetY}.

const fontSize = (item) => Math.abs(item.transform?.[0] ?? 0) || 12

function itemGeometry(item, geom) {
  const fs = fontSize(item)
  const tall = item.height > 0 && item.height < 0.95 * fs
  const ascent = tall ? item.height : 0.75 * fs
  const height = tall ? item.height : 0.95 * fs
  const y = geom.height / geom.zoom + (geom.offsetY ?? 0) - item.transform[5] - ascent
  const x = item.transform[4] - (geom.offsetX ?? 0)
  return { fs, ascent, height, y, x, right: x + (item.width || 0), tolerance: Math.max(5, 0.5 * fs) }
}

export function pageTextLines(items, geom) {
  const lines = []
  for (const item of items ?? []) {
    if (!item?.transform) continue
    const g = itemGeometry(item, geom)
    const line = lines.find((l) => Math.abs(l.y - g.y) < g.tolerance)
    if (line) {
      line.height = Math.max(line.height, g.height)
      line.ascent = Math.max(line.ascent, g.ascent)
      line.minX = Math.min(line.minX, g.x)
      line.maxX = Math.max(line.maxX, g.right)
      line.items.push(item)
    } else {
      lines.push({ y: g.y, height: g.height, ascent: g.ascent, minX: g.x, maxX: g.right, items: [item] })
    }
  }
  lines.sort((a, b) => a.y - b.y)
  if (!lines.length) return lines

  const xOf = (item) => item.transform[4] - (geom.offsetX ?? 0)
  const votes = new Map()
  for (const line of lines) {
    const sorted = [...line.items].sort((a, b) => xOf(a) - xOf(b))
    for (let i = 1; i < sorted.length; i++) {
      const prev = sorted[i - 1]
      const next = sorted[i]
      const prevEnd = xOf(prev) + (prev.width || 0)
      const gap = xOf(next) - prevEnd
      const limit = Math.max(1.5 * (fontSize(next) || line.height || 12), 12)
      if (gap > limit) {
        const at = Math.round((prevEnd + gap / 2) / 10) * 10
        votes.set(at, (votes.get(at) ?? 0) + 1)
      }
    }
  }
  const min = Math.min(...lines.map((l) => l.minX))
  const max = Math.max(...lines.map((l) => l.maxX))
  const extent = max - min
  const needed = Math.max(3, Math.floor(0.15 * lines.length))
  const gutters = [...votes]
    .filter(([at, n]) => n >= needed && at > min + 0.2 * extent && at < max - 0.2 * extent)
    .map(([at]) => at)
    .sort((a, b) => a - b)
  if (!gutters.length) return lines

  const pieces = []
  for (const line of lines) {
    const sorted = [...line.items].sort((a, b) => xOf(a) - xOf(b))
    let piece = null
    for (const item of sorted) {
      const x = xOf(item)
      const right = x + (item.width || 0)
      const cut = piece && gutters.some((g) => piece.maxX <= g && x >= g)
      if (!piece || cut) {
        piece = { y: line.y, height: line.height, ascent: line.ascent, minX: x, maxX: right, items: [] }
        pieces.push(piece)
      }
      piece.items.push(item)
      piece.minX = Math.min(piece.minX, x)
      piece.maxX = Math.max(piece.maxX, right)
    }
  }
  return pieces.sort((a, b) => a.y - b.y || a.minX - b.minX)
}

function chooseByX(lines, x) {
  if (!lines.length) return null
  if (x == null || lines.length === 1) return lines[0]
  const holding = lines.filter((l) => x >= l.minX - 5 && x <= l.maxX + 5)
  const pool = holding.length ? holding : lines
  let best = pool[0]
  for (const l of pool) if (Math.abs((l.minX + l.maxX) / 2 - x) < Math.abs((best.minX + best.maxX) / 2 - x)) best = l
  return best
}

export function findTextLine(lines, y, preferredY = null, x = null) {
  if (preferredY != null) {
    const line = chooseByX(
      lines.filter((l) => Math.abs(l.y - preferredY) <= 5),
      x,
    )
    // The line held keeps the pointer in the gaps around it, never over another line.
    const onOther = lines.some((l) => Math.abs(l.y - line?.y) > 5 && y >= l.y && y <= l.y + l.height)
    if (line && !onOther) {
      const r = Math.max(10, line.height)
      if (y >= line.y - r && y <= line.y + line.height + r) return line
    }
  }
  const candidates = lines.filter((l) => y >= l.y - 8 && y <= l.y + l.height + 8)
  if (candidates.length) {
    const containing = candidates.filter((l) => y >= l.y && y <= l.y + l.height)
    let pick
    if (containing.length) pick = containing[0]
    else {
      const below = candidates.filter((l) => l.y >= y).sort((a, b) => a.y - b.y)
      const above = candidates.filter((l) => l.y < y).sort((a, b) => b.y - a.y)
      pick = below[0] ?? above[0]
    }
    return chooseByX(
      candidates.filter((l) => Math.abs(l.y - pick.y) <= 5),
      x,
    )
  }
  let nearest = null
  let distance = Infinity
  for (const l of lines) {
    const d = Math.abs(l.y + l.height / 2 - y)
    if (d < distance) {
      distance = d
      nearest = l
    }
  }
  return nearest && distance < Math.max(15, nearest.height) ? nearest : null
}

export function textLinesBetween(lines, y1, y2, minX = null, maxX = null) {
  const lo = Math.min(y1, y2) - 4
  const hi = Math.max(y1, y2) + 4
  return lines.filter((l) => l.y >= lo && l.y <= hi && (minX == null || maxX == null || (l.maxX > minX && l.minX < maxX)))
}

// The item and character offset at x on the line at lineY: {index, offset}.
export function caretIndex(items, geom, lineY, x) {
  const onLine = []
  items.forEach((item, index) => {
    if (!item?.str || !item.transform) return
    const fs = fontSize(item)
    const h = item.height > 0 && item.height < 0.95 * fs ? item.height : 0.75 * fs
    const top = geom.height / geom.zoom + (geom.offsetY ?? 0) - item.transform[5] - h
    if (Math.abs(top - lineY) <= 5) onLine.push({ item, index, x: item.transform[4] - (geom.offsetX ?? 0) })
  })
  if (!onLine.length) return null
  onLine.sort((a, b) => a.x - b.x)
  const first = onLine[0]
  const last = onLine[onLine.length - 1]
  if (x <= first.x) return { index: first.index, offset: 0 }
  if (x >= last.x + (last.item.width || 0)) return { index: last.index, offset: last.item.str.length }
  for (let i = 0; i < onLine.length; i++) {
    const c = onLine[i]
    const w = c.item.width || 0
    if (x >= c.x && x <= c.x + w) {
      const offset = w > 0 ? Math.round(((x - c.x) / w) * c.item.str.length) : 0
      return { index: c.index, offset: Math.min(offset, c.item.str.length) }
    }
    const next = onLine[i + 1]
    if (next && x > c.x + w && x < next.x) {
      return x - (c.x + w) <= next.x - x ? { index: c.index, offset: c.item.str.length } : { index: next.index, offset: 0 }
    }
  }
  return { index: last.index, offset: last.item.str.length }
}

const WORD_CHAR = /[\p{L}\p{N}\p{M}_]/u

// The word of str at a caret offset, [from, to): the run of letters and digits
// the caret touches (the one to its right first), else the one character there.
export function wordAt(str, offset) {
  const text = String(str ?? '')
  if (!text) return [0, 0]
  let at = Math.max(0, Math.min(offset, text.length - 1))
  if (!WORD_CHAR.test(text[at]) && at > 0 && offset > 0 && WORD_CHAR.test(text[offset - 1])) at = offset - 1
  if (!WORD_CHAR.test(text[at])) return [at, at + 1]
  let from = at
  let to = at + 1
  while (from > 0 && WORD_CHAR.test(text[from - 1])) from--
  while (to < text.length && WORD_CHAR.test(text[to])) to++
  return [from, to]
}

// Span style of one item; measure(text, px) gives the width of the text in a
// sans-serif font of px pixels.
export function spanStyle(item, geom, measure) {
  const z = geom.zoom
  const fs = Math.abs(item.transform[0])
  let k = 1
  if (item.width && item.str) {
    const measured = measure(item.str, fs * z)
    if (measured > 0) k = Math.min(2, Math.max(0.5, (item.width * z) / measured))
  }
  return {
    left: `${(item.transform[4] - (geom.offsetX ?? 0)) * z}px`,
    top: `${geom.height + ((geom.offsetY ?? 0) - item.transform[5] - item.height) * z}px`,
    fontSize: `${fs * z}px`,
    width: `${item.width * z}px`,
    height: `${item.height * z}px`,
    lineHeight: `${item.height * z}px`,
    transform: `scaleX(${k})`,
    transformOrigin: '0 0',
  }
}

export function clipboardEntry(text) {
  const content = String(text).trim()
  return { type: 'text', content, preview: content.length > 100 ? `${content.slice(0, 100)}...` : content }
}

// A gap wider than this share of the font size between two items of a line
// stands for a space the page does not write as a character.
const WORD_GAP = 0.15

// The text of selected pieces of a page's items, as the line model reads it:
// a line break between lines, a space where the line joins items with a gap.
// parts: [{index (of the item), text (its selected part)}] in selection order.
export function selectedText(items, geom, parts) {
  const lines = pageTextLines(items, geom)
  const lineOf = new Map()
  lines.forEach((line, i) => {
    for (const item of line.items) if (!lineOf.has(item)) lineOf.set(item, i)
  })
  let out = ''
  let prev = null
  for (const part of parts) {
    const item = items[part.index]
    if (!item || !part.text) continue
    if (prev) {
      const line = lineOf.get(item)
      if (line !== lineOf.get(prev.item)) out += '\n'
      else if (!/\s$/.test(out) && !/^\s/.test(part.text)) {
        const prevEnd = prev.item.transform[4] + (prev.item.width || 0)
        const gap = Math.abs(item.transform[4] - prevEnd)
        if (gap > WORD_GAP * fontSize(item) || item.transform[4] < prev.item.transform[4]) out += ' '
      }
    }
    out += part.text
    prev = { item }
  }
  return out
}
