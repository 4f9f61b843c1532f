// Places on a page as the files put them and as the page is shown: points of
// the page's own space turned with it, boxes round points, and the words
// pdftotext finds with their boxes on the page as shown.
import { execFileSync } from 'node:child_process'

// A point of a page's own space (y up; the page W x H unturned, a letter page
// unless told) on the page as shown, from its top left, for a turn of the page clockwise.
export function shownPoint(x, y, turn, W = 612, H = 792) {
  switch (turn % 360) {
    case 90:
      return { x: y, y: x }
    case 180:
      return { x: W - x, y }
    case 270:
      return { x: H - y, y: W - x }
    default:
      return { x, y: H - y }
  }
}

export const boxOf = (points) => {
  const xs = points.map((p) => p.x)
  const ys = points.map((p) => p.y)
  return {
    left: Math.min(...xs),
    top: Math.min(...ys),
    right: Math.max(...xs),
    bottom: Math.max(...ys),
  }
}
export const union = (boxes) =>
  boxOf(
    boxes.flatMap((b) => [
      { x: b.left, y: b.top },
      { x: b.right, y: b.bottom },
    ]),
  )

// Words of page n as pdftotext places them on the page as shown.
export function words(pdf, n) {
  const out = execFileSync('pdftotext', ['-bbox', '-f', String(n), '-l', String(n), pdf, '-'], { encoding: 'utf8' })
  return [...out.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)].map((m) => ({
    text: m[5],
    left: Number(m[1]),
    top: Number(m[2]),
    right: Number(m[3]),
    bottom: Number(m[4]),
  }))
}
