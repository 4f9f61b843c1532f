// The document outline written back with pdf-lib from the store's nodes
// (reading it through pdf.js is in fileOutline.js).
import { PDFArray, PDFDict, PDFHexString, PDFName, PDFNull, PDFNumber, PDFRef, PDFString } from 'pdf-lib'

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
      const dict = ctx.obj({})
      dict.set(PDFName.of('Title'), PDFHexString.fromText(String(node.title ?? '')))
      dict.set(PDFName.of('Parent'), parentRef)
      if (i > 0) dict.set(PDFName.of('Prev'), refs[i - 1])
      if (i < nodes.length - 1) dict.set(PDFName.of('Next'), refs[i + 1])
      if (node.pageNumber !== null) {
        const index = Math.min(pages.length - 1, Math.max(0, Math.floor(Number(node.pageNumber) || 1) - 1))
        // The point on the page survives a rewrite of the outline.
        const coord = (v) => (Number.isFinite(v) ? PDFNumber.of(v) : PDFNull)
        dict.set(PDFName.of('Dest'), ctx.obj([pages[index].ref, PDFName.of('XYZ'), coord(node.left), coord(node.top), PDFNull]))
      }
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

// --- Reading with the writing library ---------------------------------------

const MAX_NODES = 100000

function nameTreeValue(ctx, node, key, seen = new Set()) {
  const dict = ctx.lookup(node)
  if (!(dict instanceof PDFDict) || seen.has(dict)) return undefined
  seen.add(dict)
  const names = dict.lookup(PDFName.of('Names'))
  if (names instanceof PDFArray) {
    for (let i = 0; i + 1 < names.size(); i += 2) {
      const k = names.lookup(i)
      if ((k instanceof PDFString || k instanceof PDFHexString) && k.decodeText() === key) return names.get(i + 1)
    }
  }
  const kids = dict.lookup(PDFName.of('Kids'))
  if (kids instanceof PDFArray) {
    for (let i = 0; i < kids.size(); i++) {
      const found = nameTreeValue(ctx, kids.get(i), key, seen)
      if (found !== undefined) return found
    }
  }
  return undefined
}

// A named destination: the catalog's Dests dictionary, then the Dests name tree.
function namedDest(doc, name) {
  const ctx = doc.context
  const dests = doc.catalog.lookup(PDFName.of('Dests'))
  let value = dests instanceof PDFDict ? dests.get(PDFName.of(name)) : undefined
  if (value === undefined) {
    const names = doc.catalog.lookup(PDFName.of('Names'))
    const tree = names instanceof PDFDict ? names.get(PDFName.of('Dests')) : undefined
    if (tree) value = nameTreeValue(ctx, tree, name)
  }
  value = ctx.lookup(value)
  if (value instanceof PDFDict) value = value.lookup(PDFName.of('D'))
  return ctx.lookup(value)
}

/**
 * The 0-based page index a bookmark dictionary leads to: its Dest, or the
 * destination of its GoTo action; null when it has none in this document.
 */
function itemPageIndex(doc, item, pageIndexOf) {
  const ctx = doc.context
  let dest = item.lookup(PDFName.of('Dest'))
  if (dest === undefined) {
    const action = item.lookup(PDFName.of('A'))
    if (action instanceof PDFDict && action.lookup(PDFName.of('S')) === PDFName.of('GoTo')) dest = action.lookup(PDFName.of('D'))
  }
  dest = ctx.lookup(dest)
  if (dest instanceof PDFName) dest = namedDest(doc, dest.decodeText())
  else if (dest instanceof PDFString || dest instanceof PDFHexString) dest = namedDest(doc, dest.decodeText())
  if (!(dest instanceof PDFArray) || dest.size() === 0) return null
  const first = dest.get(0)
  if (first instanceof PDFRef) return pageIndexOf.get(first.tag) ?? null
  if (first instanceof PDFNumber && Number.isInteger(first.asNumber())) return first.asNumber()
  return null
}

/**
 * The document's outline as store nodes (without ids), read from its objects:
 * for documents that are never shown (the files of a merge, a redacted result).
 * A loop in the tree ends where it closes.
 */
export function readOutlineObjects(doc) {
  const ctx = doc.context
  const pageIndexOf = new Map(doc.getPages().map((p, i) => [p.ref.tag, i]))
  const root = doc.catalog.lookup(PDFName.of('Outlines'))
  const seen = new Set()
  function level(first) {
    const nodes = []
    let ref = first
    while (ref instanceof PDFRef && !seen.has(ref.tag) && seen.size < MAX_NODES) {
      seen.add(ref.tag)
      const item = ctx.lookup(ref)
      if (!(item instanceof PDFDict)) break
      const title = item.lookup(PDFName.of('Title'))
      let index
      try {
        index = itemPageIndex(doc, item, pageIndexOf)
      } catch {
        index = null
      }
      nodes.push({
        title: title instanceof PDFString || title instanceof PDFHexString ? title.decodeText() : '',
        pageNumber: index === null ? null : index + 1,
        children: level(item.get(PDFName.of('First'))),
        expanded: true,
      })
      ref = item.get(PDFName.of('Next'))
    }
    return nodes
  }
  return root instanceof PDFDict ? level(root.get(PDFName.of('First'))) : []
}
