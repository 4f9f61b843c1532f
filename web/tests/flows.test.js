import { beforeEach, describe, expect, test, vi } from 'vitest'
import { PDFDocument } from 'pdf-lib'
import { createAppI18n, t } from '../src/i18n/index.js'
import { savePDFReport } from '../src/services/pdf/savePdf.js'
import { bindDocument, rememberPassword, rememberRestrictions } from '../src/services/pdf/protection.js'
import { CannotAppend } from '../src/services/pdf/incrementalUpdate.js'
import { countRevisions } from '../src/services/revisions.js'
import { PagesUnread } from '../src/services/pdf/pagesUnread.js'
import { createSaveFlow } from '../src/flows/save.js'
import { createClosing } from '../src/flows/closing.js'
import { createCropFlow } from '../src/flows/crop.js'
import { createRecoveryFlow } from '../src/flows/recovery.js'
import { createDefaultAppFlow } from '../src/flows/defaultApp.js'
import { createUpdateFlow } from '../src/flows/updates.js'

createAppI18n({ locale: 'en' })

async function onePage() {
  const d = await PDFDocument.create()
  d.addPage([200, 200])
  return d.save()
}
const page = () => ({ pageNumber: 1, originalPageIndex: 0, rotation: 0, annotations: [] })
const rect = (id) => ({ id, type: 'rectangle', pageNumber: 1, x: 10, y: 10, width: 50, height: 20, color: '#ff0000', opacity: 1, strokeWidth: 1 })

// A mark the editor's own model can store but the annotation writer cannot read.
function unreadableMark(id) {
  const plain = rect(id)
  const mark = { ...plain, toJSON: () => plain }
  Object.defineProperty(mark, 'fillStyle', {
    get: () => {
      throw new Error('unreadable')
    },
  })
  return mark
}

// Dialogs answered from a script: name -> list of answers, taken in turn.
function scriptedDialogs(script = {}) {
  const asked = []
  return {
    asked,
    open: vi.fn(async (name, props, onAnswer) => {
      asked.push([name, props])
      const answer = (script[name] ?? []).shift()
      onAnswer?.(answer)
      return answer
    }),
    showing: vi.fn(() => false),
  }
}

function fakeStore(docs = []) {
  const store = {
    documents: docs,
    activeDocument: docs[docs.length - 1] ?? null,
    markupNotInFile: {},
    clipboardItems: [{}],
    documentById: (id) => store.documents.find((d) => d.id === id),
    updateDocument: vi.fn((id, changes) => Object.assign(store.documentById(id), changes)),
    documentSaved: vi.fn((id, revision, changes) => {
      const d = Object.assign(store.documentById(id), changes)
      if ((d.revision ?? 0) === revision) d.isModified = false
    }),
    addToRecentFiles: vi.fn(),
    markupInFile: vi.fn(),
    clearClipboard: vi.fn(() => (store.clipboardItems = [])),
    closeDocument: vi.fn((id) => (store.documents = store.documents.filter((d) => d.id !== id))),
    snapshotDocument: vi.fn(() => 'snapshot'),
    recordContentChange: vi.fn(),
  }
  return store
}

function messages() {
  return {
    showError: vi.fn(async (text) => messages.last.push(['error', text])),
    showInfo: vi.fn(async (text) => messages.last.push(['info', text])),
    message: vi.fn(async (text, o) => messages.last.push([o?.kind ?? 'info', text])),
    ask: vi.fn(async () => true),
  }
}
beforeEach(() => (messages.last = []))

describe('the save pipeline reports what it could not write', () => {
  beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}))
  test('outline, designer fields and standard annotations that fail are named; the rest is written', async () => {
    const marks = { 1: [rect('good'), unreadableMark('bad'), { ...rect('f'), type: 'formfield', fieldType: 'dropdown', fieldName: 'pick', fieldOptions: 7 }] }
    const outline = [{ id: 'o', title: 'Broken', pageNumber: 1, children: 5 }]
    const { bytes, unwritten } = await savePDFReport(await onePage(), [page()], marks, outline)
    expect(unwritten).toEqual({ outline: true, fields: ['pick'], annotations: [{ id: 'bad', type: 'rectangle' }] })
    const saved = await PDFDocument.load(bytes)
    const names = saved
      .getPage(0)
      .node.Annots()
      .asArray()
      .map((r) => saved.context.lookup(r).get(saved.context.obj('NM')))
    expect(names.map((n) => n?.decodeText())).toEqual(['brevane-good'])
  })

  test('a clean save reports nothing', async () => {
    const { unwritten } = await savePDFReport(await onePage(), [page()], { 1: [rect('a')] }, [])
    expect(unwritten).toEqual({ outline: false, fields: [], annotations: [] })
  })
})

