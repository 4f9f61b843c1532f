// Word documents: laid out by docx-preview inside a hidden frame, each page
// section photographed and placed as one PDF page. The frame is sandboxed
// without scripts, so nothing in a document can run code in our page; only our
// own script, through the shared origin, writes into it.
import { PDFDocument } from 'pdf-lib'
import { LIMITS, limitError } from './limits.js'
import { canvasJpeg, jpegPage, photograph, releaseCanvas } from './pictures.js'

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
    for (const section of sections) {
      const box = section.getBoundingClientRect()
      const width = Math.max(1, Math.ceil(box.width))
      const height = Math.max(1, Math.ceil(box.height))
      const canvas = await photograph(section, 2, width, height)
      try {
        await jpegPage(doc, await canvasJpeg(canvas), (width * 72) / 96, (height * 72) / 96)
      } finally {
        releaseCanvas(canvas)
      }
    }
    return doc.save()
  } finally {
    frame.remove()
  }
}
