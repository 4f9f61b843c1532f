import { describe, expect, test, vi } from 'vitest'
import { createOpenFlow } from '../src/flows/openFlow.js'
import { createOpening } from '../src/flows/opening.js'

const PDF = new TextEncoder().encode('%PDF-1.7 plain')
const safe = { is_safe: true, risk_level: 'none', threats: [] }
const script = { is_safe: false, risk_level: 'high', threats: [{ code: 'document_script', threat_type: 'JavaScript', severity: 'high', count: 1 }] }

// The open flow with the dialog service: each question is awaited, one at a
// time, in the order the documents asked; answers come from a script.
function setup(answers, script = {}) {
  const invoke = vi.fn(async (name, args) => {
    const a = answers[name]
    if (a instanceof Error) throw a
    return typeof a === 'function' ? a(args) : a
  })
  const opened = []
  const store = {
    skipSecurityWarnings: false,
    defaultZoom: 1,
    openDocument: vi.fn((r) => opened.push(r.name)),
    addToRecentFiles: vi.fn(),
    setSkipSecurityWarnings: vi.fn(),
  }
  const asked = []
  const pending = []
  const dialogs = {
    // An answer is a value, or a function of the props (the password dialog tries its verify).
    open: vi.fn(async (name, props) => {
      asked.push([name, props.fileName])
      const answer = (script[name] ?? []).shift()
      if (answer === 'wait') return new Promise((resolve) => pending.push(resolve))
      return typeof answer === 'function' ? answer(props) : answer
    }),
  }
  const errors = []
  const flow = createOpenFlow({
    invoke,
    load: async (bytes, name) => ({ name, pageCount: 1, isXfa: false }),
    ask: vi.fn(),
    showInfo: vi.fn(),
    showError: (text) => errors.push(text),
    t: (k, p) => (p ? `${k} ${JSON.stringify(p)}` : k),
    store,
    dialogs,
    warn: () => {},
  })
  return { flow, asked, opened, store, pending, errors }
}

describe('the open flow awaits its questions', () => {
  test('a wrong password keeps the dialog with the message; the right one opens the document', async () => {
    const tries = []
    const password = async ({ verify }) => {
      tries.push(await verify('wrong'))
      tries.push(await verify('right'))
      return 'submit'
    }
    const s = setup(
      {
        is_pdf_encrypted: { needs_password: true },
        decrypt_pdf: ({ password: p }) => {
          if (p !== 'right') throw new Error('Incorrect password')
          return Array.from(PDF)
        },
        scan_pdf_security: safe,
      },
      { password: [password] },
    )
    await s.flow.openFlow(PDF, 'locked.pdf', '/d/locked.pdf')
    expect(tries).toEqual(['app.password.incorrect', null])
    expect(s.opened).toEqual(['locked.pdf'])
  })

  test("a second document waits for the first one's question", async () => {
    const s = setup(
      { is_pdf_encrypted: { encrypted: false }, scan_pdf_security: script, sanitize_pdf: new Error('qpdf is missing') },
      { securityWarning: ['wait', { kind: 'proceed', remember: true }] },
    )
    const first = s.flow.openFlow(PDF, 'one.pdf', null)
    const second = s.flow.openFlow(PDF, 'two.pdf', null)
    await new Promise((r) => setTimeout(r, 0))
    expect(s.asked).toEqual([['securityWarning', 'one.pdf']])
    s.pending[0]({ kind: 'sanitize', remember: false })
    await first
    await second
    expect(s.asked).toEqual([
      ['securityWarning', 'one.pdf'],
      ['securityWarning', 'two.pdf'],
    ])
    expect(s.store.setSkipSecurityWarnings).toHaveBeenCalledWith(true)
    // The first was to be sanitised, which fails here: its error is shown, the second opens.
    expect(s.errors).toEqual(['app.errors.sanitize {"error":"qpdf is missing"}'])
    expect(s.opened).toEqual(['two.pdf'])
  })

  test('cancelling a question opens nothing', async () => {
    const s = setup({ is_pdf_encrypted: { encrypted: false }, scan_pdf_security: script }, { securityWarning: [null] })
    await s.flow.openFlow(PDF, 'one.pdf', null)
    expect(s.opened).toEqual([])
  })
})

