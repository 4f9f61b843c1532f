// Operations that build new document bytes from the pages of a document.
import { PDFDocument } from 'pdf-lib'

// Crop margins are {left, top, right, bottom} in points, taken from the page's
// visible box: a page cropped before is cropped further, never widened.
export async function cropPDFPages(bytes, pageNumbers, margins) {
  const doc = await PDFDocument.load(bytes, { updateMetadata: false })
  const pages = doc.getPages()
  const m = {
    left: Math.max(0, Number(margins?.left) || 0),
    top: Math.max(0, Number(margins?.top) || 0),
    right: Math.max(0, Number(margins?.right) || 0),
    bottom: Math.max(0, Number(margins?.bottom) || 0),
  }
  for (const n of new Set(pageNumbers)) {
    const page = pages[n - 1]
    if (!page) continue
    // The crop box, or the media box where there is none (its origin need not be 0, 0).
    const box = page.getCropBox()
    const width = box.width - m.left - m.right
    const height = box.height - m.top - m.bottom
    if (!(width > 0 && height > 0)) throw new Error(`the margins leave nothing of page ${n}`)
    page.setCropBox(box.x + m.left, box.y + m.bottom, width, height)
  }
  return doc.save()
}
