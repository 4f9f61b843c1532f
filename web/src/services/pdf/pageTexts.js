// The text of a document's pages, read once per bytes and kept: the next
// query of the search box, and the find dialogs, read it from here instead
// of parsing the document again. An edit gives a document new bytes (bytes
// are never changed in place), and new bytes get a store of their own, so
// nothing stale is read; which page of the bytes shows where is applied by
// each reader from the page records of the moment.
import { openDocumentFor, openPdf } from './pdfService.js'
import { pageRuns } from './textExtraction.js'
import { noteSpan } from '../timings.js'

// Pages asked of the worker at once. A page's text waits in the worker on
// asynchronous steps (its content is inflated through the browser's
// decompression stream), so with few asked the worker mostly waits: on a
// long document of small pages 256 at once read in half the time of 12 or
// less. Pages with more behind them are asked fewer at a time, so that what
// is held inflated at once stays bounded, as does the wait of a drawing of
// the view queued behind them.
const AHEAD_MIN = 12
const AHEAD_MAX = 256
// File bytes, on average, of the pages asked at once.
const AHEAD_BYTES = 8 << 20
// A reading left unfinished lets go of its renderer document after this.
const IDLE_MS = 20000

/** @typedef {{runs: import('./textExtraction.js').TextRun[], viewport: object}} PageText */

class PageTexts {
  #bytes
  #task = null
  #pdf = null
  #read = new Map()
  #loading = new Map()
  #idle = null
  #reading = null
  // When the first page was asked: the reading of every page is timed from it.
  #started = null
  pageCount = null

  constructor(bytes) {
    this.#bytes = bytes
  }

  #open() {
    if (!this.#pdf) {
      const task = openPdf(this.#bytes)
      this.#task = task
      this.#pdf = task.promise.then(
        (pdf) => {
          this.pageCount = pdf.numPages
          return pdf
        },
        (err) => {
          if (this.#task === task) this.#release()
          throw err
        },
      )
    }
    return this.#pdf
  }

  #release() {
    clearTimeout(this.#idle)
    this.#idle = null
    const task = this.#task
    this.#task = null
    this.#pdf = null
    task?.destroy().catch(() => {})
  }

  // Every page read, or nothing asked for a while: the renderer's copy goes.
  #settle() {
    clearTimeout(this.#idle)
    this.#idle = null
    if (this.#loading.size || !this.#task) return
    if (this.#read.size === this.pageCount) this.#release()
    else this.#idle = setTimeout(() => !this.#loading.size && this.#release(), IDLE_MS)
  }

  // A document the view (say) has open for these bytes already has its pages
  // looked up: reading from it spares a parse and the page lookups, which in
  // a long flat page tree cost more than the text. Its pages are its owner's
  // to clean up. Null when there is none, or it closed meanwhile.
  async #fromOpen(index) {
    if (this.#task) return null
    const open = await openDocumentFor(this.#bytes)
    if (!open) return null
    try {
      this.pageCount ??= open.pdf.numPages
      return await pageRuns(await open.pdf.getPage(index + 1))
    } catch (err) {
      if (open.task.destroyed) return null
      throw err
    }
  }

  async #fromOwn(index) {
    const pdf = await this.#open()
    const page = await pdf.getPage(index + 1)
    try {
      return await pageRuns(page)
    } finally {
      page.cleanup()
    }
  }

  #ahead() {
    const perPage = this.#bytes.length / (this.pageCount || 1)
    return Math.max(AHEAD_MIN, Math.min(AHEAD_MAX, Math.floor(AHEAD_BYTES / perPage)))
  }

  /** @returns {Promise<number>} */
  async count() {
    if (this.pageCount === null) this.pageCount = (await openDocumentFor(this.#bytes))?.pdf.numPages ?? null
    if (this.pageCount === null) await this.#open()
    return this.pageCount
  }

  /** The text of page `index` if it has been read, else undefined. @returns {PageText|undefined} */
  readNow(index) {
    return this.#read.get(index)
  }

  /** The text of page `index` (0-based, in the bytes). @returns {Promise<PageText>} */
  page(index) {
    const done = this.#read.get(index)
    if (done) return Promise.resolve(done)
    const going = this.#loading.get(index)
    if (going) return going
    clearTimeout(this.#idle)
    this.#started ??= globalThis.performance?.now()
    const load = (async () => {
      const text = (await this.#fromOpen(index)) ?? (await this.#fromOwn(index))
      this.#read.set(index, text)
      if (this.#read.size === this.pageCount) noteSpan('search/text read', this.#started)
      return text
    })()
    this.#loading.set(index, load)
    // A failed page is asked again next time.
    load.then(
      () => this.#loading.delete(index),
      () => this.#loading.delete(index),
    )
    load.finally(() => this.#settle()).catch(() => {})
    return load
  }

  /**
   * The pages of `indices` in that order, several asked ahead.
   * @param {number[]} indices
   * @param {{signal?: AbortSignal}} [options] stops asking for more once aborted
   * @returns {AsyncGenerator<PageText & {index: number}>}
   */
  async *inOrder(indices, { signal } = {}) {
    const queue = []
    let next = 0
    const fill = () => {
      const ahead = this.#ahead()
      while (queue.length < ahead && next < indices.length) {
        const index = indices[next++]
        const text = this.page(index).then((t) => ({ index, ...t }))
        // Awaited in turn below; one left behind by a stop is not an unhandled failure.
        text.catch(() => {})
        queue.push(text)
      }
    }
    fill()
    while (queue.length && !signal?.aborted) {
      const text = await queue.shift()
      fill()
      yield text
    }
  }

  /**
   * Reads the pages of `indices` in that order in the background, for a
   * search about to be run; one such reading at a time.
   * @param {number[]} indices
   * @param {AbortSignal} [signal] stops it
   * @returns {Promise<void>} settles when it ends
   */
  readAhead(indices, signal) {
    // One stopped meanwhile is only letting its last pages come in.
    if (!this.#reading || this.#reading.signal?.aborted) {
      const mine = { signal, done: null }
      mine.done = (async () => {
        for await (const _ of this.inOrder(indices, { signal })) void _
      })().finally(() => this.#reading === mine && (this.#reading = null))
      this.#reading = mine
    }
    return this.#reading.done
  }

  /** Every page, in order. @returns {Promise<{pageIndex: number, runs: object[], viewport: object}[]>} */
  async all() {
    const indices = Array.from({ length: await this.count() }, (_, i) => i)
    const out = []
    for await (const { index, runs, viewport } of this.inOrder(indices)) out.push({ pageIndex: index, runs, viewport })
    return out
  }
}

const stores = new WeakMap()

/** The text store of these bytes. @param {Uint8Array} bytes */
export function pageTexts(bytes) {
  let store = stores.get(bytes)
  if (!store) {
    store = new PageTexts(bytes)
    stores.set(bytes, store)
  }
  return store
}
