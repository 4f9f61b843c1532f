// One pdf.js worker shared by every document the front end opens, so each
// document does not pay for starting (and parsing) the worker again.
import { GlobalWorkerOptions, PDFWorker } from 'pdfjs-dist'
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url'
import { takeEarlyWorker, workerStart } from './pdfWorkerStart.js'

GlobalWorkerOptions.workerSrc = workerStart(workerUrl)

const FAILED = 'Could not start the shared PDF worker:'

let shared = null

export function sharedWorker() {
  if (typeof Worker === 'undefined') return null
  if (shared && !shared.destroyed) return shared
  try {
    // The worker the page's first script started, when there is one.
    const port = takeEarlyWorker(() => new Worker(GlobalWorkerOptions.workerSrc, { type: 'module' }))
    const worker = port ? new PDFWorker({ port }) : new PDFWorker({ name: 'brevane-shared' })
    // A worker that fails while starting is useless to every later document:
    // destroy it so the next request starts a fresh one.
    worker.promise.catch((err) => {
      console.error(FAILED, err)
      worker.destroy()
    })
    shared = worker
  } catch (err) {
    console.error(FAILED, err)
    shared = null
  }
  return shared
}
