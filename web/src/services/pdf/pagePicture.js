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
  const encoding = encoder()
  if (!encoding) return null
  try {
    const bitmap = await createImageBitmap(canvas)
    const id = ++asked
    const blob = await new Promise((resolve, reject) => {
      // A worker that never answers must not hold the page back.
      const timer = setTimeout(() => retire('The picture worker did not answer'), ENCODE_WAIT_MS)
      const settle = (done) => (value) => {
        clearTimeout(timer)
        waiting.delete(id)
        done(value)
      }
      waiting.set(id, { resolve: settle(resolve), reject: settle(reject) })
      encoding.postMessage({ id, bitmap, quality: JPEG_QUALITY }, [bitmap])
    })
    return await dataUrlOf(blob)
  } catch (err) {
    console.warn('Could not encode the page picture in a worker:', err)
    return null
  }
}

/** Starts the worker that encodes pictures, ahead of the first one. */
export const warmPictureEncoder = () => void encoder()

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
