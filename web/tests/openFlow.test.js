import { describe, expect, test, vi } from 'vitest'
import { createOpenFlow, isPictureNotPdf } from '../src/flows/openFlow.js'

const PDF = new TextEncoder().encode('%PDF-1.7 plain')
const DECRYPTED = new TextEncoder().encode('%PDF-1.7 decrypted')

// A back end answering from a table; a function answer is called with the
// arguments, an Error is thrown.
function setup(answers = {}, { skip = false, repairOk = true, beginPreview = undefined, alreadyOpen = null } = {}) {
  const calls = []
  const invoke = vi.fn(async (name, args) => {
    calls.push(name)
    const a = answers[name]
    if (a instanceof Error) throw a
    if (typeof a === 'function') return a(args)
    if (a === undefined) throw new Error(`unexpected ${name}`)
    return a
  })
  const opened = []
  const store = {
    skipSecurityWarnings: skip,
    defaultZoom: 1.25,
    openDocument: vi.fn((record, zoom) => {
      if (alreadyOpen) return alreadyOpen
      opened.push({ record, zoom })
      return record
    }),
    addToRecentFiles: vi.fn(),
  }
  // The dialogs asked, with their props; each answers from `replies` (a value,
  // or a function of the props), else it is closed.
  const asked = { password: [], securityWarning: [], xfaForm: [] }
  const replies = {}
  const dialogs = {
    open: vi.fn(async (name, props) => {
      asked[name].push(props)
      const answer = replies[name]
      return typeof answer === 'function' ? answer(props) : answer
    }),
  }
  const loads = []
  const load = vi.fn(async (bytes, name, path) => {
    const text = new TextDecoder().decode(bytes)
    loads.push(text)
    if (text.includes('damaged') && !text.includes('repaired')) throw new Error('Invalid PDF structure')
    if (text.includes('locked')) throw new Error('No password given: encrypted')
    return { id: `doc-${loads.length}`, name, path, pageCount: 3, isXfa: text.includes('purexfa'), isModified: false, text }
  })
  const discarded = []
  const ask = vi.fn(async () => repairOk)
  const flow = createOpenFlow({
    invoke,
    load,
    ask,
    showInfo: vi.fn(),
    t: (k, p) => (p ? `${k} ${JSON.stringify(p)}` : k),
    store,
    dialogs,
    warn: () => {},
    beginPreview,
    discard: (record) => discarded.push(record.id),
  })
  return { flow, calls, store, asked, replies, opened, loads, ask, invoke, discarded }
}

const safe = { is_safe: true, risk_level: 'none', threats: [], summary: '' }
const script = { is_safe: false, risk_level: 'high', threats: [{ code: 'document_script', threat_type: 'JavaScript', severity: 'high', count: 1 }] }
const xfaOnly = { is_safe: false, risk_level: 'medium', threats: [{ code: 'xfa', threat_type: 'XFA Form', severity: 'medium', count: 1 }] }
const hybrid = { has_xfa: true, is_dynamic: false, acroform_field_count: 4, computes_values: false }

