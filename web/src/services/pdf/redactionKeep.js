// What a redaction takes with it besides the covered page content: the text
// under the boxes (so a bookmark that repeats it goes), and the form fields
// whose widgets reach under a box. Everything else stays as it was.
import { PDFArray, PDFDict, PDFName, PDFNumber, PDFRef } from 'pdf-lib'
import { readOutlineObjects, writeOutline } from './outline.js'

/** @typedef {{x0: number, y0: number, x1: number, y1: number}} Extent */

const KIDS = PDFName.of('Kids')
const ANNOTS = PDFName.of('Annots')
const isWidget = (d) => d instanceof PDFDict && d.lookup(PDFName.of('Subtype')) === PDFName.of('Widget')

// The middles of a run's letters in the page's top-left frame: along its
// rectangle when it runs upright, else along its own direction (text drawn
// sideways, a page turned upright by its file), half-way up its letters.
function letterMiddles(run, viewport) {
  const n = run.str?.length ?? 0
  const r = run.rect
  if (!n) return []
  if (r) return r.width > 0 ? Array.from({ length: n }, (_, i) => [r.x + ((i + 0.5) * r.width) / n, r.y + r.height / 2]) : []
  if (!run.transform || !viewport || !(run.width > 0)) return []
  const [a, b, c, d, e, f] = run.transform
  const sx = Math.hypot(a, b) || 1
  const sy = Math.hypot(c, d) || 1
  // The upright rectangle spans 0.25 of the height below the baseline to 0.95 above.
  const up = 0.35 * (run.height || sy)
  return Array.from({ length: n }, (_, i) => {
    const along = ((i + 0.5) * run.width) / n
    return viewport.convertToViewportPoint(e + (a / sx) * along + (c / sy) * up, f + (b / sx) * along + (d / sy) * up)
  })
}

/**
 * The text each box covers (boxes in the page's top-left frame): the letters
 * of the page's runs whose middle lies inside the box.
 * @param {{str: string, transform?: number[], width?: number, height?: number, rect?: {x: number, y: number, width: number, height: number}}[]} runs
 * @param {Extent[]} boxes
 * @param {{convertToViewportPoint: (x: number, y: number) => number[]}} [viewport] the page at scale 1, unturned
 * @returns {string[]}
 */
export function coveredTexts(runs, boxes, viewport) {
  const middles = runs.map((run) => letterMiddles(run, viewport))
  const out = []
  for (const b of boxes) {
    const pieces = []
    runs.forEach((run, k) => {
      let text = ''
      middles[k].forEach(([x, y], i) => {
        if (x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1) text += run.str[i]
      })
      if (text.trim()) pieces.push(text.trim())
    })
    if (pieces.length) out.push(pieces.join(' '))
  }
  return out
}

const norm = (s) =>
  String(s ?? '')
    .toLowerCase()
    .replace(/\s+/g, ' ')
    .trim()

/** True when a bookmark title repeats text that was redacted (or is part of it). */
function titleRedacted(title, covered) {
  const t = norm(title)
  if (!t) return false
  return covered.some((c) => {
    const p = norm(c)
    return p.length >= 2 && (t.includes(p) || p.includes(t))
  })
}

/**
 * The outline without the bookmarks whose title repeats redacted text; the
 * children of a dropped bookmark take its place. Answers how many went.
 */
export function dropRedactedBookmarks(doc, covered) {
  if (!covered.length) return 0
  let dropped = 0
  const prune = (nodes) =>
    nodes.flatMap((n) => {
      const children = prune(n.children ?? [])
      if (titleRedacted(n.title, covered)) {
        dropped++
        return children
      }
      return [{ ...n, children }]
    })
  const tree = prune(readOutlineObjects(doc))
  if (dropped) writeOutline(doc, tree)
  return dropped
}

function rectOf(dict) {
  const rect = dict.lookup(PDFName.of('Rect'))
  if (!(rect instanceof PDFArray) || rect.size() < 4) return null
  const v = [0, 1, 2, 3].map((i) => rect.lookup(i)).map((n) => (n instanceof PDFNumber ? n.asNumber() : NaN))
  if (!v.every(Number.isFinite)) return null
  return { x0: Math.min(v[0], v[2]), y0: Math.min(v[1], v[3]), x1: Math.max(v[0], v[2]), y1: Math.max(v[1], v[3]) }
}

