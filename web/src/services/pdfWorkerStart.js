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
  const module = new URL(workerUrl, globalThis.location?.href).href
  return `${WORKER_PRELUDE}\nexport const { WorkerMessageHandler } = await import(${JSON.stringify(module)});\n`
}