describe('opening a recent file', () => {
  test('a file that is gone leaves the recent files and is named in the file-not-found dialog', async () => {
    const store = { removeFromRecentFiles: vi.fn() }
    const dialogs = { open: vi.fn(async () => 'close') }
    const opening = createOpening({
      store,
      dialogs,
      invoke: vi.fn(),
      t: (k) => k,
      pdf: { load: vi.fn() },
      messages: { ask: vi.fn(), showInfo: vi.fn(), showError: vi.fn() },
      files: {
        readPdfFile: vi.fn(async () => {
          throw new Error('No such file')
        }),
      },
    })
    await opening.openRecent('/home/u/gone.pdf')
    expect(store.removeFromRecentFiles).toHaveBeenCalledWith('/home/u/gone.pdf')
    expect(dialogs.open).toHaveBeenCalledWith('fileNotFound', { fileName: 'gone.pdf', filePath: '/home/u/gone.pdf' })
  })
})

describe('the files handed over at start', () => {
  // The back end's queue: each answer of get_pending_file_data in turn.
  function handedOver(answers) {
    const queue = [...answers]
    const invoke = vi.fn(async (name) => (name === 'get_pending_file_data' ? (queue.shift() ?? null) : undefined))
    const ahead = []
    const previewed = []
    const opening = createOpening({
      store: {},
      dialogs: { open: vi.fn() },
      invoke,
      t: (k) => k,
      pdf: { load: vi.fn(), parseAhead: (bytes) => ahead.push(bytes), preview: (bytes) => (previewed.push(bytes), null) },
      messages: { ask: vi.fn(), showInfo: vi.fn(), showError: vi.fn() },
      files: {},
    })
    return { opening, invoke, ahead, previewed, asked: () => invoke.mock.calls.filter(([n]) => n === 'get_pending_file_data').length }
  }

  // The first file is asked for here, or by the page's start before the window was built (then not asked again).
  test.each([
    ['asked here', false],
    ["asked by the page's start", true],
  ])('the first file asked for ahead (%s) is read by pdf.js at once and opened in turn with those very bytes', async (_, early) => {
    const first = { name: 'a.pdf', path: '/d/a.pdf', data: [37, 80, 68, 70] }
    const h = handedOver([...(early ? [] : [first]), { name: 'b.pdf', path: '/d/b.pdf', data: [37, 80] }])
    const asked = early ? Promise.resolve(first) : null
    h.opening.fetchAhead(asked)
    h.opening.fetchAhead(asked)
    await vi.waitFor(() => expect(h.ahead).toHaveLength(1))
    expect(h.ahead[0]).toBeInstanceOf(Uint8Array)
    expect([...h.ahead[0]]).toEqual([37, 80, 68, 70])
    expect(h.asked()).toBe(early ? 0 : 1)
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {})
    await h.opening.drainPending()
    spy.mockRestore()
    // The open flow starts from the bytes pdf.js is reading, so that parse is taken over.
    expect(h.previewed.map((b) => [...b])).toEqual([
      [37, 80, 68, 70],
      [37, 80],
    ])
    expect(h.previewed[0]).toBe(h.ahead[0])
    expect(h.asked()).toBe(early ? 2 : 3)
  })

  test('a drain asked for while one runs is not lost when the running one has already heard "no more"', async () => {
    let release
    const queue = [{ name: 'a.pdf', path: '/d/a.pdf', data: [1] }, null, { name: 'c.pdf', path: '/d/c.pdf', data: [3] }, null]
    const invoke = vi.fn(async (name) => {
      if (name !== 'get_pending_file_data') return undefined
      const next = queue.shift()
      // The back end says more came while the null is on its way.
      if (next === null && queue.length === 2) await new Promise((resolve) => (release = resolve))
      return next ?? null
    })
    const opening = createOpening({
      store: {},
      dialogs: { open: vi.fn() },
      invoke,
      t: (k) => k,
      pdf: { load: vi.fn() },
      messages: { ask: vi.fn(), showInfo: vi.fn(), showError: vi.fn() },
      files: {},
    })
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {})
    const drained = opening.drainPending()
    await vi.waitFor(() => expect(release).toBeTypeOf('function'))
    opening.drainPending()
    release()
    await drained
    spy.mockRestore()
    expect(queue).toEqual([])
  })
})
