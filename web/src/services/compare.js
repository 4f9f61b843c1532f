// Comparing two pages: the regions whose pixels differ, and the text lines
// added and removed. DOM-free; the pictures are RGBA ImageData-like records.

const CELL = 8
const TOLERANCE = 24
const CELL_SHARE = 0.02
const MAX_LINES = 600
const BASELINE_SLACK = 2

function inside(img, x, y) {
  return !!img && x < img.width && y < img.height
}

function differs(a, b, x, y) {
  const i = (y * a.width + x) * 4
  const j = (y * b.width + x) * 4
  return (
    Math.abs(a.data[i] - b.data[j]) > TOLERANCE || Math.abs(a.data[i + 1] - b.data[j + 1]) > TOLERANCE || Math.abs(a.data[i + 2] - b.data[j + 2]) > TOLERANCE
  )
}

/**
 * @param {{width: number, height: number, data: ArrayLike<number>}|null} a
 * @param {{width: number, height: number, data: ArrayLike<number>}|null} b
 * @returns {{identical: boolean, diffRatio: number, rects: {x: number, y: number, w: number, h: number}[]}}
 */
export function comparePictures(a, b) {
  if (!a || !b) return { identical: false, diffRatio: 1, rects: [] }
  const width = Math.max(a.width, b.width)
  const height = Math.max(a.height, b.height)
  const cols = Math.ceil(width / CELL)
  const rows = Math.ceil(height / CELL)
  const diff = new Uint8Array(cols * rows)
  let count = 0
  for (let r = 0; r < rows; r++) {
    for (let c = 0; c < cols; c++) {
      let samples = 0
      let different = 0
      for (let y = r * CELL; y < Math.min((r + 1) * CELL, height); y += 2) {
        for (let x = c * CELL; x < Math.min((c + 1) * CELL, width); x += 2) {
          const inA = inside(a, x, y)
          const inB = inside(b, x, y)
          if (!inA && !inB) continue
          samples++
          if (inA !== inB || differs(a, b, x, y)) different++
        }
      }
      if (samples > 0 && different >= samples * CELL_SHARE) {
        diff[r * cols + c] = 1
        count++
      }
    }
  }
  const rects = regions(diff, cols, rows).map((box) => ({
    x: (box.c0 * CELL) / width,
    y: (box.r0 * CELL) / height,
    w: ((box.c1 - box.c0 + 1) * CELL) / width,
    h: ((box.r1 - box.r0 + 1) * CELL) / height,
  }))
  return { identical: count === 0, diffRatio: cols * rows ? count / (cols * rows) : 0, rects }
}

// Bounding boxes, in cells, of the groups of differing cells touching each other (diagonals too).
function regions(diff, cols, rows) {
  const seen = new Uint8Array(diff.length)
  const boxes = []
  for (let start = 0; start < diff.length; start++) {
    if (!diff[start] || seen[start]) continue
    const box = { c0: cols, r0: rows, c1: -1, r1: -1 }
    const stack = [start]
    seen[start] = 1
    while (stack.length) {
      const k = stack.pop()
      const r = Math.floor(k / cols)
      const c = k % cols
      box.c0 = Math.min(box.c0, c)
      box.c1 = Math.max(box.c1, c)
      box.r0 = Math.min(box.r0, r)
      box.r1 = Math.max(box.r1, r)
      for (let dr = -1; dr <= 1; dr++) {
        for (let dc = -1; dc <= 1; dc++) {
          const rr = r + dr
          const cc = c + dc
          if (rr < 0 || cc < 0 || rr >= rows || cc >= cols) continue
          const n = rr * cols + cc
          if (diff[n] && !seen[n]) {
            seen[n] = 1
            stack.push(n)
          }
        }
      }
    }
    boxes.push(box)
  }
  return boxes
}

/**
 * The lines of a page from its text items (pdf.js text content items with
 * `str` and `transform`), top to bottom, each read left to right.
 * @param {{str: string, transform: number[]}[]|null} items
 * @returns {string[]}
 */
export function pageLines(items) {
  if (!items) return []
  const lines = []
  for (const item of items) {
    if (!String(item.str ?? '').trim()) continue
    const x = item.transform[4]
    const y = item.transform[5]
    const line = lines.find((l) => Math.abs(l.y - y) <= BASELINE_SLACK)
    if (line) line.items.push({ x, str: item.str })
    else lines.push({ y, items: [{ x, str: item.str }] })
  }
  // PDF space grows upwards: the top line has the greatest baseline.
  lines.sort((p, q) => q.y - p.y)
  return lines.map((l) =>
    l.items
      .sort((p, q) => p.x - q.x)
      .map((i) => i.str)
      .join(' ')
      .trim(),
  )
}

/**
 * The lines removed from A and added in B, by a longest common subsequence.
 * @param {string[]} linesA @param {string[]} linesB
 * @returns {{type: 'added'|'removed', text: string}[]}
 */
export function textChanges(linesA, linesB) {
  const a = linesA.slice(0, MAX_LINES)
  const b = linesB.slice(0, MAX_LINES)
  const n = a.length
  const m = b.length
  // suffix[i][j]: common part of a[i..] and b[j..]
  const suffix = Array.from({ length: n + 1 }, () => new Uint16Array(m + 1))
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      suffix[i][j] = a[i] === b[j] ? suffix[i + 1][j + 1] + 1 : Math.max(suffix[i + 1][j], suffix[i][j + 1])
    }
  }
  const changes = []
  let i = 0
  let j = 0
  while (i < n && j < m) {
    if (a[i] === b[j]) {
      i++
      j++
    } else if (suffix[i + 1][j] >= suffix[i][j + 1]) {
      changes.push({ type: 'removed', text: a[i++] })
    } else {
      changes.push({ type: 'added', text: b[j++] })
    }
  }
  while (i < n) changes.push({ type: 'removed', text: a[i++] })
  while (j < m) changes.push({ type: 'added', text: b[j++] })
  return changes
}
