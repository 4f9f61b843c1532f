// Photographing HTML for the built-in converter: html2canvas on white, each
// picture placed as a JPEG filling its page.

let capture = null
const loadCapture = () => (capture ??= import('html2canvas').then((m) => m.default ?? m))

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

const PAGE_LOOK =
  '.docx-wrapper{padding:0!important;background:#fff!important;display:block!important}.docx-wrapper>section.docx{margin:0!important;box-shadow:none!important}'

/**
 * A picture of an element of a script-less frame, drawn by the engine as an
 * SVG image: an image never runs scripts nor loads anything outside itself.
 * The element's wrapper and the frame's style sheets go with it.
 */
export async function photographInImage(element, scale, width, height) {
  const owner = element.ownerDocument
  const wrapper = element.parentElement.cloneNode(false)
  for (const style of owner.querySelectorAll('style')) wrapper.appendChild(style.cloneNode(true))
  const look = owner.createElement('style')
  look.textContent = PAGE_LOOK
  wrapper.appendChild(look)
  wrapper.appendChild(element.cloneNode(true))
  // Scaled by a transform: the engine leaves foreign content at its own size under a viewBox.
  wrapper.style.transform = `scale(${scale})`
  wrapper.style.transformOrigin = '0 0'
  const xhtml = new XMLSerializer().serializeToString(wrapper)
  const [w, h] = [Math.round(width * scale), Math.round(height * scale)]
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}"><foreignObject x="0" y="0" width="${w}" height="${h}">${xhtml}</foreignObject></svg>`
  // A data address: the engine treats a blob-loaded SVG as foreign and taints the canvas.
  const url = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`
  const image = new Image()
  await new Promise((resolve, reject) => {
    image.onload = resolve
    image.onerror = () => reject(new Error('Could not render the Word document'))
    image.src = url
  })
  const canvas = document.createElement('canvas')
  canvas.width = w
  canvas.height = h
  const g = canvas.getContext('2d')
  g.fillStyle = '#ffffff'
  g.fillRect(0, 0, canvas.width, canvas.height)
  g.drawImage(image, 0, 0, canvas.width, canvas.height)
  return canvas
}
