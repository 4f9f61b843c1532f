// Copying pages between documents in one pass, so what pages share (fonts,
// pictures, form XObjects) is copied once and stays shared.
import { PDFArray, PDFDict, PDFName, PDFObjectCopier, PDFPage, PDFRef } from 'pdf-lib'

const P = PDFName.of('P')
const ANNOTS = PDFName.of('Annots')
const KIDS = PDFName.of('Kids')
const PARENT = PDFName.of('Parent')
const LINKED = ['Popup', 'Parent', 'IRT'].map((k) => PDFName.of(k))

const isWidget = (d) => d.lookup(PDFName.of('Subtype')) === PDFName.of('Widget')

// A page shown a second time shares its content and resources, but its
// annotations are its own: each is cloned and points at this page; a field's
// widget joins the field's kids, and a widget that is itself the field
// (it cannot stand twice) stays on the first copy only.
function ownAnnotations(ctx, node, pageRef) {
  const annots = node.lookup(ANNOTS)
  if (!(annots instanceof PDFArray)) return
  const fresh = new Map()
  for (const entry of annots.asArray()) {
    const dict = entry instanceof PDFRef ? ctx.lookup(entry) : null
    if (!(dict instanceof PDFDict)) continue
    if (isWidget(dict) && !(dict.get(PARENT) instanceof PDFRef) && dict.has(PDFName.of('T'))) continue
    fresh.set(entry.tag, ctx.nextRef())
  }
  const list = []
  for (const entry of annots.asArray()) {
    const ref = entry instanceof PDFRef ? fresh.get(entry.tag) : null
    if (!ref) continue
    const dict = /** @type {PDFDict} */ (ctx.lookup(entry)).clone(ctx)
    if (dict.has(P)) dict.set(P, pageRef)
    for (const key of LINKED) {
      const v = dict.get(key)
      if (v instanceof PDFRef && fresh.has(v.tag)) dict.set(key, fresh.get(v.tag))
    }
    ctx.assign(ref, dict)
    const parent = dict.get(PARENT)
    if (isWidget(dict) && parent instanceof PDFRef && !fresh.has(parent.tag)) {
      const field = ctx.lookup(parent)
      const kids = field instanceof PDFDict ? field.lookup(KIDS) : null
      if (kids instanceof PDFArray) kids.push(ref)
    }
    list.push(ref)
  }
  node.set(ANNOTS, ctx.obj(list))
}

/**
 * The source pages at `indexes` (0-based, a page may come more than once),
 * copied into `out` by one copier; the pages are not yet added. Whatever in
 * the copied objects points at a source page (a widget's page, a link, a
 * bookmark copied later with the same copier) points at its copy; a page left
 * out is stood in for by the next copied page, or the last one.
 * @returns {Promise<{pages: PDFPage[], copier: PDFObjectCopier}>}
 */
export async function copyPagesShared(out, src, indexes) {
  // Fonts and pictures the source embedded but has not written yet.
  await src.flush()
  const copier = PDFObjectCopier.for(src.context, out.context)
  const srcPages = src.getPages()
  const firstRef = new Map()
  for (const i of indexes) if (!firstRef.has(i)) firstRef.set(i, out.context.nextRef())
  const kept = [...firstRef.keys()].sort((a, b) => a - b)
  if (kept.length) {
    // The copier's own memory of what it copied: seeding it with the page
    // references makes every reference to a source page land on its copy.
    srcPages.forEach((page, i) => {
      const standIn = firstRef.has(i) ? i : (kept.find((k) => k > i) ?? kept[kept.length - 1])
      copier.traversedObjects.set(page.ref, firstRef.get(standIn))
    })
  }
  const placed = new Set()
  const pages = indexes.map((i) => {
    const copied = copier.copy(srcPages[i].node)
    if (!placed.has(i)) {
      placed.add(i)
      const ref = firstRef.get(i)
      out.context.assign(ref, copied)
      return PDFPage.of(copied, ref, out)
    }
    const ref = out.context.register(copied)
    ownAnnotations(out.context, copied, ref)
    return PDFPage.of(copied, ref, out)
  })
  return { pages, copier }
}

/**
 * The source's named destinations (the catalog's Dests dictionary and the
 * Dests name tree), copied by the copier that copied the pages, so links that
 * name a destination still lead to its page, or to the page standing in for
 * a removed one.
 */
export function copyNamedDestinations(src, out, copier) {
  const dests = src.catalog.get(PDFName.of('Dests'))
  if (dests !== undefined) out.catalog.set(PDFName.of('Dests'), copier.copy(dests))
  const names = src.catalog.lookup(PDFName.of('Names'))
  const tree = names instanceof PDFDict ? names.get(PDFName.of('Dests')) : undefined
  if (tree !== undefined) namesOf(out).set(PDFName.of('Dests'), copier.copy(tree))
}

function namesOf(out) {
  const names = out.catalog.lookup(PDFName.of('Names'))
  if (names instanceof PDFDict) return names
  const made = out.context.obj({})
  out.catalog.set(PDFName.of('Names'), made)
  return made
}

/**
 * The source's attached files: the embedded-file name tree and the catalog's
 * AF list, copied by the one copier so a file listed in both stays one object.
 * The program's own pictures come along and are replaced by the save; the
 * document's scripts stay behind.
 */
export function copyAttachments(src, out, copier) {
  const names = src.catalog.lookup(PDFName.of('Names'))
  const tree = names instanceof PDFDict ? names.get(PDFName.of('EmbeddedFiles')) : undefined
  if (tree !== undefined) namesOf(out).set(PDFName.of('EmbeddedFiles'), copier.copy(tree))
  const af = src.catalog.get(PDFName.of('AF'))
  if (af !== undefined) out.catalog.set(PDFName.of('AF'), copier.copy(af))
}
