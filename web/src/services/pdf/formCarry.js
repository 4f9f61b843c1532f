// The form of a document whose pages were reordered or removed: the fields
// whose widgets stay on kept pages come along with the form's defaults; a
// field goes only when every one of its widgets has gone with its page.
import { PDFArray, PDFDict, PDFName, PDFRef } from 'pdf-lib'

const KIDS = PDFName.of('Kids')
const FIELDS = PDFName.of('Fields')
// What the form says for all its fields; the XFA layer is not carried (its
// pages no longer match) and signatures' flags are the signing's business.
const FORM_KEYS = ['NeedAppearances', 'DA', 'Q', 'SigFlags'].map((k) => PDFName.of(k))

const isWidget = (d) => d.lookup(PDFName.of('Subtype')) === PDFName.of('Widget')

function annotationTags(ctx, pages) {
  const tags = new Set()
  for (const page of pages) {
    const annots = page.node.lookup(PDFName.of('Annots'))
    if (!(annots instanceof PDFArray)) continue
    for (const entry of annots.asArray()) if (entry instanceof PDFRef) tags.add(entry.tag)
  }
  return tags
}

/**
 * Prunes the source's field tree to the widgets on the pages at `kept`
 * (0-based indexes), before anything is copied, so widgets of removed pages
 * are never copied. Changes `src`, which is a working copy. Answers the
 * pruned form, or null when there is none.
 * @returns {{form: PDFDict, fields: PDFRef[], keptTags: Set<string>}|null}
 */
export function pruneForm(src, kept) {
  const ctx = src.context
  const form = src.catalog.lookup(PDFName.of('AcroForm'))
  if (!(form instanceof PDFDict)) return null
  const all = src.getPages()
  const onPages = annotationTags(ctx, [...new Set(kept)].map((i) => all[i]).filter(Boolean))
  const keptTags = new Set()
  const seen = new Set()
  const stays = (ref) => {
    if (!(ref instanceof PDFRef) || seen.has(ref.tag)) return false
    seen.add(ref.tag)
    const dict = ctx.lookup(ref)
    if (!(dict instanceof PDFDict)) return false
    const kids = dict.lookup(KIDS)
    let keep
    if (kids instanceof PDFArray && kids.size()) {
      const left = kids.asArray().filter(stays)
      if (left.length !== kids.size()) dict.set(KIDS, ctx.obj(left))
      keep = left.length > 0
    } else {
      // A widget stays with its page; a field that never had one keeps its value.
      keep = isWidget(dict) ? onPages.has(ref.tag) : true
    }
    if (keep) keptTags.add(ref.tag)
    return keep
  }
  const list = form.lookup(FIELDS)
  const fields = list instanceof PDFArray ? list.asArray().filter(stays) : []
  return { form, fields, keptTags }
}

/** Writes the pruned form into `out` through the copier that copied the pages. */
export function copyForm(out, pruned, copier) {
  if (!pruned) return false
  const { form, fields, keptTags } = pruned
  const ctx = out.context
  const dict = ctx.obj({})
  dict.set(FIELDS, ctx.obj(fields.map((f) => copier.copy(f))))
  for (const key of FORM_KEYS) {
    const value = form.get(key)
    if (value !== undefined) dict.set(key, copier.copy(value))
  }
  const resources = form.get(PDFName.of('DR'))
  if (resources !== undefined) dict.set(PDFName.of('DR'), copier.copy(resources))
  // The calculation order names fields; those that went are left out of it.
  const order = form.lookup(PDFName.of('CO'))
  if (order instanceof PDFArray) {
    const left = order.asArray().filter((r) => r instanceof PDFRef && keptTags.has(r.tag))
    if (left.length) dict.set(PDFName.of('CO'), ctx.obj(left.map((r) => copier.copy(r))))
  }
  out.catalog.set(PDFName.of('AcroForm'), ctx.register(dict))
  return true
}
