import path from 'node:path'
import { pathToFileURL } from 'node:url'
import { afterEach, describe, expect, test, vi } from 'vitest'
import { WORKER_PRELUDE, workerScript, workerStart } from '../src/services/pdfWorkerStart.js'

afterEach(() => vi.unstubAllGlobals())

// Runs the prelude in a global scope as a worker or a window has it, with or
// without streams one can `for await` over; answers that scope.
function runIn({ worker, iterable }) {
  class WorkerGlobalScope {}
  class ReadableStream {}
  if (iterable) ReadableStream.prototype[Symbol.asyncIterator] = function () {}
  const self = Object.assign(worker ? new WorkerGlobalScope() : {}, { ReadableStream, DecompressionStream: class {} })
  new Function('self', 'WorkerGlobalScope', 'ReadableStream', WORKER_PRELUDE)(self, worker ? WorkerGlobalScope : undefined, ReadableStream)
  return self
}

describe('starting the PDF worker', () => {
  test.each([
    { where: 'a worker whose streams cannot be iterated', worker: true, iterable: false, kept: false },
    { where: 'a worker whose streams can be iterated', worker: true, iterable: true, kept: true },
    { where: 'a window (pdf.js running its worker code there)', worker: false, iterable: false, kept: true },
  ])('in $where the decompression stream is kept: $kept', ({ worker, iterable, kept }) => {
    expect(typeof runIn({ worker, iterable }).DecompressionStream === 'function').toBe(kept)
  })

  test('the prelude runs before the worker module, imported from the page origin', () => {
    vi.stubGlobal('Worker', class {})
    expect(workerStart('/assets/pdf.worker.min-x.mjs')).toMatch(/^blob:/)
    const text = workerScript('/assets/pdf.worker.min-x.mjs')
    expect(text.startsWith(WORKER_PRELUDE)).toBe(true)
    expect(text).toContain(`await import(${JSON.stringify(new URL('/assets/pdf.worker.min-x.mjs', location.href).href)})`)
  })

  test("run in the window, the script hands on the real worker module's handler", async () => {
    const real = pathToFileURL(path.resolve('node_modules/pdfjs-dist/build/pdf.worker.mjs')).href
    const started = await import(/* @vite-ignore */ `data:text/javascript,${encodeURIComponent(workerScript(real))}`)
    expect(started.WorkerMessageHandler).toBe((await import(/* @vite-ignore */ real)).WorkerMessageHandler)
    expect(typeof started.WorkerMessageHandler.setup).toBe('function')
  })

  test('where there are no workers pdf.js gets the module itself', () => {
    vi.stubGlobal('Worker', undefined)
    expect(workerStart('/assets/pdf.worker.min-x.mjs')).toBe('/assets/pdf.worker.min-x.mjs')
  })
})
