// The outline as loading reads it from a file, through pdf.js into the
// store's nodes. Outlines exactly as read need not be written again by a save
// that appends to the file. Kept apart from the writing library, which the
// opening of a document does not wait for.
import { toRaw } from 'vue'
import { newId } from '../ids.js'

const asRead = new WeakSet()

export function outlineAsRead(outline) {
  if (outline && typeof outline === 'object') asRead.add(toRaw(outline))
  return outline
}

export const isOutlineAsRead = (outline) => !!outline && typeof outline === 'object' && asRead.has(toRaw(outline))

// The point a destination shows at the top left of the view, where it names one.
function destPoint(explicit) {
  const kind = explicit[1]?.name
  const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null)
  if (kind === 'XYZ') return { left: num(explicit[2]), top: num(explicit[3]) }
  if (kind === 'FitH' || kind === 'FitBH') return { left: null, top: num(explicit[2]) }
  if (kind === 'FitR') return { left: num(explicit[2]), top: num(explicit[5]) }
  return { left: null, top: null }
}

// The page (1-based) and point of a destination; an unresolved one opens at the first page.
async function destination(pdf, dest) {
  try {
    const explicit = typeof dest === 'string' ? await pdf.getDestination(dest) : dest
    if (!Array.isArray(explicit) || explicit.length === 0) return { page: 1 }
    const first = explicit[0]
    const at = destPoint(explicit)
    if (typeof first === 'number' && Number.isInteger(first) && first >= 0) return { page: first + 1, ...at }
    if (first && typeof first === 'object') return { page: (await pdf.getPageIndex(first)) + 1, ...at }
  } catch {
    // An unresolved destination opens at the first page.
  }
  return { page: 1 }
}

async function readItems(pdf, items) {
  const nodes = []
  for (const item of items ?? []) {
    // A bookmark without a destination (a heading, a link elsewhere) gets none.
    const dest = item.dest == null ? null : await destination(pdf, item.dest)
    const node = {
      id: newId(),
      title: typeof item.title === 'string' ? item.title : '',
      pageNumber: dest ? dest.page : null,
      children: await readItems(pdf, item.items),
      expanded: true,
    }
    if (dest?.top != null) node.top = dest.top
    if (dest?.top != null && dest.left != null) node.left = dest.left
    nodes.push(node)
  }
  return nodes
}

export async function readOutline(pdf) {
  let items
  try {
    items = await pdf.getOutline()
  } catch {
    return []
  }
  return readItems(pdf, items)
}
