// Word documents: laid out by docx-preview inside a hidden frame, each page
// section photographed and placed as one PDF page. The frame is sandboxed
// without scripts, so nothing in a document can run code in our page; only our
// own script, through the shared origin, writes into it. The photograph is the
// section drawn as an SVG image: a page capture that clones into a frame of
// its own would wait forever there, as no load handler runs in a frame without
// scripts.
import { PDFDocument } from 'pdf-lib'
import { LIMITS, limitError } from './limits.js'
import { canvasJpeg, jpegPage, photographInImage, releaseCanvas } from './pictures.js'
import { writeOcrTextLayer } from '../pdf/ocrLayer.js'

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

export function hiddenFrame(host = document) {
  const frame = host.createElement('iframe')
  frame.setAttribute('sandbox', 'allow-same-origin')
  frame.setAttribute('aria-hidden', 'true')
  frame.tabIndex = -1
  frame.style.cssText = 'position:fixed;left:-100000px;top:0;width:1000px;height:1000px;background:#fff;border:0'
  host.body.appendChild(frame)
  return frame
}

async function frameBody(frame) {
  for (let i = 0; i < 50; i++) {
    const body = frame.contentDocument?.body
    if (body) return body
    await sleep(10)
  }
  throw new Error('Could not prepare the document renderer')
}

// Every word of the rendered section with its box, relative to the section.
function wordBoxes(section, origin) {
  const owner = section.ownerDocument
  const walker = owner.createTreeWalker(section, 4 /* NodeFilter.SHOW_TEXT */)
  const range = owner.createRange()
  const words = []
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    for (const m of node.data.matchAll(/\S+/g)) {
      range.setStart(node, m.index)
      range.setEnd(node, m.index + m[0].length)
      const r = range.getBoundingClientRect()
      if (!r.width || !r.height) continue
      const x0 = r.left - origin.left
      const y0 = r.top - origin.top
      words.push({ text: m[0], bbox: { x0, y0, x1: x0 + r.width, y1: y0 + r.height } })
    }
  }
  return words
}

/** @param {Uint8Array} bytes a checked DOCX container */
export async function convertDocx(bytes) {
  const frame = hiddenFrame()
  try {
    const body = await frameBody(frame)
    body.style.margin = '0'
    body.style.background = '#fff'
    const { renderAsync } = await import('docx-preview')
    await renderAsync(bytes, body, frame.contentDocument.head, {
      inWrapper: true,
      ignoreLastRenderedPageBreak: false,
      breakPages: true,
      useBase64URL: true,
      renderComments: false,
      renderChanges: false,
    })
    const sections = [...body.querySelectorAll('section.docx')]
    if (!sections.length) throw new Error('Could not render the Word document')
    if (sections.length > LIMITS.pages) throw limitError('pages', sections.length, LIMITS.pages)
    const doc = await PDFDocument.create()
    const layers = []
    for (const [index, section] of sections.entries()) {
      const box = section.getBoundingClientRect()
      const width = Math.max(1, Math.ceil(box.width))
      const height = Math.max(1, Math.ceil(box.height))
      layers.push({ pageNumber: index + 1, words: wordBoxes(section, box), canvasWidth: width, canvasHeight: height })
      const canvas = await photographInImage(section, 2, width, height)
      try {
        await jpegPage(doc, await canvasJpeg(canvas), (width * 72) / 96, (height * 72) / 96)
      } finally {
        releaseCanvas(canvas)
      }
    }
    // The pictures carry an invisible layer of the words where they stand, so
    // the pages can be searched, selected and copied like the original.
    return (await writeOcrTextLayer(await doc.save(), layers)).bytes
  } finally {
    frame.remove()
  }
}
