import { afterEach, describe, expect, test, vi } from 'vitest'
import { PDFDocument, StandardFonts } from 'pdf-lib'
import { createAppI18n, t } from '../src/i18n/index.js'
import { createLoader, preloadEditing } from '../src/services/pdf/editingLoader.js'
import { getPageText } from '../src/services/pdf/textExtraction.js'
import { GlobalWorkerOptions } from 'pdfjs-dist'
import { usePdfWorker, workerUrl } from './pdfFixtures.js'

createAppI18n({ locale: 'en' })
usePdfWorker()

function deferred() {
  let resolve
  let reject
  const promise = new Promise((res, rej) => ([resolve, reject] = [res, rej]))
  return { promise, resolve, reject }
}
const turns = async (n = 10) => {
  for (let i = 0; i < n; i++) await new Promise((resolve) => setTimeout(resolve, 0))
}

describe('the editing code loader', () => {
  test('callers before the code arrives wait for the one load and all get the code', async () => {
    const arrival = deferred()
    const load = vi.fn(() => arrival.promise)
    const get = createLoader(load)
    const got = []
    const first = get().then((m) => got.push(m))
    const second = get().then((m) => got.push(m))
    await turns()
    expect(got).toEqual([])
    const code = { ready: true }
    arrival.resolve(code)
    await Promise.all([first, second])
    expect(got).toEqual([code, code])
    expect(await get()).toBe(code)
    expect(load).toHaveBeenCalledTimes(1)
  })

  test('a failed load reaches every waiting caller, and the next use loads again', async () => {
    const load = vi.fn().mockRejectedValueOnce(new Error('chunk missing')).mockResolvedValueOnce({ ready: true })
    const get = createLoader(load)
    const waiting = [get(), get()]
    for (const w of waiting) await expect(w).rejects.toThrow('chunk missing')
    expect(await get()).toEqual({ ready: true })
    expect(load).toHaveBeenCalledTimes(2)
  })

  test('the fetch after the first screen tells the console of a failure', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {})
    try {
      expect(await preloadEditing(() => Promise.reject(new Error('chunk missing')))).toBe(false)
      expect(logged).toHaveBeenCalledWith(expect.any(String), expect.objectContaining({ message: 'chunk missing' }))
      expect(await preloadEditing(async () => ({}))).toBe(true)
    } finally {
      logged.mockRestore()
    }
  })
})

// The real modules in a fresh module graph, whose editing code arrives only
// when `arrival()` settles (as the chunk does over the page's own scheme).
async function freshWithEditing(arrival, module) {
  vi.resetModules()
  vi.doMock('../src/services/pdf/editing.js', async (importOriginal) => {
    await arrival()
    return nodeWorker(await importOriginal())
  })
  return nodeWorker(await import(module))
}

// The fresh graph's pdf.js set-up points pdf.js at the page's worker again.
function nodeWorker(loaded) {
  GlobalWorkerOptions.workerSrc = workerUrl()
  return loaded
}

async function textPages(count) {
  const doc = await PDFDocument.create()
  const font = await doc.embedFont(StandardFonts.Helvetica)
  for (let i = 0; i < count; i++) doc.addPage([300, 300]).drawText(`page ${i + 1}`, { x: 20, y: 250, size: 14, font })
  return doc.save()
}

function batesContext(data) {
  const pages = [1, 2].map((n) => ({ pageNumber: n, originalPageIndex: n - 1, rotation: 0, width: 300, height: 300, annotations: [] }))
  const d = { id: 'd', name: 'case.pdf', path: '/tmp/case.pdf', data, pageCount: 2, currentPage: 1, pages, isXfa: false }
  const shown = []
  const ctx = {
    t,
    store: {
      activeDocument: d,
      snapshotDocument: () => ({ data: d.data }),
      recordContentChange: vi.fn(),
      updateDocument: vi.fn((id, changes) => Object.assign(d, changes)),
    },
    messages: { showError: async (text) => shown.push(text), showInfo: async () => {} },
    pdf: {
      write: async (doc) => ({ bytes: doc.data, unwritten: null }),
      load: async (bytes) => ({ data: bytes, pageCount: 2, pages, outline: [] }),
    },
    dialogs: { open: vi.fn() },
    refuseForXfa: () => false,
    dropRendered: vi.fn(),
  }
  return { d, ctx, shown }
}

describe('work asked for before the editing code has arrived', () => {
  afterEach(() => {
    vi.doUnmock('../src/services/pdf/editing.js')
    vi.resetModules()
  })
  const bates = { prefix: 'CASE-', suffix: '', start: 7, digits: 4, position: 'footer', align: 'right', fontSize: 10 }

  test('waits for it, changes nothing meanwhile, and then does the work', async () => {
    const arrival = deferred()
    const { createPageNumberingFlow } = await freshWithEditing(() => arrival.promise, '../src/flows/headersAndBates.js')
    const data = await textPages(2)
    const { d, ctx, shown } = batesContext(data)
    let answer = null
    const stamping = createPageNumberingFlow(ctx)
      .applyBates(d, bates)
      .then((ok) => (answer = ok))
    await turns()
    expect(answer).toBeNull()
    expect(ctx.store.updateDocument).not.toHaveBeenCalled()
    arrival.resolve()
    await stamping
    expect(answer).toBe(true)
    expect(shown).toEqual([])
    expect(await getPageText(d.data, 2)).toContain('CASE-0008')
  })

  test('a failure to load it is shown and the document keeps its content', async () => {
    const { createPageNumberingFlow } = await freshWithEditing(async () => {
      throw new Error('chunk missing')
    }, '../src/flows/headersAndBates.js')
    const data = await textPages(2)
    const { d, ctx, shown } = batesContext(data)
    expect(await createPageNumberingFlow(ctx).applyBates(d, bates)).toBe(false)
    expect(shown).toEqual([expect.stringMatching(/^Error applying Bates numbers: ./)])
    expect(d.data).toBe(data)
    expect(ctx.store.updateDocument).not.toHaveBeenCalled()
  })

  test('opening a document fails with the reason rather than opening it without its written marks', async () => {
    const { loadPDFDocument } = await freshWithEditing(async () => {
      throw new Error('chunk missing')
    }, '../src/services/pdf/pdfService.js')
    await expect(loadPDFDocument(await textPages(1), 'one.pdf')).rejects.toThrow()
  })
})
