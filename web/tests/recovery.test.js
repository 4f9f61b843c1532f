import { describe, expect, test, vi } from 'vitest'
import { parseRecoveryState, RecoveryWriter } from '../src/services/recovery.js'

function setup(docs) {
  const calls = []
  const io = {
    writeData: vi.fn(async (id) => calls.push(['data', id])),
    writeState: vi.fn(async (id, text) => calls.push(['state', id, text])),
    remove: vi.fn(async (id) => calls.push(['remove', id])),
  }
  let t = 1000
  const writer = new RecoveryWriter(
    io,
    () => docs,
    () => t++,
  )
  return { writer, io, calls }
}

const mark = { id: 'm', type: 'rectangle', x: 1, y: 2, createdAt: new Date('2026-01-02T03:04:05.000Z'), updatedAt: new Date('2026-01-02T03:04:06.000Z') }
const document = (id, extra = {}) => ({
  id,
  name: `${id}.pdf`,
  path: null,
  data: new Uint8Array([1, 2]),
  isModified: true,
  isXfa: false,
  currentPage: 1,
  outline: [],
  pages: [{ pageNumber: 1, originalPageIndex: 0, rotation: 0, thumbnail: 'data:image/png;base64,xx', annotations: [mark] }],
  ...extra,
})

describe('RecoveryWriter', () => {
  test('writes once, then only what changed, and removes copies of saved documents', async () => {
    const a = document('a')
    const docs = [a, document('xfa', { isXfa: true }), document('clean', { isModified: false }), document('empty', { data: null })]
    const { writer, calls } = setup(docs)
    await writer.sync()
    expect(calls.map((c) => c.slice(0, 2))).toEqual([
      ['data', 'a'],
      ['state', 'a'],
    ])
    const state = calls[1][2]
    expect(state.startsWith('{"version":1,"savedAt":1000,"name":"a.pdf","path":null,"pages":')).toBe(true)
    expect(state).not.toContain('thumbnail')
    const back = parseRecoveryState(state)
    expect(back.pages[0].annotations[0].createdAt).toEqual(mark.createdAt)
    expect(Object.keys(back)).toEqual(['version', 'savedAt', 'name', 'path', 'pages', 'outline', 'currentPage'])

    calls.length = 0
    await writer.sync()
    expect(calls).toEqual([])

    a.pages = [{ ...a.pages[0], annotations: [{ ...mark, x: 50 }] }]
    await writer.sync()
    expect(calls.map((c) => c[0])).toEqual(['state'])

    calls.length = 0
    a.data = new Uint8Array([3])
    await writer.sync()
    expect(calls.map((c) => c[0])).toEqual(['data', 'state'])

    calls.length = 0
    a.isModified = false
    await writer.sync()
    expect(calls).toEqual([['remove', 'a']])
    await writer.sync()
    expect(calls).toHaveLength(1)
  })

  test('failed writes and removals are tried again at the next pass', async () => {
    const docs = [document('a')]
    const { writer, io } = setup(docs)
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    try {
      io.writeData.mockRejectedValueOnce(new Error('disk full'))
      await writer.sync()
      expect(error).toHaveBeenCalledWith('Could not write recovery copy:', expect.any(Error))
      await writer.sync()
      expect(io.writeData).toHaveBeenCalledTimes(2)
      expect(io.writeState).toHaveBeenCalledTimes(1)
      docs.length = 0
      io.remove.mockRejectedValueOnce(new Error('busy'))
      await writer.sync()
      expect(error).toHaveBeenCalledWith('Could not remove recovery copy:', expect.any(Error))
      await writer.sync()
      expect(io.remove).toHaveBeenCalledTimes(2)
    } finally {
      error.mockRestore()
    }
  })

  test('a writer that cannot write says so once and keeps trying; once it could, a new failure is told again', async () => {
    const docs = [document('a'), document('b')]
    const told = []
    const io = { writeData: vi.fn(async () => {}), writeState: vi.fn(async () => {}), remove: vi.fn(async () => {}) }
    const writer = new RecoveryWriter(
      io,
      () => docs,
      () => 1,
      (err) => told.push(err.message),
    )
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    try {
      io.writeData.mockRejectedValue(new Error('Read-only file system'))
      for (let i = 0; i < 3; i++) await writer.sync()
      expect(told).toEqual(['Read-only file system'])
      expect(io.writeData).toHaveBeenCalledTimes(6)
      io.writeData.mockResolvedValue(undefined)
      await writer.sync()
      expect(io.writeState).toHaveBeenCalledTimes(2)
      docs[0].data = new Uint8Array([9])
      io.writeData.mockRejectedValue(new Error('No space left on device'))
      await writer.sync()
      expect(told).toEqual(['Read-only file system', 'No space left on device'])
    } finally {
      error.mockRestore()
    }
  })

  test('an overlapping pass returns at once', async () => {
    const docs = [document('a')]
    const { writer, io } = setup(docs)
    let release
    io.writeData.mockImplementationOnce(() => new Promise((r) => (release = r)))
    const first = writer.sync()
    await writer.sync()
    release()
    await first
    expect(io.writeData).toHaveBeenCalledTimes(1)
    expect(writer.running).toBe(false)
  })
})

