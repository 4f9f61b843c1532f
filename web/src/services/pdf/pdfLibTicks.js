// pdf-lib reads and writes a document in slices, waiting for a timer between
// them so the window keeps answering. It slices by object count (every 50 to
// 100 objects), and a web view holds each of those timers for at least 4 ms,
// so a 2,000-page document spent about a second of every save doing nothing.
// Slices are cut by time instead: a wait only once the work has run a frame.
import { PDFParser, PDFStreamWriter, PDFWriter } from 'pdf-lib'

export const SLICE_MS = 16

const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now())

function byTime(worker) {
  let since = now()
  worker.shouldWaitForTick = () => {
    const t = now()
    if (t - since < SLICE_MS) return false
    since = t
    return true
  }
  return worker
}

for (const [Class, factory] of [
  [PDFParser, 'forBytesWithOptions'],
  [PDFWriter, 'forContext'],
  [PDFStreamWriter, 'forContext'],
]) {
  const make = Class[factory]
  Class[factory] = function (...args) {
    return byTime(make.apply(this, args))
  }
}
