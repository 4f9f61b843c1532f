// The document outline: read through pdf.js into the store's nodes, and
// written back with pdf-lib from them.
import { PDFHexString, PDFName, PDFNull, PDFNumber } from 'pdf-lib'
import { newId } from '../../stores/app.js'

async function destPage(pdf, dest) {
  try {
    const explicit = typeof dest === 'string' ? await pdf.getDestination(dest) : dest
    if (!Array.isArray(explicit) || explicit.length === 0) return 1
    const first = explicit[0]
    if (typeof first === 'number' && Number.isInteger(first) && first >= 0) return first + 1
    if (first && typeof first === 'object') return (await pdf.getPageIndex(first)) + 1
  } catch {
    // An unresolved destination opens at the first page.
  }
  return 1
}

async function readItems(pdf, items) {
  const nodes = []
  for (const item of items ?? []) {
    nodes.push({
      id: newId(),
      title: typeof item.title === 'string' ? item.title : '',
      pageNumber: await destPage(pdf, item.dest),
      children: await readItems(pdf, item.items),
      expanded: true,
    })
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

const countAll = (nodes) => nodes.reduce((n, node) => n + 1 + countAll(node.children ?? []), 0)

// Replaces the document's outline with the given tree.
export function writeOutline(doc, tree) {
  doc.catalog.delete(PDFName.of('Outlines'))
  const pages = doc.getPages()
  if (!tree?.length || !pages.length) return
  const ctx = doc.context
  const rootRef = ctx.nextRef()

  function level(nodes, parentRef) {
    const refs = nodes.map(() => ctx.nextRef())
    nodes.forEach((node, i) => {
      const index = Math.min(pages.length - 1, Math.max(0, Math.floor(Number(node.pageNumber) || 1) - 1))
      const dict = ctx.obj({})
      dict.set(PDFName.of('Title'), PDFHexString.fromText(String(node.title ?? '')))
      dict.set(PDFName.of('Parent'), parentRef)
      if (i > 0) dict.set(PDFName.of('Prev'), refs[i - 1])
      if (i < nodes.length - 1) dict.set(PDFName.of('Next'), refs[i + 1])
      dict.set(PDFName.of('Dest'), ctx.obj([pages[index].ref, PDFName.of('XYZ'), PDFNull, PDFNull, PDFNull]))
      const children = node.children ?? []
      if (children.length) {
        const kids = level(children, refs[i])
        dict.set(PDFName.of('First'), kids[0])
        dict.set(PDFName.of('Last'), kids[kids.length - 1])
        dict.set(PDFName.of('Count'), PDFNumber.of(countAll(children)))
      }
      ctx.assign(refs[i], dict)
    })
    return refs
  }

  const top = level(tree, rootRef)
  const root = ctx.obj({})
  root.set(PDFName.of('Type'), PDFName.of('Outlines'))
  root.set(PDFName.of('First'), top[0])
  root.set(PDFName.of('Last'), top[top.length - 1])
  root.set(PDFName.of('Count'), PDFNumber.of(countAll(tree)))
  ctx.assign(rootRef, root)
  doc.catalog.set(PDFName.of('Outlines'), rootRef)
}

