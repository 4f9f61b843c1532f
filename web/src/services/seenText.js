// The text of a page as a person sees it, for the searches that act on it
// (find and replace, find and redact): a replaced run (the locked cover with
// the text box laid on it) reads as the box's words in the cover's place, and
// the words under that cover are passed over. Other rectangles hide nothing
// from the searches: what they cover is still in the file. Boxes are in the
// stored frame, as the runs' boxes are.

const NEAR = 0.5
const near = (a, b) => Math.abs(a - b) <= NEAR

const hides = (a) => a?.type === 'rectangle' && a.fillStyle === 'solid' && (a.opacity ?? 1) >= 1 && a.width > 0 && a.height > 0

// The replacements of a page: [{cover, box}], a cover with the text box on its top left.
export function replacementsOn(annotations) {
  const list = annotations ?? []
  const out = []
  for (const cover of list) {
    if (!hides(cover) || !cover.locked) continue
    const box = list.find((b) => b.type === 'text' && near(b.x, cover.x) && near(b.y, cover.y) && near(b.height, cover.height))
    if (box) out.push({ cover, box })
  }
  return out
}

// The replacement whose cover lies on this box, or null.
export function replacementAt(annotations, rect) {
  if (!rect) return null
  return (
    replacementsOn(annotations).find(
      ({ cover }) => near(cover.x, rect.x) && near(cover.y, rect.y) && near(cover.width, rect.width) && near(cover.height, rect.height),
    ) ?? null
  )
}

function under(run, cover) {
  const r = run.rect
  if (!r) return false
  const cx = r.x + r.width / 2
  const cy = r.y + r.height / 2
  return cx >= cover.x - NEAR && cx <= cover.x + cover.width + NEAR && cy >= cover.y - NEAR && cy <= cover.y + cover.height + NEAR
}

// The run with the letters a cover lies on (a cover on part of the line)
// turned to spaces, so they are never matched and the others keep their places.
function blanked(run, covers) {
  const r = run.rect
  if (!r || !run.str) return run
  const cy = r.y + r.height / 2
  const over = covers.filter((c) => cy >= c.y && cy <= c.y + c.height)
  if (!over.length) return run
  const cw = r.width / run.str.length
  const hidden = (i) => over.some((c) => r.x + (i + 0.5) * cw >= c.x && r.x + (i + 0.5) * cw <= c.x + c.width)
  const str = Array.from(run.str, (ch, i) => (hidden(i) ? ' ' : ch)).join('')
  return str === run.str ? run : { ...run, str }
}

/**
 * The runs a person sees: hidden runs left out, each replacement's words in
 * the place of the first run its cover hides (at the end when it hides none).
 * A replacement's run has no transform; its `rect` is the cover, `shown` the box.
 * blankCovered: letters under a cover that lies on only part of a run become
 * spaces (for marking what is seen; setting such a run again would lose the
 * words laid over it, so find and replace leaves it whole).
 * @param {import('./pdf/textExtraction.js').TextRun[]} runs
 * @param {object[]} annotations the page's marks
 */
export function seenRuns(runs, annotations, { blankCovered = false } = {}) {
  const replacements = replacementsOn(annotations)
  if (!replacements.length) return runs
  const covers = replacements.map((r) => r.cover)
  const placed = new Set()
  const wordsOf = ({ cover, box }, hasEOL) => ({
    str: String(box.content ?? ''),
    width: box.width,
    height: box.fontSize || cover.height,
    hasEOL,
    fontName: '',
    rect: { x: cover.x, y: cover.y, width: cover.width, height: cover.height },
    shown: { x: box.x, y: box.y, width: Math.max(box.width, cover.width), height: box.height },
    replacement: box.id,
  })
  const out = []
  // A line break between two runs, whatever the first had.
  const apart = () => {
    const last = out.at(-1)
    if (last && !last.hasEOL) out[out.length - 1] = { ...last, hasEOL: true }
  }
  for (const run of runs) {
    const cover = covers.find((c) => under(run, c))
    if (!cover) {
      out.push(blankCovered ? blanked(run, covers) : run)
      // Words laid on part of this line follow it.
      for (const r of replacements) {
        if (placed.has(r) || !run.rect || !onLine(run.rect, r.cover)) continue
        placed.add(r)
        apart()
        out.push(wordsOf(r, true))
      }
      continue
    }
    const r = replacements.find((p) => p.cover === cover)
    if (r && !placed.has(r)) {
      placed.add(r)
      out.push(wordsOf(r, run.hasEOL))
    }
  }
  for (const r of replacements) {
    if (placed.has(r)) continue
    apart()
    out.push(wordsOf(r, true))
  }
  return out
}

// A cover across part of a run's line.
function onLine(r, c) {
  const cy = r.y + r.height / 2
  return cy >= c.y && cy <= c.y + c.height && c.x < r.x + r.width && c.x + c.width > r.x
}

// readTextRuns' pages as they are seen, with the marks of the page records
// (matched by their index in the bytes).
export function seenPages(pagesRuns, pageRecords) {
  const marksOf = marksByIndex(pageRecords)
  return pagesRuns.map((p) => ({ ...p, runs: seenRuns(p.runs, marksOf(p.pageIndex)) }))
}

// page index in the bytes -> the marks of the page record shown for it.
export function marksByIndex(pageRecords) {
  const marks = new Map((pageRecords ?? []).map((p) => [p.originalPageIndex, p.annotations]))
  return (pageIndex) => marks.get(pageIndex) ?? []
}
