// The frame of a page of the PDF writing library, read as the renderer reads
// it: the nearest inherited MediaBox and CropBox, the page's own UserUnit.
import { PDFArray, PDFName, PDFNumber } from 'pdf-lib'
import { pageFrame } from '../pageFrame.js'

function numbers(ctx, value) {
  const arr = ctx.lookup(value)
  if (!(arr instanceof PDFArray)) return null
  return arr.asArray().map((v) => {
    const n = ctx.lookup(v)
    return n instanceof PDFNumber ? n.asNumber() : NaN
  })
}

const safe = (read) => {
  try {
    return read()
  } catch {
    return null
  }
}

/** @returns {import('../pageFrame.js').PageFrame} rotation: the one it is shown with, else the page's own */
export function frameOfPage(page, rotation) {
  const node = page.node
  const ctx = node.context
  const mediaBox = safe(() => numbers(ctx, node.MediaBox()))
  const cropBox = safe(() => numbers(ctx, node.CropBox()))
  const unit = safe(() => node.lookup(PDFName.of('UserUnit')))
  const own = safe(() => page.getRotation().angle) ?? 0
  return pageFrame({ mediaBox, cropBox, userUnit: unit instanceof PDFNumber ? unit.asNumber() : null, rotation: rotation ?? own })
}