const STAMP = { id: '1:2', size: 10, mtime: '5.0', sha256: 'aa' }
const NEW_STAMP = { id: '1:3', size: 11, mtime: '6.0', sha256: 'bb' }
const COPY_STAMP = { id: '1:4', size: 11, mtime: '6.0', sha256: 'bb' }

describe('save flow', () => {
  function setup(doc, { unwritten = { outline: false, fields: [], annotations: [] }, chosen = '/home/u/out.pdf', dialogs = scriptedDialogs() } = {}) {
    const store = fakeStore([doc])
    const files = { saveToPath: vi.fn(async () => {}), savePDFFile: vi.fn(async () => chosen), getFileName: (p) => p.split('/').pop() }
    const pdf = { write: vi.fn(async () => ({ bytes: new Uint8Array([1]), unwritten })), load: vi.fn() }
    const invoke = vi.fn(async (name) => (name === 'encrypt_pdf' ? [9, 9] : null))
    const m = messages()
    const flow = createSaveFlow({ store, invoke, dialogs, files, pdf, messages: m, t })
    return { flow, store, files, invoke, dialogs, m, pdf }
  }
  const doc = (extra = {}) => ({ id: 'd', name: 'd.pdf', path: '/tmp/d.pdf', data: new Uint8Array([0]), pages: [page()], isModified: true, ...extra })

  test('what the file could not take is told after the save, in the catalogue words', async () => {
    const s = setup(doc(), { unwritten: { outline: true, fields: ['email', 'phone'], annotations: [{ id: 'x', type: 'circle' }] } })
    await s.flow.save()
    expect(s.files.saveToPath).toHaveBeenCalledOnce()
    expect(s.store.documents[0].isModified).toBe(false)
    expect(messages.last).toEqual([
      [
        'warning',
        '"d.pdf" was saved, but not all of it could be written into the file: the outline; the form fields email, phone; 1 mark as an annotation that other PDF readers show.',
      ],
    ])
  })

  test('a change made while the file is written keeps the document modified; the next save writes it', async () => {
    const d = countRevisions(doc())
    const s = setup(d)
    let finish
    s.files.saveToPath.mockImplementationOnce(() => new Promise((resolve) => (finish = resolve)))
    const first = s.flow.save()
    await vi.waitFor(() => expect(finish).toBeTypeOf('function'))
    d.pages[0].annotations = [rect('late')]
    d.isModified = true
    finish()
    await first
    expect(d.isModified).toBe(true)
    await s.flow.save()
    expect(s.files.saveToPath).toHaveBeenCalledTimes(2)
    expect(d.isModified).toBe(false)
  })

  test.each([
    ['cancel', 'cancelled', [STAMP], '/tmp/d.pdf', true],
    ['overwrite', 'saved', [STAMP, null], '/tmp/d.pdf', false],
    ['copy', 'saved', [STAMP], '/home/u/out.pdf', false],
  ])('a file another program changed is asked about: %s', async (answer, result, expected, path, modified) => {
    const s = setup(doc({ file: STAMP }), { dialogs: scriptedDialogs({ fileChanged: [answer] }) })
    s.files.saveToPath.mockImplementation(async (bytes, p, seen) => {
      if (seen) throw new Error('Failed to save file: The file was changed on disk by another program')
      return NEW_STAMP
    })
    s.invoke.mockImplementation(async (name) => (name === 'file_status' ? COPY_STAMP : null))
    expect(await s.flow.saveDocument(s.store.documents[0])).toBe(result)
    expect(s.dialogs.asked).toEqual([['fileChanged', { documentName: 'd.pdf' }]])
    expect(s.files.saveToPath.mock.calls.map((c) => c[2])).toEqual(expected)
    const d = s.store.documents[0]
    expect(d).toMatchObject({ path, isModified: modified })
    expect(d.file).toEqual({ cancel: STAMP, overwrite: NEW_STAMP, copy: COPY_STAMP }[answer])
  })

  // A long document's pages read behind its view: the save goes at once when the
  // writer can do without them, and otherwise waits for them and writes again.
  test.each([
    ['nothing more than page 1 needed', {}, false, [true]],
    ['the writer asks for the pages', { refuse: true }, true, [true, false]],
    ['a redaction mark not applied', { marks: [{ ...rect('x'), type: 'redaction' }] }, true, [false]],
  ])('Ctrl+S while the pages are read: %s', async (_, { refuse = false, marks = [] }, waits, writes) => {
    const d = doc({ pagesPending: true, pages: [{ ...page(), annotations: marks }] })
    const s = setup(d, { dialogs: scriptedDialogs({ unappliedRedactions: ['saveWithout'] }) })
    const rest = { shapes: [{ width: 1, height: 1, rotation: 0 }], found: {} }
    s.pdf.pagesRead = vi.fn(async () => ({ bytes: d.data, rest }))
    s.store.completePages = vi.fn(() => (d.pagesPending = false))
    const written = s.pdf.write.getMockImplementation()
    if (refuse) s.pdf.write.mockImplementationOnce(async () => Promise.reject(new PagesUnread('marks of earlier saves')))
    else s.pdf.write.mockImplementation(written)
    expect(await s.flow.saveDocument(d)).toBe('saved')
    expect(s.pdf.write.mock.calls.map((c) => !!c[1]?.pagesUnread)).toEqual(writes)
    expect(s.store.completePages).toHaveBeenCalledTimes(waits ? 1 : 0)
    expect(s.files.saveToPath).toHaveBeenCalledOnce()
    expect(d.isModified).toBe(false)
  })

  // The native writer may write the document over its own file: the bytes then
  // never come back to the page, and the file's new stamp is kept.
  test.each([
    ['written over its file by the writer', {}, { file: { path: '/tmp/d.pdf', expected: STAMP } }, false],
    ['the writer could not write the file: written here', { bytesBack: true }, { file: { path: '/tmp/d.pdf', expected: STAMP } }, true],
    ['a protected document', { protectedDoc: true }, undefined, true],
    ['Save As', { saveAs: true }, undefined, false],
  ])('%s', async (_, { bytesBack = false, protectedDoc = false, saveAs = false }, options, here) => {
    const data = new Uint8Array([5])
    const d = doc({ id: 'direct-' + _, file: STAMP, data })
    if (protectedDoc) {
      rememberPassword(data, 'secret')
      bindDocument(d, data)
    }
    const s = setup(d, { dialogs: scriptedDialogs({ saveProtection: ['keep'] }) })
    s.pdf.write.mockImplementation(async (_doc, o) =>
      o?.file && !bytesBack
        ? { bytes: null, written: NEW_STAMP, unwritten: { outline: false, fields: [], annotations: [] } }
        : { bytes: new Uint8Array([1]), unwritten: { outline: false, fields: [], annotations: [] } },
    )
    s.files.saveToPath.mockResolvedValue(COPY_STAMP)
    await (saveAs ? s.flow.saveAs() : s.flow.save())
    expect(s.pdf.write.mock.calls[0][1]).toEqual(options)
    expect(s.files.saveToPath).toHaveBeenCalledTimes(here ? 1 : 0)
    if (!saveAs) expect(d.file).toEqual(here ? COPY_STAMP : NEW_STAMP)
    expect(d.isModified).toBe(false)
  })

  test('a save hands back the stamp it has and keeps the one it gets', async () => {
    const s = setup(doc({ file: STAMP }))
    s.files.saveToPath.mockResolvedValue(NEW_STAMP)
    await s.flow.save()
    expect(s.files.saveToPath).toHaveBeenCalledWith(expect.any(Uint8Array), '/tmp/d.pdf', STAMP)
    expect(s.store.documents[0].file).toEqual(NEW_STAMP)
    expect(s.dialogs.asked).toEqual([])
  })

  test('a clean save says nothing; Save As takes the chosen path and ends the office link', async () => {
    const s = setup(doc({ shared: { office: 'x' } }))
    await s.flow.saveAs()
    expect(messages.last).toEqual([])
    expect(s.files.saveToPath).not.toHaveBeenCalled()
    expect(s.store.documents[0]).toMatchObject({ path: '/home/u/out.pdf', name: 'out.pdf', shared: undefined, isModified: false })
  })

  test.each([
    ['keep', ['encrypt_pdf'], false],
    ['unprotected', [], false],
    ['cancel', [], true],
  ])('a document opened with a password asks through the dialog service: %s', async (answer, commands, stillModified) => {
    const data = new Uint8Array([7])
    rememberPassword(data, 'secret')
    const d = doc({ id: 'p-' + answer, data })
    bindDocument(d, data)
    const dialogs = scriptedDialogs({ saveProtection: [answer] })
    const s = setup(d, { dialogs })
    await s.flow.save()
    expect(dialogs.asked).toEqual([['saveProtection', { documentName: 'd.pdf' }]])
    expect(s.invoke.mock.calls.map((c) => c[0])).toEqual(commands)
    expect(s.store.documents[0].isModified).toBe(stillModified)
  })

  // A file with one signature whose range still fits it, and the same bytes rewritten.
  const signedBytes = new TextEncoder().encode('%PDF-1.7\n <00000000>\n/ByteRange [0 10 20 13]\n%%EOF\n')
  const rewrittenBytes = new TextEncoder().encode('%PDF-1.7\n/ByteRange [0 10 20 13]\n%%EOF\n')

  test('a signed document is appended to, without a question', async () => {
    const s = setup(doc({ data: signedBytes }))
    await s.flow.save()
    expect(s.pdf.write).toHaveBeenCalledOnce()
    expect(s.pdf.write.mock.calls[0][1]).toEqual({ append: true })
    expect(s.dialogs.asked).toEqual([])
    expect(s.files.saveToPath).toHaveBeenCalledOnce()
  })

  const movedPages = () => new CannotAppend('its pages were removed, added or moved')
  test.each([
    { why: 'rewritten bytes', data: rewrittenBytes, refusal: null, answer: 'cancel', want: { written: false, saveAs: false } },
    { why: 'pages moved', data: signedBytes, refusal: movedPages, answer: 'cancel', want: { written: false, saveAs: false } },
    { why: 'pages moved', data: signedBytes, refusal: movedPages, answer: 'anyway', want: { written: true, saveAs: false } },
    { why: 'rewritten bytes', data: rewrittenBytes, refusal: null, answer: 'copy', want: { written: true, saveAs: true } },
  ])('a signed document whose change cannot be appended ($why) asks first: $answer', async ({ data, refusal, answer, want }) => {
    const dialogs = scriptedDialogs({ signedSave: [answer] })
    const s = setup(doc({ id: 'signed-' + answer, data }), { dialogs })
    if (refusal) s.pdf.write.mockRejectedValueOnce(refusal())
    await s.flow.save()
    expect(dialogs.asked).toEqual([['signedSave', { documentName: 'd.pdf' }]])
    expect(s.files.saveToPath.mock.calls.length + s.files.savePDFFile.mock.calls.length > 0).toBe(want.written)
    expect(s.files.savePDFFile.mock.calls.length > 0).toBe(want.saveAs)
    // What is written is the rewritten document, never an append.
    if (want.written) expect(s.pdf.write.mock.calls.at(-1)[1]?.append).toBeUndefined()
    expect(s.store.documents[0].isModified).toBe(!want.written)
  })

  test('restrictions a document opened with stay, under a new owner password, and the person is told once', async () => {
    const data = new Uint8Array([3])
    rememberRestrictions(data, {
      encrypted: true,
      needs_password: false,
      owner_access: false,
      permissions: { print_high: false, print_low: false, extract: true, modify_other: true },
    })
    const d = doc({ id: 'restricted', data })
    bindDocument(d, data)
    const s = setup(d)
    await s.flow.save()
    await s.flow.save()
    expect(s.dialogs.asked).toEqual([])
    const encrypts = s.invoke.mock.calls.filter((c) => c[0] === 'encrypt_pdf')
    expect(encrypts).toHaveLength(2)
    expect(encrypts[0][1]).toMatchObject({ userPassword: '', ownerPassword: '', allowPrinting: false, permissions: { print_high: false, print_low: false } })
    expect([...s.files.saveToPath.mock.calls[0][0]]).toEqual([9, 9])
    expect(messages.last).toEqual([
      [
        'info',
        '"d.pdf" was saved with the restrictions it had. Its owner password was replaced by a new random one, so the old owner password no longer lifts them.',
      ],
    ])
  })

  test('a document that grants everything, or whose owner password is empty, has nothing to keep', async () => {
    for (const status of [
      { encrypted: true, needs_password: false, owner_access: true, permissions: { print_high: false } },
      { encrypted: true, needs_password: false, owner_access: false, permissions: { print_high: true, extract: true } },
    ]) {
      const data = new Uint8Array([4])
      rememberRestrictions(data, status)
      const s = setup(bindDocument(doc({ id: 'open-' + status.owner_access, data }), data))
      await s.flow.save()
      expect(s.invoke).not.toHaveBeenCalled()
    }
  })

  test('a failed write is the save error', async () => {
    const s = setup(doc())
    s.files.saveToPath.mockRejectedValue(new Error('Failed to write file: Permission denied'))
    await s.flow.save()
    expect(messages.last).toEqual([['error', 'Error saving file: Failed to write file: Permission denied']])
  })
})

