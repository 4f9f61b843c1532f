// Opening a document for a save. pdf.js shows files that the writing library
// cannot read back (a damaged cross-reference table, a page tree without its
// types, pages given directly instead of by reference): such a save is
// written from the native side's repair of the same file, which reads them.
import { PDFArray, PDFCatalog, PDFDict, PDFName, PDFPageLeaf, PDFPageTree, PDFRef } from 'pdf-lib'
import { loadPdfDocument } from './pdfLoader.js'
import { UNWRITABLE } from './saveRepair.js'

export class UnwritableDocumentError extends Error {
  constructor(cause) {
    super(`The structure of this document cannot be read for writing (${cause?.message ?? cause})`)
    this.name = UNWRITABLE
    this.cause = cause
  }
}

// A catalog whose /Type is misspelt is still the catalog the trailer names.
function ensureCatalog(doc) {
  if (doc.catalog instanceof PDFCatalog || !(doc.catalog instanceof PDFDict)) return
  const root = doc.context.trailerInfo.Root
  const catalog = PDFCatalog.fromMapWithContext(new Map(doc.catalog.entries()), doc.context)
  if (root instanceof PDFRef) doc.context.assign(root, catalog)
  doc.catalog = catalog
}

// A page object listed twice in the page tree is shown as two pages; a mark
// drawn on one of them must not appear on both. Each repeat becomes a page of
// its own that shares the contents and resources, with its own list of
// annotations (holding the ones both had).
function separateRepeatedPages(doc) {
  const { context } = doc
  const seen = new Set()
  let separated = 0
  const visit = (nodeRef) => {
    const kids = context.lookup(nodeRef)?.lookup?.(PDFName.of('Kids'))
    if (!(kids instanceof PDFArray)) return
    for (let i = 0; i < kids.size(); i++) {
      const ref = kids.get(i)
      if (!(ref instanceof PDFRef)) continue
      const kid = context.lookup(ref)
      const key = ref.toString()
      if (kid instanceof PDFPageTree) {
        if (!seen.has(key)) {
          seen.add(key)
          visit(ref)
        }
      } else if (kid instanceof PDFPageLeaf) {
        if (!seen.has(key)) {
          seen.add(key)
          continue
        }
        const copy = kid.clone(context)
        const annots = copy.lookup(PDFName.of('Annots'))
        if (annots instanceof PDFArray) copy.set(PDFName.of('Annots'), annots.clone(context))
        copy.set(PDFName.of('Parent'), nodeRef)
        kids.set(i, context.register(copy))
        separated++
      }
    }
  }
  const pages = doc.catalog.get(PDFName.of('Pages'))
  if (pages instanceof PDFRef) {
    seen.add(pages.toString())
    visit(pages)
  }
  return separated
}

/** The document of these bytes, with its pages read; UnwritableDocumentError when it cannot be. */
export async function openForWriting(bytes, options) {
  try {
    const doc = await loadPdfDocument(bytes, options)
    ensureCatalog(doc)
    separateRepeatedPages(doc)
    doc.getPages()
    return doc
  } catch (err) {
    throw new UnwritableDocumentError(err)
  }
}
