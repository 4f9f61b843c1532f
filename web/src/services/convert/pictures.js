// Photographing HTML for the built-in converter: html2canvas on white, each
// picture placed as a JPEG filling its page.

let capture = null
export const loadCapture = () => (capture ??= import('html2canvas').then((m) => m.default ?? m))

export async function photograph(element, scale, width, height) {
  const html2canvas = await loadCapture()
  return html2canvas(element, { scale, backgroundColor: '#ffffff', logging: false, useCORS: false, width, height })
}

const JPEG_QUALITY = 0.92

export async function canvasJpeg(canvas) {
  const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/jpeg', JPEG_QUALITY))
  if (!blob) throw new Error('Could not encode the rendered page')
  return new Uint8Array(await blob.arrayBuffer())
}

/** Adds one page of width x height points filled by the JPEG. */
export async function jpegPage(doc, jpeg, width, height) {
  const image = await doc.embedJpg(jpeg)
  const page = doc.addPage([width, height])
  page.drawImage(image, { x: 0, y: 0, width, height })
}

export function releaseCanvas(canvas) {
  canvas.width = 0
  canvas.height = 0
}