describe('closing', () => {
  const docs = () => ['a', 'b'].map((id) => ({ id, name: id + '.pdf', path: '/tmp/' + id, data: new Uint8Array([1]), pages: [page()], isModified: true }))
  function setup(script, saveDocument = vi.fn(async () => 'saved')) {
    const store = fakeStore(docs())
    const win = { close: vi.fn() }
    const dialogs = scriptedDialogs(script)
    const m = messages()
    const closing = createClosing({ store, win, dialogs, messages: m, t, save: { saveDocument } })
    return { closing, store, win, dialogs, m, saveDocument }
  }

  test("don't save for both closes the window; the question names each document in turn", async () => {
    const s = setup({ saveQuestion: ['dontSave', 'dontSave'] })
    const event = { preventDefault: vi.fn() }
    await s.closing.closeGuard(event)
    expect(s.dialogs.asked.map(([, p]) => p.documentName)).toEqual(['a.pdf', 'b.pdf'])
    expect(s.win.close).toHaveBeenCalledOnce()
    expect(s.store.clearClipboard).toHaveBeenCalled()
    // The window's second close request goes through at once.
    const again = { preventDefault: vi.fn() }
    await s.closing.closeGuard(again)
    expect(again.preventDefault).not.toHaveBeenCalled()
  })

  test('closing one document: a failed save asks, and OK closes it without saving', async () => {
    const s = setup(
      { saveQuestion: ['save'] },
      vi.fn(async () => {
        throw new Error('disk full')
      }),
    )
    await s.closing.closeDocument('a')
    expect(s.m.ask).toHaveBeenCalledWith('"a.pdf" could not be saved. Close anyway and lose its changes?', expect.objectContaining({ kind: 'error' }))
    expect(s.store.documents.map((d) => d.id)).toEqual(['b'])
  })

  test('closing one document: cancel keeps it, an unmodified one closes without a question', async () => {
    const s = setup({ saveQuestion: ['cancel'] })
    await s.closing.closeDocument('b')
    expect(s.store.documents.map((d) => d.id)).toEqual(['a', 'b'])
    s.store.documents[0].isModified = false
    await s.closing.closeDocument('a')
    expect(s.dialogs.asked).toHaveLength(1)
    expect(s.store.documents.map((d) => d.id)).toEqual(['b'])
  })
})

