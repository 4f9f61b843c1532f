// pdf.js inflates a stream through the browser's DecompressionStream when
// there is one, reading what comes out with `for await`. Where a stream
// cannot be read so (WebKitGTK's), every attempt inflates the whole stream,
// then fails, and pdf.js inflates it again itself: each page's content costs
// twice. The worker is started through a small module that hides the
// decompression stream there first, so pdf.js goes straight to its own.
// Where streams can be read so, it is left alone, and so is the window (pdf.js
// runs its worker code there when a worker cannot start).
export const WORKER_PRELUDE =
  "if (typeof WorkerGlobalScope === 'function' && self instanceof WorkerGlobalScope && typeof ReadableStream.prototype[Symbol.asyncIterator] !== 'function') delete self.DecompressionStream;"

/**
 * The script to start pdf.js's worker from: the prelude, then the worker
 * module itself (a URL of the page's own origin).
 * @param {string} workerUrl
 * @returns {string} a blob URL, or workerUrl where blob workers cannot be made
 */
export function workerStart(workerUrl) {
  if (typeof Worker === 'undefined' || typeof Blob === 'undefined' || !URL.createObjectURL) return workerUrl
  return URL.createObjectURL(new Blob([workerScript(workerUrl)], { type: 'text/javascript' }))
}

/**
 * The text of that script. It hands on the module's handler, which pdf.js
 * imports itself when a worker cannot start and it runs the work in the window.
 * @param {string} workerUrl
 */
export function workerScript(workerUrl) {
  return workerSource(WORKER_PRELUDE, workerUrl, globalThis.location?.href)
}

// The wrapper module of the worker the page starts itself.
function workerSource(prelude, workerUrl, base) {
  return `${prelude}\nexport const { WorkerMessageHandler } = await import(${JSON.stringify(new URL(workerUrl, base).href)});\n`
}

// The worker is started by a small classic script that runs before the page's
// modules: loading and compiling pdf.js's worker takes a few hundred
// milliseconds, which otherwise began only once the page's own code had run.
// A worker's loads pass through the page's thread, which is then held for a
// long while parsing and running the page's own code: so this script reads
// the worker's code itself and starts the worker from it, and only then adds
// the page's module (pageModule), whose parsing no longer holds the worker
// back. Self-contained, as its source is that script's; the worker's "ready"
// is noted, as it may come before the page takes the worker over. Whatever
// fails here, the page's module is still loaded, and the page then starts
// the worker itself.
function startEarly(prelude, workerUrl, pageModule) {
  const loadPage = () => {
    if (!pageModule) return
    const script = document.createElement('script')
    script.type = 'module'
    script.crossOrigin = ''
    script.src = pageModule
    document.head.appendChild(script)
  }
  const start = (code) => {
    const script = URL.createObjectURL(new Blob([prelude, '\n', code], { type: 'text/javascript' }))
    const early = { worker: new Worker(script, { type: 'module' }), ready: false, failed: false }
    early.worker.addEventListener('message', (e) => {
      if (e.data?.action === 'ready') early.ready = true
    })
    early.worker.addEventListener('error', () => (early.failed = true))
    globalThis.__brevaneEarlyPdfWorker = early
  }
  try {
    fetch(workerUrl)
      .then((answer) => (answer.ok ? answer.text() : Promise.reject(new Error(`${workerUrl}: ${answer.status}`))))
      .then(start)
      .catch(() => {})
      .finally(loadPage)
  } catch {
    loadPage()
  }
}

/**
 * The text of that classic script, written at build time.
 * @param {string} workerUrl the worker module's path on the page's origin
 * @param {string} [pageModule] the page's own module, loaded once the worker is started
 */
export const earlyStartScript = (workerUrl, pageModule = '') =>
  `(() => {\n(${startEarly})(${JSON.stringify(WORKER_PRELUDE)}, ${JSON.stringify(workerUrl)}, ${JSON.stringify(pageModule)});\n})();\n`

/**
 * The worker the page's first script started, as a port for pdf.js; taken
 * once; null when there is none, or it already failed.
 * @param {() => Worker} make a new worker, for one that fails before it is ready
 */
export function takeEarlyWorker(make) {
  const early = globalThis.__brevaneEarlyPdfWorker
  globalThis.__brevaneEarlyPdfWorker = undefined
  return early && !early.failed ? new WorkerPort(early.worker, make, early.ready) : null
}

// A worker as pdf.js's port: what pdf.js sends before the worker has said it
// is ready waits (pdf.js takes a port as ready), and a worker that fails
// before then is replaced by a new one, which is sent what waited.
export class WorkerPort {
  #worker = null
  #ready = false
  #waiting = []
  #listeners = new Set()
  #make

  constructor(worker, make, ready = false) {
    this.#make = make
    this.#ready = ready
    this.#take(worker)
  }

  #take(worker) {
    this.#worker = worker
    worker.addEventListener('message', (e) => {
      if (worker !== this.#worker) return
      if (!this.#ready && e.data?.action === 'ready') {
        this.#ready = true
        for (const [message, transfer] of this.#waiting.splice(0)) worker.postMessage(message, transfer)
      }
      for (const listener of [...this.#listeners]) listener(e)
    })
    worker.addEventListener('error', (e) => {
      if (worker !== this.#worker || this.#ready) return
      e.preventDefault?.()
      worker.terminate()
      this.#take(this.#make())
    })
  }

  postMessage(message, transfer) {
    if (this.#ready) this.#worker.postMessage(message, transfer)
    else this.#waiting.push([message, transfer])
  }

  addEventListener(type, listener, options) {
    if (type !== 'message') return this.#worker.addEventListener(type, listener, options)
    this.#listeners.add(listener)
    options?.signal?.addEventListener('abort', () => this.#listeners.delete(listener))
  }

  removeEventListener(type, listener) {
    if (type !== 'message') return this.#worker.removeEventListener(type, listener)
    this.#listeners.delete(listener)
  }

  terminate() {
    this.#worker.terminate()
  }
}
