// A page drawn on a white ground at the viewport's size, with the
// annotations pdf.js draws from the document's storage.
import { AnnotationMode } from 'pdfjs-dist'
import { JPEG_QUALITY, browserCanvas, drawPage, releaseCanvas } from './pageCanvas.js'

export async function drawPagePicture(page, viewport) {
  const canvas = await drawPageCanvas(page, viewport)
  try {
    return await encodedPicture(canvas)
  } finally {
    releaseCanvas(browserCanvas, canvas)
  }
}

// The page drawn on a canvas of the viewport's size (release it when done).
export async function drawPageCanvas(page, viewport) {
  const { canvas } = await drawPage(page, { scale: viewport.scale, rotation: viewport.rotation, annotationMode: AnnotationMode.ENABLE_STORAGE }, browserCanvas)
  return canvas
}

export const canvasPicture = (canvas) => canvas.toDataURL('image/jpeg', JPEG_QUALITY)

// The canvas's picture, encoded by the worker where one can, else here.
export const encodedPicture = async (canvas) => (await canvasPictureAside(canvas)) ?? canvasPicture(canvas)

// The same picture encoded by a worker, leaving the page thread free
// meanwhile (toDataURL holds it for the whole encode). Resolves to null
// where no worker can encode one: the caller encodes it itself then.
export async function canvasPictureAside(canvas) {
  try {
    const blob = await pictureBlobAside(canvas)
    return blob && (await dataUrlOf(blob))
  } catch (err) {
    console.warn('Could not encode the page picture in a worker:', err)
    return null
  }
}

/** Starts the worker that encodes pictures, ahead of the first one. */
export const warmPictureEncoder = () => void encoder()

// A canvas for a large picture the worker will encode (a page burnt in at
// 300 dpi): it hands its pixels over without copying them, where reading
// them out of a page canvas holds the page thread about as long as encoding
// them there. Null where no worker can encode one.
export function handOverCanvas() {
  if (!encoder() || typeof OffscreenCanvas === 'undefined') return null
  return {
    create(width, height) {
      const canvas = new OffscreenCanvas(width, height)
      return { canvas, context: canvas.getContext('2d') }
    },
    release(canvas) {
      canvas.width = 0
      canvas.height = 0
    },
  }
}

// The JPEG file of such a canvas at the same quality, encoded by the worker;
// null when it could not be (the canvas's pixels are gone then: the caller
// draws the picture again and encodes it itself).
export async function handedOverJpeg(canvas) {
  try {
    const blob = await encodedAside(canvas.transferToImageBitmap())
    return blob ? new Uint8Array(await blob.arrayBuffer()) : null
  } catch (err) {
    console.warn('Could not encode the page picture in a worker:', err)
    return null
  }
}

// The canvas's JPEG from the worker, or null where there is none.
async function pictureBlobAside(canvas) {
  return encoder() ? encodedAside(await createImageBitmap(canvas)) : null
}

// A bitmap's JPEG from the worker; a large one (300 dpi) is given longer
// before the worker counts as stuck.
function encodedAside(bitmap) {
  const encoding = encoder()
  if (!encoding) return null
  const id = ++asked
  const wait = Math.max(ENCODE_WAIT_MS, (bitmap.width * bitmap.height) / 1000)
  return new Promise((resolve, reject) => {
    // A worker that never answers must not hold the page back.
    const timer = setTimeout(() => retire('The picture worker did not answer'), wait)
    const settle = (done) => (value) => {
      clearTimeout(timer)
      waiting.delete(id)
      done(value)
    }
    waiting.set(id, { resolve: settle(resolve), reject: settle(reject) })
    encoding.postMessage({ id, bitmap, quality: JPEG_QUALITY }, [bitmap])
  })
}

const ENCODE_WAIT_MS = 2000
let worker
let asked = 0
const waiting = new Map()

function encoder() {
  if (worker !== undefined) return worker
  worker = null
  if (typeof Worker === 'undefined' || typeof OffscreenCanvas === 'undefined' || typeof createImageBitmap === 'undefined') return null
  try {
    worker = new Worker(new URL('./pictureEncoder.worker.js', import.meta.url), { type: 'module' })
  } catch {
    return null
  }
  worker.onmessage = ({ data: { id, blob, error } }) => {
    const w = waiting.get(id)
    if (error || !blob) w?.reject(new Error(error ?? 'The worker gave no picture'))
    else w?.resolve(blob)
  }
  worker.onerror = (e) => {
    e.preventDefault?.()
    retire(e.message || 'The picture worker failed')
  }
  return worker
}

// A worker that fails or does not answer fails what it was asked, and is not asked again.
function retire(why) {
  worker?.terminate()
  worker = null
  for (const w of [...waiting.values()]) w.reject(new Error(why))
}

function dataUrlOf(blob) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => resolve(reader.result)
    reader.onerror = () => reject(reader.error)
    reader.readAsDataURL(blob)
  })
}