describe('crop', () => {
  test('one undo step labelled history.crop, and the old page images dropped; a failure is the crop error', async () => {
    const store = fakeStore([{ id: 'd', name: 'd.pdf', path: null, data: new Uint8Array([1]), pages: [page()] }])
    const dropped = []
    const pdf = {
      write: async () => ({ bytes: new Uint8Array([2]) }),
      crop: vi.fn(async () => new Uint8Array([3])),
      load: async () => ({ data: new Uint8Array([3]), pageCount: 1, pages: [page()], outline: [] }),
    }
    const m = messages()
    const flow = createCropFlow({ store, pdf, messages: m, t, dropRendered: (id) => dropped.push(id) })
    await flow.cropPages({ left: 1 }, [1])
    expect(pdf.crop).toHaveBeenCalledWith(new Uint8Array([2]), [1], { left: 1 })
    expect(store.recordContentChange).toHaveBeenCalledWith('d', 'snapshot', 'history.crop')
    expect(dropped).toEqual(['d'])
    pdf.crop.mockRejectedValue(new Error('bad box'))
    await flow.cropPages({}, [1])
    expect(messages.last).toEqual([['error', 'Error cropping pages: bad box']])
  })
})

describe('recovery', () => {
  const entries = [
    { session: 's', doc_id: 'a', name: 'a.pdf' },
    { session: 's', doc_id: 'b', name: 'b.pdf' },
  ]
  test.each([
    [{ kind: 'discard' }, ['recovery_discard a', 'recovery_discard b']],
    [{ kind: 'later' }, []],
    [{ kind: 'restore', chosen: [], others: [entries[1]] }, ['recovery_discard b']],
  ])('answer %j', async (answer, expected) => {
    const calls = []
    const invoke = vi.fn(async (name, args) => (calls.push(`${name} ${args.docId}`), null))
    const dialogs = scriptedDialogs({ recovery: [answer] })
    const flow = createRecoveryFlow({ store: fakeStore(), invoke, dialogs, messages: messages(), pdf: {}, t, now: () => 0, every: () => () => {} })
    await flow.ask(entries)
    expect(dialogs.asked).toEqual([['recovery', { entries }]])
    expect(calls).toEqual(expected)
  })
})