// Strictly overlapping: a widget that only touches a box keeps its field.
const meets = (a, b) => a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1

/**
 * Drops every field one of whose widgets reaches under a box of its page
 * (boxes in the page's own user space, by 0-based page index); the field goes
 * whole, with its widgets on every page, since its value is what was covered.
 * A widget whose place cannot be read counts as under the box.
 * @param {Map<number, Extent[]>} boxesByPage
 * @returns {{dropped: string[], widgets: Set<string>}} the dropped fields' names and widget reference tags
 */
export function dropRedactedFields(doc, boxesByPage) {
  const ctx = doc.context
  const dropped = []
  const widgets = new Set()
  const form = doc.catalog.lookup(PDFName.of('AcroForm'))
  if (!(form instanceof PDFDict)) return { dropped, widgets }
  const pageOf = new Map()
  doc.getPages().forEach((page, i) => {
    const annots = page.node.lookup(ANNOTS)
    if (annots instanceof PDFArray) for (const e of annots.asArray()) if (e instanceof PDFRef) pageOf.set(e.tag, i)
  })
  const under = (ref, dict) => {
    const boxes = boxesByPage.get(pageOf.get(ref.tag))
    if (!boxes?.length) return false
    const r = rectOf(dict)
    return !r || boxes.some((b) => meets(r, b))
  }
  const widgetsOf = (ref, seen = new Set()) => {
    if (!(ref instanceof PDFRef) || seen.has(ref.tag)) return []
    seen.add(ref.tag)
    const dict = ctx.lookup(ref)
    if (!(dict instanceof PDFDict)) return []
    const kids = dict.lookup(KIDS)
    const own = isWidget(dict) ? [ref] : []
    return kids instanceof PDFArray ? [...own, ...kids.asArray().flatMap((k) => widgetsOf(k, seen))] : own
  }
  const nameOf = (dict) => dict.lookup(PDFName.of('T'))?.decodeText?.() ?? ''
  // A terminal field (one whose kids are widgets only, or that is its own widget) is judged whole.
  const terminal = (dict) => {
    const kids = dict.lookup(KIDS)
    return !(kids instanceof PDFArray) || kids.asArray().every((k) => isWidget(ctx.lookup(k)) && !ctx.lookup(k).has(PDFName.of('T')))
  }
  const visit = (list, seen) => {
    if (!(list instanceof PDFArray)) return
    for (let i = list.size() - 1; i >= 0; i--) {
      const ref = list.get(i)
      const dict = ref instanceof PDFRef ? ctx.lookup(ref) : null
      if (!(dict instanceof PDFDict) || seen.has(ref.tag)) continue
      seen.add(ref.tag)
      if (terminal(dict)) {
        const ws = widgetsOf(ref)
        if (ws.some((w) => under(w, ctx.lookup(w)))) {
          list.remove(i)
          dropped.push(nameOf(dict))
          for (const w of ws) widgets.add(w.tag)
        }
      } else {
        visit(dict.lookup(KIDS), seen)
      }
    }
  }
  visit(form.lookup(PDFName.of('Fields')), new Set())
  if (!widgets.size) return { dropped, widgets }
  for (const page of doc.getPages()) {
    const annots = page.node.lookup(ANNOTS)
    if (!(annots instanceof PDFArray)) continue
    for (let i = annots.size() - 1; i >= 0; i--) {
      const e = annots.get(i)
      if (e instanceof PDFRef && widgets.has(e.tag)) annots.remove(i)
    }
  }
  // What is no longer reachable from Fields leaves the calculation order.
  const order = form.lookup(PDFName.of('CO'))
  if (order instanceof PDFArray) {
    const reach = new Set()
    const walk = (ref) => {
      if (!(ref instanceof PDFRef) || reach.has(ref.tag)) return
      reach.add(ref.tag)
      const kids = ctx.lookup(ref)?.lookup?.(KIDS)
      if (kids instanceof PDFArray) kids.asArray().forEach(walk)
    }
    const fields = form.lookup(PDFName.of('Fields'))
    if (fields instanceof PDFArray) fields.asArray().forEach(walk)
    for (let i = order.size() - 1; i >= 0; i--) {
      const e = order.get(i)
      if (!(e instanceof PDFRef) || !reach.has(e.tag)) order.remove(i)
    }
  }
  return { dropped, widgets }
}
