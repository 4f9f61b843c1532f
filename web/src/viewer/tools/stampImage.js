// Stamp pictures drawn on a canvas at three times their size.
import { customStampLayout } from './placement.js'

const SCALE = 3

function canvasOf(width, height) {
  const canvas = document.createElement('canvas')
  canvas.width = Math.round(width * SCALE)
  canvas.height = Math.round(height * SCALE)
  const ctx = canvas.getContext('2d')
  ctx.scale(SCALE, SCALE)
  return { canvas, ctx }
}

export function stampPicture(text, color) {
  const { canvas, ctx } = canvasOf(200, 60)
  ctx.strokeStyle = color
  ctx.lineWidth = 3
  ctx.strokeRect(5, 5, 190, 50)
  ctx.fillStyle = color
  ctx.font = 'bold 24px Arial'
  ctx.textAlign = 'center'
  ctx.textBaseline = 'middle'
  ctx.fillText(text, 100, 30)
  return { imageData: canvas.toDataURL('image/png'), width: 200, height: 60 }
}

export function customStampPicture(text, color) {
  const { lines, width, height } = customStampLayout(text)
  const { canvas, ctx } = canvasOf(width, height)
  ctx.strokeStyle = color
  ctx.lineWidth = 3
  ctx.strokeRect(5, 5, width - 10, height - 10)
  ctx.fillStyle = color
  ctx.font = 'bold 24px Arial'
  ctx.textAlign = 'center'
  ctx.textBaseline = 'middle'
  lines.forEach((line, i) => ctx.fillText(line.toUpperCase(), width / 2, (height - lines.length * 31.2) / 2 + 15.6 + i * 31.2))
  return { imageData: canvas.toDataURL('image/png'), width, height }
}
