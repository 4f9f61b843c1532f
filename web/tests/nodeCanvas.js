// Canvases for page pictures under Node, from the canvas package pdf.js itself uses there.
import { createCanvas } from '@napi-rs/canvas'

export const nodeCanvas = {
  create(width, height) {
    const canvas = createCanvas(width, height)
    return { canvas, context: canvas.getContext('2d') }
  },
  async encode(canvas, type, quality = 0.92) {
    const data = type === 'image/png' ? await canvas.encode('png') : await canvas.encode('jpeg', Math.round(quality * 100))
    return new Uint8Array(data)
  },
}
