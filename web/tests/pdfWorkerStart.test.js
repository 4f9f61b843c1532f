import fs from 'node:fs'
import path from 'node:path'
import { pathToFileURL } from 'node:url'
import { afterEach, describe, expect, test, vi } from 'vitest'
import { earlyStartScript, takeEarlyWorker, WORKER_PRELUDE, WorkerPort, workerScript, workerStart } from '../src/services/pdfWorkerStart.js'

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

// A worker as the page sees one: what it is sent, and what it says.
class FakeWorker extends EventTarget {
  sent = []
  terminated = false
  postMessage(message, transfer) {
    this.sent.push([message, transfer])
  }
  terminate() {
    this.terminated = true
  }
  say(data) {
    this.dispatchEvent(new MessageEvent('message', { data }))
  }
  fail() {
    this.dispatchEvent(new Event('error', { cancelable: true }))
  }
}

describe('the worker started ahead of the page', () => {
  test('what is sent before the worker is ready waits, in order; later messages go at once; its words reach the listeners', () => {
    const worker = new FakeWorker()
    const port = new WorkerPort(worker, () => new FakeWorker())
    const heard = []
    const stop = new AbortController()
    port.addEventListener('message', (e) => heard.push(e.data.action), { signal: stop.signal })
    const buffer = new ArrayBuffer(4)
    port.postMessage({ action: 'configure' })
    port.postMessage({ action: 'GetDocRequest' }, [buffer])
    expect(worker.sent).toEqual([])
    worker.say({ action: 'ready' })
    expect(worker.sent).toEqual([
      [{ action: 'configure' }, undefined],
      [{ action: 'GetDocRequest' }, [buffer]],
    ])
    port.postMessage({ action: 'GetPage' })
    expect(worker.sent.at(-1)).toEqual([{ action: 'GetPage' }, undefined])
    worker.say({ action: 'answer' })
    stop.abort()
    worker.say({ action: 'unheard' })
    expect(heard).toEqual(['ready', 'answer'])
  })

  test('a worker already ready when taken over is sent to at once', () => {
    const worker = new FakeWorker()
    new WorkerPort(worker, () => new FakeWorker(), true).postMessage({ action: 'GetDocRequest' })
    expect(worker.sent).toHaveLength(1)
  })

  test('a worker that fails before it is ready is replaced, and the new one is sent what waited', () => {
    const first = new FakeWorker()
    const second = new FakeWorker()
    const port = new WorkerPort(first, () => second)
    const heard = []
    port.addEventListener('message', (e) => heard.push(e.data.action))
    port.postMessage({ action: 'GetDocRequest' })
    first.fail()
    expect(first.terminated).toBe(true)
    first.say({ action: 'ready' })
    expect(first.sent).toEqual([])
    second.say({ action: 'ready' })
    expect(second.sent).toEqual([[{ action: 'GetDocRequest' }, undefined]])
    expect(heard).toEqual(['ready'])
  })

  // Runs the page's first script with fetch answering as given; answers the
  // workers made, the scripts they were made from and the page's module
  // scripts added, each with whether the early worker was there by then.
  async function runStartScript(answer, { workerFails = false } = {}) {
    const made = []
    vi.stubGlobal(
      'Worker',
      class extends FakeWorker {
        constructor(url, options) {
          if (workerFails) throw new Error('no workers here')
          super()
          made.push({ url, options, worker: this })
        }
      },
    )
    const asked = []
    vi.stubGlobal('fetch', async (url) => (asked.push(url), answer()))
    const scripts = []
    const blobUrl = vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => (scripts.push(blob), 'blob:early'))
    const added = []
    const append = vi.spyOn(document.head, 'appendChild').mockImplementation((node) => {
      added.push({ type: node.type, src: node.getAttribute('src'), workerThere: !!globalThis.__brevaneEarlyPdfWorker })
      return node
    })
    try {
      new Function(earlyStartScript('/assets/pdf.worker.min-x.mjs', '/assets/index-x.js'))()
      await vi.waitFor(() => expect(added).toHaveLength(1))
    } finally {
      blobUrl.mockRestore()
      append.mockRestore()
    }
    return { made, asked, scripts, added }
  }

  test("the page's first script starts the worker from the code it read, then adds the page's module; the worker's readiness is noted for the page", async () => {
    const real = fs.readFileSync(path.resolve('node_modules/pdfjs-dist/build/pdf.worker.min.mjs'), 'utf8')
    const { made, asked, scripts, added } = await runStartScript(() => new Response(real))
    expect(asked).toEqual(['/assets/pdf.worker.min-x.mjs'])
    expect(made).toEqual([expect.objectContaining({ url: 'blob:early', options: { type: 'module' } })])
    const text = await scripts[0].text()
    expect(text.startsWith(WORKER_PRELUDE)).toBe(true)
    // The worker's script is the prelude and pdf.js's own worker module, whose handler it still hands on.
    const started = await import(/* @vite-ignore */ `data:text/javascript,${encodeURIComponent(text)}`)
    expect(typeof started.WorkerMessageHandler.setup).toBe('function')
    expect(added).toEqual([{ type: 'module', src: '/assets/index-x.js', workerThere: true }])
    made[0].worker.say({ action: 'ready' })
    const port = takeEarlyWorker(() => new FakeWorker())
    port.postMessage({ action: 'GetDocRequest' })
    expect(made[0].worker.sent).toHaveLength(1)
    // Taken once.
    expect(takeEarlyWorker(() => new FakeWorker())).toBe(null)
  })

  test.each([
    { when: 'the worker code cannot be read', answer: () => Promise.reject(new TypeError('Load failed')) },
    { when: 'the worker code is not there', answer: () => new Response('not found', { status: 404 }) },
    { when: 'no worker can be made', answer: () => new Response('export {}'), workerFails: true },
  ])("when $when, the page's module is still added and the page starts the worker itself", async ({ answer, workerFails }) => {
    const { made, added } = await runStartScript(answer, { workerFails })
    expect(made).toEqual([])
    expect(added).toEqual([{ type: 'module', src: '/assets/index-x.js', workerThere: false }])
    expect(takeEarlyWorker(() => new FakeWorker())).toBe(null)
  })
})
