// A printable PDF of an XFA form: each laid-out page photographed and placed on a page of its size.
import { PDFDocument } from 'pdf-lib'
import { renderXfaInto, xfaLinkService, xfaViewport } from './xfaLayer.js'

export const PRINT_SCALE = 3
export const PRINT_MAX_PX = 8000
export const NO_PAGES = 'This form produced no pages to print.'

// The photograph's scale: 3, less when the longer side would pass 8000 px.
export const printScale = (width, height) => Math.min(PRINT_SCALE, PRINT_MAX_PX / Math.max(width, height, 1))

const dataUrlBytes = (url) => Uint8Array.from(atob(url.slice(url.indexOf(',') + 1)), (c) => c.charCodeAt(0))

/**
 * @param {object} pdf the loaded pdf.js document
 * @param {number[]|null} indexes zero-based pages, or all
 * @param {{html2canvas?: Function, document?: Document}} [env]
 */
export async function renderXfaForPrint(pdf, indexes, env = {}) {
  const html2canvas = env.html2canvas ?? (await import('html2canvas')).default
  const doc = env.document ?? globalThis.document
  const out = await PDFDocument.create()
  const wanted = indexes ?? Array.from({ length: pdf.numPages }, (_, i) => i)
  let added = 0
  for (const i of wanted) {
    if (!Number.isInteger(i) || i < 0 || i >= pdf.numPages) continue
    const markup = await (await pdf.getPage(i + 1)).getXfa?.()
    if (!markup) continue
    const { width, height } = xfaViewport(markup, 1)
    const scale = printScale(width, height)
    const host = doc.createElement('div')
    host.className = 'xfa-print-host'
    Object.assign(host.style, { position: 'absolute', left: '-100000px', top: '0', overflow: 'hidden', width: `${width}px`, height: `${height}px` })
    doc.body.append(host)
    let canvas
    try {
      renderXfaInto(host, markup, { scale: 1, storage: pdf.annotationStorage, intent: 'print', linkService: xfaLinkService(false) })
      canvas = await html2canvas(host, { scale, backgroundColor: '#ffffff', logging: false, width, height })
    } finally {
      host.remove()
    }
    const image = await out.embedJpg(dataUrlBytes(canvas.toDataURL('image/jpeg', 0.95)))
    out.addPage([width, height]).drawImage(image, { x: 0, y: 0, width, height })
    added++
  }
  if (!added) throw new Error(NO_PAGES)
  return out.save()
}