describe('default-application offer', () => {
  function setup({ stored = { launches: 2, neverAsk: false, notBefore: 0 }, recoveryShown = false, answer = 'notNow' } = {}) {
    let offer = { ...stored }
    const settings = { readDefaultAppOffer: () => ({ ...offer }), writeDefaultAppOffer: (o) => (offer = { ...o }) }
    const dialogs = scriptedDialogs({ defaultApp: [answer] })
    dialogs.showing.mockImplementation((name) => name === 'recovery' && recoveryShown)
    const invoke = vi.fn(async () => ({ kind: 'linux', isDefault: false, canSet: true }))
    const flow = createDefaultAppFlow({ invoke, dialogs, settings, now: () => 1000 })
    return { flow, dialogs, offer: () => offer }
  }

  test('not offered while the recovery dialog is up; the launch still counts', async () => {
    const s = setup({ recoveryShown: true })
    expect(await s.flow.consider()).toBeNull()
    expect(s.dialogs.asked).toEqual([])
    expect(s.offer().launches).toBe(3)
  })

  test.each([
    ['notNow', { launches: 3, neverAsk: false, notBefore: 1000 + 14 * 86400000 }],
    ['neverAsk', { launches: 3, neverAsk: true, notBefore: 0 }],
    ['close', { launches: 3, neverAsk: false, notBefore: 0 }],
  ])('%s is stored as the offer state', async (answer, state) => {
    const s = setup({ answer })
    await (
      await s.flow.consider()
    ).answered
    expect(s.dialogs.asked[0][1]).toEqual({ status: { kind: 'linux', isDefault: false, canSet: true }, offered: true })
    expect(s.offer()).toEqual(state)
  })
})