describe('parseRecoveryState', () => {
  test.each([['{"version":2,"pages":[]}'], ['{"version":1}'], ['{"version":1,"pages":{}}'], ['null']])('refuses %s', (text) => {
    expect(() => parseRecoveryState(text)).toThrow('Unrecognised recovery copy')
  })

  test('pages without annotation lists are read', () => {
    expect(parseRecoveryState('{"version":1,"savedAt":1,"pages":[{"pageNumber":1}]}').pages).toEqual([{ pageNumber: 1 }])
  })
})

describe('restoring copies', () => {
  async function world({ failWrite = false, openPath = null } = {}) {
    const { createPinia, setActivePinia } = await import('pinia')
    const { useAppStore } = await import('../src/stores/app.js')
    const { PDFDocument } = await import('pdf-lib')
    const { loadPDFDocument } = await import('../src/services/pdf/pdfService.js')
    const { GlobalWorkerOptions } = await import('pdfjs-dist')
    const { pathToFileURL } = await import('node:url')
    const path = await import('node:path')
    GlobalWorkerOptions.workerSrc = pathToFileURL(path.resolve('node_modules/pdfjs-dist/legacy/build/pdf.worker.mjs')).href
    setActivePinia(createPinia())
    const app = useAppStore()
    const pdf = await PDFDocument.create()
    pdf.addPage([200, 300])
    pdf.addPage([200, 300])
    const bytes = await pdf.save()
    if (openPath) app.openDocument({ ...(await loadPDFDocument(bytes, 'open.pdf', openPath)) })
    const state = JSON.stringify({
      version: 1,
      savedAt: 5,
      name: 'report.pdf',
      path: '/home/u/report.pdf',
      pages: [1, 0].map((i, n) => ({
        pageNumber: n + 1,
        originalPageIndex: i,
        width: 200,
        height: 300,
        rotation: 90,
        formFields: [],
        annotations: n ? [] : [{ ...mark, pageNumber: 1 }],
      })),
      outline: [],
      currentPage: 2,
    })
    const calls = []
    const invoke = async (name, args) => {
      calls.push([name, args])
      if (name === 'recovery_read_data') return args.docId === 'broken' ? new Uint8Array([1, 2, 3]) : bytes
      if (name === 'recovery_read_state') return state
      if (name === 'recovery_write_data' && failWrite) throw 'Failed to write recovery copy: disk full'
      return null
    }
    const { nativeRecoveryWriter, restoreCopies } = await import('../src/services/recovery.js')
    const writer = nativeRecoveryWriter(invoke, () => app.documents)
    const run = (entries) => restoreCopies(entries, { invoke, load: loadPDFDocument, app, writer, recoveredName: (n) => `${n} (recovered)` })
    return { app, calls, run }
  }
  const entry = (doc_id = 'd1') => ({ session: 'old-session', doc_id, name: 'report.pdf', path: '/home/u/report.pdf', saved_at: 5 })
  const names = (calls) => calls.map((c) => c[0])

  test('a copy opens modified with its pages and marks, is copied again, then the old copy goes', async () => {
    const { app, calls, run } = await world()
    vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(await run([entry()])).toEqual([])
    const [doc] = app.documents
    expect([doc.name, doc.path, doc.isModified, doc.currentPage]).toEqual(['report.pdf', '/home/u/report.pdf', true, 2])
    expect(doc.pages.map((p) => [p.originalPageIndex, p.rotation])).toEqual([
      [1, 90],
      [0, 90],
    ])
    expect(doc.pages[0].annotations[0].createdAt).toEqual(mark.createdAt)
    expect(names(calls)).toEqual(['recovery_read_data', 'recovery_read_state', 'recovery_write_data', 'recovery_write_state', 'recovery_discard'])
    expect(calls[4][1]).toEqual({ session: 'old-session', docId: 'd1' })
  })

  test('the old copy stays when the new one cannot be written, or the copy cannot be read', async () => {
    const { app, calls, run } = await world({ failWrite: true })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const failed = await run([entry(), entry('broken')])
    expect(failed.map((f) => f.entry.doc_id)).toEqual(['d1', 'broken'])
    expect(names(calls)).not.toContain('recovery_discard')
    expect(app.documents).toHaveLength(1)
  })

  test('a document already open at that path makes the copy a recovered one without a path', async () => {
    const { app, run } = await world({ openPath: '/home/u/report.pdf' })
    expect(await run([entry()])).toEqual([])
    expect(app.documents.map((d) => [d.name, d.path])).toEqual([
      ['open.pdf', '/home/u/report.pdf'],
      ['report.pdf (recovered)', null],
    ])
  })
})