describe('open flow', () => {
  test('a plain document opens at the default zoom and joins the recent files', async () => {
    const s = setup({ is_pdf_encrypted: { encrypted: false, needs_password: false }, scan_pdf_security: safe })
    expect(await s.flow.openFlow(PDF, 'a.pdf', '/d/a.pdf')).toBe(true)
    expect(s.opened).toHaveLength(1)
    expect(s.opened[0].zoom).toBe(1.25)
    expect(s.store.addToRecentFiles).toHaveBeenCalledWith('/d/a.pdf', 'a.pdf')
  })

  test('a file already open under another spelling or link shows its tab and is not read again', async () => {
    const ids = { '/d/a.pdf': '8:1', '/d/./a.pdf': '8:1', '/e/link.pdf': '8:1', '/d/b.pdf': '8:2' }
    const s = setup({
      is_pdf_encrypted: { encrypted: false, needs_password: false },
      scan_pdf_security: safe,
      file_status: ({ path }) => ({ id: ids[path], size: 1, mtime: '1.0', sha256: 'x' }),
    })
    s.store.documents = []
    s.store.setActiveDocument = vi.fn()
    s.store.openDocument.mockImplementation((record) => (s.store.documents.push(record), record))
    for (const path of ['/d/a.pdf', '/d/./a.pdf', '/e/link.pdf', '/d/b.pdf']) expect(await s.flow.openFlow(PDF, 'a.pdf', path)).toBe(true)
    expect(s.store.documents.map((d) => [d.path, d.file.id])).toEqual([
      ['/d/a.pdf', '8:1'],
      ['/d/b.pdf', '8:2'],
    ])
    expect(s.loads).toHaveLength(2)
    expect(s.store.setActiveDocument.mock.calls).toEqual([['doc-1'], ['doc-1']])
  })

  test('with no document open the checks start while the file is identified; the record shown takes its stamp', async () => {
    let identify = null
    const identified = new Promise((resolve) => (identify = resolve))
    const s = setup({
      is_pdf_encrypted: { encrypted: false, needs_password: false },
      scan_pdf_security: safe,
      file_status: () => identified,
    })
    s.store.documents = []
    const done = s.flow.openFlow(PDF, 'a.pdf', '/d/a.pdf')
    await vi.waitFor(() => expect(s.calls).toContain('is_pdf_encrypted'))
    expect(s.loads).toHaveLength(1)
    expect(s.opened).toHaveLength(0)
    identify({ id: '8:1', size: 1, mtime: '1.0', sha256: 'x' })
    await done
    expect(s.opened.map((o) => o.record.file?.id)).toEqual(['8:1'])
  })

  test('an encrypted document without a user password is decrypted with the empty one first', async () => {
    const decrypt = vi.fn(() => Array.from(DECRYPTED))
    const s = setup({ is_pdf_encrypted: { encrypted: true, needs_password: false }, decrypt_pdf: decrypt, scan_pdf_security: safe })
    await s.flow.openFlow(PDF, 'a.pdf', null)
    expect(decrypt).toHaveBeenCalledWith({ data: PDF, password: '' })
    // The load started beside the check is let go; the decrypted bytes are the ones shown.
    expect(s.loads).toEqual(['%PDF-1.7 plain', '%PDF-1.7 decrypted'])
    expect(s.discarded).toEqual(['doc-1'])
    expect(s.opened.map((o) => o.record.text)).toEqual(['%PDF-1.7 decrypted'])
    expect(s.asked.password).toHaveLength(0)
  })

  test('documents that need a password wait in turn; a second does not replace the first', async () => {
    const s = setup({ is_pdf_encrypted: { encrypted: true, needs_password: true } })
    await s.flow.openFlow(PDF, 'one.pdf', '/d/one.pdf')
    await s.flow.openFlow(PDF, 'two.pdf', null)
    expect(s.asked.password.map((p) => p.fileName)).toEqual(['one.pdf', 'two.pdf'])
    expect(s.opened).toHaveLength(0)
    // Answered, each opens under its own path.
    const right = setup({ is_pdf_encrypted: { encrypted: true, needs_password: true }, decrypt_pdf: () => Array.from(DECRYPTED), scan_pdf_security: safe })
    right.replies.password = async ({ verify }) => ((await verify('pw')) === null ? 'submit' : 'close')
    await right.flow.openFlow(PDF, 'one.pdf', '/d/one.pdf')
    await right.flow.openFlow(PDF, 'two.pdf', null)
    expect(right.opened.map((o) => [o.record.name, o.record.path])).toEqual([
      ['one.pdf', '/d/one.pdf'],
      ['two.pdf', null],
    ])
  })

  test('password answers: wrong, failing and right', async () => {
    const decrypt = vi.fn(({ password }) => {
      if (password === ' right ') return Array.from(DECRYPTED)
      if (password === 'odd') throw new Error('qpdf exploded')
      throw new Error('Incorrect password')
    })
    const s = setup({ decrypt_pdf: decrypt, scan_pdf_security: safe })
    const request = { bytes: PDF, name: 'x.pdf', path: '' }
    expect(await s.flow.submitPassword(request, 'wrong')).toEqual({ error: 'app.password.incorrect' })
    expect((await s.flow.submitPassword(request, 'odd')).error).toBe('app.password.decryptFailed {"error":"qpdf exploded"}')
    const ok = await s.flow.submitPassword(request, ' right ')
    await ok.done
    expect(s.opened[0].record.path).toBeNull()
  })

  test('a failing encryption check falls back to a direct load, and asks for a password when the load says so', async () => {
    const s = setup({ is_pdf_encrypted: new Error('no such command'), scan_pdf_security: new Error('missing') })
    await s.flow.openFlow(new TextEncoder().encode('%PDF locked'), 'l.pdf', null)
    expect(s.asked.password).toHaveLength(1)
    // The scan failed too: the warning says the document could not be checked.
    s.replies.securityWarning = () => (expect(s.opened).toHaveLength(0), { kind: 'proceed', remember: false })
    await s.flow.openFlow(PDF, 'p.pdf', null)
    expect(s.asked.securityWarning).toHaveLength(1)
    expect(s.opened).toHaveLength(1)
  })

  test('a scan that cannot finish warns that the document could not be checked, without a cleaned copy', async () => {
    const s = setup({
      is_pdf_encrypted: { encrypted: false },
      scan_pdf_security: new Error('Failed to scan PDF: the document is damaged: page 2 cannot be read'),
    })
    s.replies.securityWarning = () => (expect(s.opened).toHaveLength(0), { kind: 'proceed', remember: false })
    await s.flow.openFlow(PDF, 'u.pdf', '/tmp/u.pdf')
    const [{ scanResult }] = s.asked.securityWarning
    expect(scanResult).toMatchObject({ is_safe: false, sanitizable: false })
    expect(scanResult.threats).toEqual([
      expect.objectContaining({ code: 'unchecked', severity: 'medium', description: expect.stringContaining('page 2 cannot be read') }),
    ])
    expect(s.opened.map((o) => o.record.path)).toEqual(['/tmp/u.pdf'])
    expect(s.loads).toHaveLength(1)
    // A document that does not load either is offered the repair when opened as it is.
    const damaged = setup({
      is_pdf_encrypted: { encrypted: false },
      scan_pdf_security: new Error('Failed to load PDF: xref not found'),
      is_qpdf_available: true,
      repair_pdf: () => Array.from(new TextEncoder().encode('%PDF damaged repaired')),
    })
    damaged.replies.securityWarning = () => (expect(damaged.opened).toHaveLength(0), { kind: 'proceed', remember: false })
    await damaged.flow.openFlow(new TextEncoder().encode('%PDF damaged'), 'd.pdf', null)
    expect(damaged.asked.securityWarning).toHaveLength(1)
    expect(damaged.ask).toHaveBeenCalledTimes(1)
    expect(damaged.loads.at(-1)).toBe('%PDF damaged repaired')
    expect(damaged.opened).toHaveLength(1)
    // With warnings switched off it opens directly.
    const quiet = setup({ is_pdf_encrypted: { encrypted: false }, scan_pdf_security: new Error('x') }, { skip: true })
    await quiet.flow.openFlow(PDF, 'q.pdf', null)
    expect(quiet.opened).toHaveLength(1)
  })

  test('a script shows the warning unless warnings are switched off', async () => {
    const s = setup({ is_pdf_encrypted: { encrypted: false }, scan_pdf_security: script })
    await s.flow.openFlow(PDF, 's.pdf', null)
    expect(s.asked.securityWarning).toHaveLength(1)
    expect(s.opened).toHaveLength(0)
    const quiet = setup({ is_pdf_encrypted: { encrypted: false }, scan_pdf_security: script }, { skip: true })
    await quiet.flow.openFlow(PDF, 's.pdf', null)
    expect(quiet.opened).toHaveLength(1)
  })

  test('a hybrid form asks first; opened as it is, an XFA-only threat no longer warns', async () => {
    const s = setup({ is_pdf_encrypted: { encrypted: false }, scan_pdf_security: xfaOnly, inspect_pdf_forms: hybrid }, { skip: false })
    s.replies.xfaForm = () => (expect(s.opened).toHaveLength(0), 'openAsIs')
    await s.flow.openFlow(PDF, 'f.pdf', null)
    expect(s.asked.xfaForm).toHaveLength(1)
    expect(s.asked.securityWarning).toHaveLength(0)
    expect(s.opened).toHaveLength(1)
  })

  test('with warnings off the hybrid form notice still shows', async () => {
    const s = setup(
      {
        is_pdf_encrypted: { encrypted: false },
        scan_pdf_security: { ...xfaOnly, threats: [...xfaOnly.threats, ...script.threats] },
        inspect_pdf_forms: hybrid,
      },
      { skip: true },
    )
    await s.flow.openFlow(PDF, 'f.pdf', null)
    expect(s.asked.xfaForm).toHaveLength(1)
  })

  test('a failing form inspection takes the default layout', async () => {
    const s = setup({ is_pdf_encrypted: { encrypted: false }, scan_pdf_security: xfaOnly, inspect_pdf_forms: new Error('x') }, { skip: true })
    await s.flow.openFlow(PDF, 'f.pdf', null)
    expect(s.asked.xfaForm).toHaveLength(0)
    expect(s.opened).toHaveLength(1)
  })

  test('damaged documents: repaired when accepted, the load error without the tool or when declined', async () => {
    const damaged = new TextEncoder().encode('%PDF damaged')
    const answers = {
      is_pdf_encrypted: { encrypted: false },
      scan_pdf_security: safe,
      repair_pdf: () => Array.from(new TextEncoder().encode('%PDF damaged repaired')),
    }
    const ok = setup({ ...answers, is_qpdf_available: true })
    await ok.flow.openFlow(damaged, 'd.pdf', '/d.pdf')
    expect(ok.opened[0].record.isModified).toBe(false)
    expect(ok.loads).toEqual(['%PDF damaged', '%PDF damaged repaired'])

    const missing = setup({ ...answers, is_qpdf_available: new Error('gone') })
    await expect(missing.flow.openFlow(damaged, 'd.pdf', null)).rejects.toThrow('Invalid PDF structure')
    expect(missing.ask).not.toHaveBeenCalled()

    const declined = setup({ ...answers, is_qpdf_available: true }, { repairOk: false })
    await expect(declined.flow.openFlow(damaged, 'd.pdf', null)).rejects.toThrow('Invalid PDF structure')
  })

  test('sanitised documents open marked modified', async () => {
    const s = setup({ sanitize_pdf: () => Array.from(PDF) })
    await s.flow.sanitizeAndOpen({ bytes: PDF, name: 's.pdf', path: '/s.pdf' })
    expect(s.opened[0].record.isModified).toBe(true)
  })

  // The read-only picture of page 1 is handed only to the view of the
  // document this open added; every open ends it, however it ends.
  test.each([
    ['a plain document', { is_pdf_encrypted: { encrypted: false }, scan_pdf_security: safe }, PDF, {}, ['doc-1']],
    ['a document already open in a tab', { is_pdf_encrypted: { encrypted: false }, scan_pdf_security: safe }, PDF, { alreadyOpen: { id: 'old' } }, []],
    [
      'a damaged document not repaired',
      { is_pdf_encrypted: { encrypted: false }, scan_pdf_security: safe, is_qpdf_available: false },
      new TextEncoder().encode('%PDF damaged'),
      {},
      [],
    ],
    ['a document that needs a password', { is_pdf_encrypted: { encrypted: true, needs_password: true }, scan_pdf_security: safe }, PDF, {}, []],
    ['a document with a script whose warning is closed', { is_pdf_encrypted: { encrypted: false }, scan_pdf_security: script }, PDF, {}, []],
  ])('opening picture: %s', async (_, answers, bytes, options, handedTo) => {
    const handed = []
    const ends = []
    const beginPreview = vi.fn((b) => ({ handTo: (id) => handed.push(id), end: () => ends.push(b) }))
    const s = setup(answers, { ...options, beginPreview })
    await s.flow.openFlow(bytes, 'a.pdf', '/a.pdf').catch(() => {})
    expect(beginPreview).toHaveBeenCalledTimes(1)
    expect(beginPreview.mock.calls[0][0]).toBe(bytes)
    expect(handed).toEqual(handedTo)
    expect(ends).toEqual([bytes])
  })

  // The load starts beside the encryption check; its record is shown only
  // when the check lets these bytes open as they are, and let go otherwise.
  const dynamicForm = { has_xfa: true, is_dynamic: true, acroform_field_count: 0, computes_values: false }
  test.each([
    ['a plain document', { scan_pdf_security: safe }, {}, PDF, { loads: 1, shown: ['doc-1'], discarded: [] }],
    ['a check that fails', { is_pdf_encrypted: new Error('no such command'), scan_pdf_security: safe }, {}, PDF, { loads: 1, shown: ['doc-1'], discarded: [] }],
    [
      'a damaged document, repaired',
      { scan_pdf_security: safe, is_qpdf_available: true, repair_pdf: () => Array.from(new TextEncoder().encode('%PDF damaged repaired')) },
      {},
      new TextEncoder().encode('%PDF damaged'),
      { loads: 2, shown: ['doc-2'], discarded: [], repairAsked: 1 },
    ],
    [
      'a document that needs a password, answered',
      { is_pdf_encrypted: { encrypted: true, needs_password: true }, decrypt_pdf: () => Array.from(DECRYPTED), scan_pdf_security: safe },
      { password: async ({ verify }) => ((await verify('pw')) === null ? 'submit' : 'close') },
      new TextEncoder().encode('%PDF locked'),
      { loads: 2, shown: ['doc-2'], discarded: [], passwordAsked: 1 },
    ],
    [
      'a document that pdf.js could open but that needs a password',
      { is_pdf_encrypted: { encrypted: true, needs_password: true }, decrypt_pdf: () => Array.from(DECRYPTED), scan_pdf_security: safe },
      { password: async ({ verify }) => ((await verify('pw')) === null ? 'submit' : 'close') },
      PDF,
      { loads: 2, shown: ['doc-2'], discarded: ['doc-1'], passwordAsked: 1 },
    ],
    ['a script warning closed', { scan_pdf_security: script }, {}, PDF, { loads: 1, shown: [], discarded: ['doc-1'] }],
    [
      'a script warning answered with open',
      { scan_pdf_security: script },
      { securityWarning: { kind: 'proceed', remember: false } },
      PDF,
      { loads: 2, shown: ['doc-2'], discarded: ['doc-1'] },
    ],
    ['a hybrid form question', { scan_pdf_security: xfaOnly, inspect_pdf_forms: hybrid }, {}, PDF, { loads: 1, shown: [], discarded: ['doc-1'] }],
    ['a dynamic form question', { scan_pdf_security: xfaOnly, inspect_pdf_forms: dynamicForm }, {}, PDF, { loads: 1, shown: [], discarded: ['doc-1'] }],
  ])('load beside the check: %s', async (_, answers, replies, bytes, want) => {
    let checked = null
    const answered = new Promise((resolve) => (checked = resolve))
    const status = answers.is_pdf_encrypted ?? { encrypted: false, needs_password: false }
    const s = setup(
      {
        ...answers,
        // The check answers only once the load has started.
        is_pdf_encrypted: () => answered.then(() => (status instanceof Error ? Promise.reject(status) : status)),
      },
      { skip: false },
    )
    Object.assign(s.replies, replies)
    const done = s.flow.openFlow(bytes, 'a.pdf', '/a.pdf').catch(() => {})
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(s.loads).toEqual([new TextDecoder().decode(bytes)])
    checked()
    await done
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(s.loads).toHaveLength(want.loads)
    expect(s.opened.map((o) => o.record.id)).toEqual(want.shown)
    expect(s.discarded).toEqual(want.discarded)
    expect(s.asked.password).toHaveLength(want.passwordAsked ?? 0)
    expect(s.ask).toHaveBeenCalledTimes(want.repairAsked ?? 0)
  })

  test('pictures are told apart from PDFs by their bytes', () => {
    expect(isPictureNotPdf(new Uint8Array([255, 216, 255]), 'scan.JPG')).toBe(true)
    expect(isPictureNotPdf(PDF, 'scan.jpg')).toBe(false)
    expect(isPictureNotPdf(new Uint8Array([1, 2]), 'notes.txt')).toBe(false)
  })
})