describe('update check', () => {
  function setup(answer, dismissed = null) {
    const invoke = vi.fn(async () => {
      if (answer instanceof Error) throw answer
      return answer
    })
    const m = messages()
    const settings = { KEYS: { updateDismissedVersion: 'k' }, readText: () => dismissed }
    vi.spyOn(console, 'error').mockImplementation(() => {})
    return { flow: createUpdateFlow({ invoke, messages: m, settings, t, version: () => '2.0.0' }), m }
  }
  test.each([
    ['a manual check, up to date', { update_available: false, current_version: '2.0.0' }, null, true, [['info', 'Brevane 2.0.0 is the latest version.']]],
    ['a silent check, up to date', { update_available: false, current_version: '2.0.0' }, null, false, []],
    ['a manual check that fails', new Error('offline'), null, true, [['error', t('app.updates.checkFailed')]]],
    ['managed by the system', { managed_externally: true }, null, true, [['info', t('app.updates.managedExternally')]]],
    ['a silent check of a dismissed version', { update_available: true, latest_version: '3.0.0', current_version: '2.0.0' }, '3.0.0', false, []],
  ])('%s', async (what, answer, dismissed, manual, expected) => {
    const s = setup(answer, dismissed)
    await s.flow.check(manual)
    expect(messages.last).toEqual(expected)
  })
})