describe('RecoveryModal', () => {
  test('every entry starts ticked; none ticked disables restore; restore splits the entries', async () => {
    const { createApp, h, nextTick } = await import('vue')
    const { createAppI18n } = await import('../src/i18n/index.js')
    const RecoveryModal = (await import('../src/dialogs/RecoveryModal.vue')).default
    const emitted = []
    const entries = [
      { session: 's', doc_id: 'a', name: 'a.pdf', path: '/x/a.pdf', saved_at: Date.UTC(2026, 0, 2, 3, 4) },
      { session: 's', doc_id: 'b', name: 'b.pdf', path: null },
    ]
    const host = globalThis.document.createElement('div')
    globalThis.document.body.append(host)
    const view = createApp({
      render: () =>
        h(RecoveryModal, {
          isOpen: true,
          entries,
          onRestore: (c, o) => emitted.push(['restore', c, o]),
          onDiscard: () => emitted.push(['discard']),
          onLater: () => emitted.push(['later']),
        }),
    }).use(createAppI18n({ locale: 'en' }))
    view.mount(host)
    await nextTick()
    const q = (s) => globalThis.document.querySelector(s)
    expect(q('.recovery-restore').textContent.trim()).toBe('Restore 2')
    expect(globalThis.document.querySelectorAll('.recovery-path')[1].textContent).toBe('Never saved')
    expect(q('.recovery-time').textContent).toMatch(/^Last changed /)
    const boxes = globalThis.document.querySelectorAll('.recovery-entry input')
    boxes[0].click()
    boxes[1].click()
    await nextTick()
    expect(q('.recovery-restore').disabled).toBe(true)
    boxes[1].click()
    await nextTick()
    q('.recovery-restore').click()
    q('.recovery-discard').click()
    q('.recovery-later').click()
    expect(emitted).toEqual([['restore', [entries[1]], [entries[0]]], ['discard'], ['later']])
    view.unmount()
    host.remove()
  })
})
