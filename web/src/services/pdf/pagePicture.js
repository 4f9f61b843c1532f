// A page drawn to a JPEG picture on a white ground at the viewport's size.
import { AnnotationMode } from 'pdfjs-dist'
import { JPEG_QUALITY } from '../../viewer/geometry.js'

export async function drawPagePicture(page, viewport) {
  const canvas = document.createElement('canvas')
  canvas.width = Math.max(1, Math.floor(viewport.width))
  canvas.height = Math.max(1, Math.floor(viewport.height))
  const ctx = canvas.getContext('2d')
  ctx.fillStyle = '#ffffff'
  ctx.fillRect(0, 0, canvas.width, canvas.height)
  try {
    await page.render({ canvasContext: ctx, viewport, annotationMode: AnnotationMode.ENABLE_STORAGE }).promise
    return canvas.toDataURL('image/jpeg', JPEG_QUALITY)
  } finally {
    // The pixels go now rather than when the collector runs.
    canvas.width = 0
    canvas.height = 0
  }
}

// The pictures the view shows, by document and page, for the page panel: a
// thumbnail of a page the view has drawn is shrunk from its picture rather
// than drawn by pdf.js once more. Only pictures that show what a thumbnail
// shows are offered (no annotation drawn over the page), and the view
// withdraws a picture when it lets it go.
const SHOWN_KEPT = 16
const shown = new Map()
const shownKey = (docId, opi) => `${docId}:${opi}`

export function offerPicture(docId, opi, picture) {
  const key = shownKey(docId, opi)
  shown.delete(key)
  shown.set(key, picture)
  for (const k of shown.keys()) {
    if (shown.size <= SHOWN_KEPT) break
    shown.delete(k)
  }
}

export function withdrawPicture(docId, opi) {
  shown.delete(shownKey(docId, opi))
}

export function withdrawPictures(docId) {
  for (const k of [...shown.keys()]) if (k.startsWith(`${docId}:`)) shown.delete(k)
}

// The view's picture of the page when it shows these bytes at this rotation.
export function shownPicture(docId, opi, rotation, data) {
  const p = shown.get(shownKey(docId, opi))
  return p && p.rotation === rotation && p.data === data ? p : null
}

// The picture at scale (of the page's own size) as a JPEG, on white.
export async function shrinkPicture(picture, scale, quality) {
  const img = new Image()
  img.src = picture.url
  await img.decode()
  const canvas = document.createElement('canvas')
  canvas.width = Math.max(1, Math.floor((img.naturalWidth * scale) / picture.zoom))
  canvas.height = Math.max(1, Math.floor((img.naturalHeight * scale) / picture.zoom))
  try {
    const ctx = canvas.getContext('2d')
    ctx.fillStyle = '#ffffff'
    ctx.fillRect(0, 0, canvas.width, canvas.height)
    ctx.imageSmoothingQuality = 'high'
    ctx.drawImage(img, 0, 0, canvas.width, canvas.height)
    return await new Promise((resolve) => canvas.toBlob(resolve, 'image/jpeg', quality))
  } finally {
    img.removeAttribute('src')
    canvas.width = 0
    canvas.height = 0
  }
}
