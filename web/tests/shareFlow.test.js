// The root's office duties over the real stores, with the back end and the
// dialogs scripted.
import { beforeEach, describe, expect, test, vi } from 'vitest'
import { nextTick } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { createAppI18n, t } from '../src/i18n/index.js'
import { shareIo, useShareStore } from '../src/stores/share.js'
import { useAppStore } from '../src/stores/app.js'
import { useAnnotationTools } from '../src/stores/annotationTools.js'
import { createShareFlow } from '../src/flows/share.js'
import { createClosing } from '../src/flows/closing.js'

createAppI18n({ locale: 'en' })

const session = { office: 'North', server: 'h', fingerprint: 'ff', signed_in_as: 'Ann', role: 'editor', address: null }
const status = { hosting: { on: false, connected: [] }, office: { name: '', server: 'me', library: null, people: [], devices: [] }, known_hosts: [], session }
const page = () => ({ pageNumber: 1, originalPageIndex: 0, rotation: 0, width: 200, height: 200, annotations: [], formFields: [] })
const docRecord = (id, extra = {}) => ({
  id,
  name: 'Lease.pdf',
  path: null,
  data: new Uint8Array([1]),
  pageCount: 1,
  currentPage: 1,
  zoom: 1,
  isModified: false,
  pages: [page()],
  outline: [],
  ...extra,
})

async function settle() {
  for (let i = 0; i < 6; i++) {
    await new Promise((resolve) => setTimeout(resolve, 0))
    await nextTick()
  }
}

function setUp(execute) {
  setActivePinia(createPinia())
  const calls = []
  shareIo.invoke = vi.fn(async (name, args) => {
    calls.push([name, args])
    if (name === 'share_status') return status
    const answer = execute(args.command)
    if (answer instanceof Error || answer?.key) throw answer
    return { response: 'x', args: answer }
  })
  shareIo.listen = vi.fn(async () => () => {})
  shareIo.note = vi.fn(async () => {})
  const store = useAppStore()
  const messages = { showInfo: vi.fn(async () => {}), showError: vi.fn(async () => {}), ask: vi.fn(async () => false), message: vi.fn() }
  const saveDocument = vi.fn(async () => 'saved')
  const share = useShareStore()
  const ctx = {
    store,
    share,
    tools: useAnnotationTools(),
    messages,
    t,
    dialogs: { open: vi.fn(async () => null) },
    pdf: {
      load: vi.fn(async (bytes, name) => docRecord('loaded-' + bytes[0], { name, data: bytes })),
      write: vi.fn(async () => ({ bytes: new Uint8Array([7]) })),
    },
    viewer: () => null,
    flows: { save: { saveDocument }, redaction: null },
  }
  const flow = createShareFlow(ctx)
  return { flow, store, share, messages, calls, ctx, saveDocument }
}

const markupState = { rev: 1, seeded: true, full: true, items: [], deleted: [], holds: [], checked_out_by: null }
const libraryExec =
  (rows, extra = {}) =>
  (command) => {
    if (command.command === 'catch_up') return { high: 0, start_over: false, notices: [] }
    if (command.command === 'markup') return markupState
    if (command.command === 'list_documents') return rows()
    if (command.command === 'open_document') return { document: { id: command.args.id, name: 'Lease.pdf', folder: '', version: 5 }, bytes: 'CQ==' }
    return extra[command.command]?.(command.args)
  }

describe('office documents in the root', () => {
  beforeEach(() => vi.restoreAllMocks())

  test('opening a library document links it; opening it again only shows its tab', async () => {
    const { flow, store, calls } = setUp(libraryExec(() => []))
    await flow.start()
    await settle()
    await flow.openFromLibrary({ id: 'lib1', name: 'Lease.pdf', folder: '', version: 5 })
    expect(store.documents).toHaveLength(1)
    expect(store.documents[0].shared).toEqual({ docId: 'lib1', version: 5, office: 'North', folder: '', checkedOut: false })
    expect(store.liveMarkup[store.documents[0].id]).toBe(true)
    const opens = calls.filter(([, a]) => a?.command?.command === 'open_document').length
    await flow.openFromLibrary({ id: 'lib1', name: 'Lease.pdf', folder: '', version: 5 })
    expect(store.documents).toHaveLength(1)
    expect(calls.filter(([, a]) => a?.command?.command === 'open_document').length).toBe(opens)
  })

  test("someone else's save reloads an unchanged copy, and only tells about a changed one", async () => {
    const { flow, store, share, messages } = setUp(libraryExec(() => [{ id: 'lib1' }, { id: 'lib2' }]))
    await flow.start()
    store.openDocument(docRecord('clean', { shared: { docId: 'lib1', version: 3, office: 'North', folder: '', checkedOut: false } }))
    store.openDocument(docRecord('edited', { isModified: true, shared: { docId: 'lib2', version: 3, office: 'North', folder: '', checkedOut: false } }))
    await settle()
    share.documentChange = { id: 'lib1', version: 5, by: 'Bob', tick: 100 }
    await settle()
    expect(store.documentById('clean').shared.version).toBe(5)
    expect(store.documentById('clean').data).toEqual(new Uint8Array([9]))
    share.documentChange = { id: 'lib2', version: 5, by: 'Bob', tick: 101 }
    await settle()
    expect(store.documentById('edited').shared.version).toBe(3)
    expect(store.documentById('edited').data).toEqual(new Uint8Array([1]))
    expect(messages.showInfo).toHaveBeenCalledWith(
      'Bob saved a new version of Lease.pdf while you have unsaved changes. Saving now will be refused; save a copy of your own to keep your work.',
    )
  })

  test("a library document deleted by someone else while open here is told, and kept as the person's own", async () => {
    let rows = [{ id: 'lib1' }]
    const { flow, store, share, messages } = setUp(libraryExec(() => rows))
    await flow.start()
    store.openDocument(docRecord('here', { shared: { docId: 'lib1', version: 3, office: 'North', folder: '', checkedOut: false } }))
    await settle()
    rows = []
    share.libraryTick++
    await settle()
    expect(messages.showInfo).toHaveBeenCalledWith('Lease.pdf: The document is no longer in the library.')
    expect(store.documentById('here').shared).toBeUndefined()
    expect(store.documentById('here').isModified).toBe(true)
  })

  test.each([
    ['saves a copy', true, 'saved'],
    ['declines', false, 'cancelled'],
  ])("a refused save offers a copy of one's own; the markup counts as not in the file while asked, and after the person %s", async (_, yes, outcome) => {
    const { flow, store, messages, saveDocument } = setUp(
      libraryExec(() => [{ id: 'lib1' }], {
        save_document: () => ({ message: 'stale', key: 'share.library.staleBy', params: { name: 'Bob', when: '' } }),
      }),
    )
    await flow.start()
    const d = store.openDocument(docRecord('here', { isModified: true, shared: { docId: 'lib1', version: 3, office: 'North', folder: '', checkedOut: false } }))
    store.setLiveMarkup(d.id, true)
    store.markupChanged(d)
    let notInFileWhileAsked = null
    messages.ask.mockImplementationOnce(async () => {
      notInFileWhileAsked = store.markupNotInFile[d.id]
      return yes
    })
    const result = await flow.saveToOffice(d, new Uint8Array([7]), false)
    expect(messages.ask.mock.calls[0][0]).toBe('Bob changed the document ; open it again first.\n\nSave a copy on this computer instead?')
    expect(notInFileWhileAsked).toBe(true)
    expect(saveDocument).toHaveBeenCalledTimes(yes ? 1 : 0)
    if (yes) expect(saveDocument).toHaveBeenCalledWith(d, { forceDialog: true })
    // Only the copy's own save (here a stand-in) would say the markup is in a file.
    expect(store.markupNotInFile[d.id]).toBe(true)
    expect(result).toBe(outcome)
  })

  test.each([
    ['a filled XFA form goes with its typed values', true, [5, 5]],
    ['a plain document goes as written', false, [7]],
  ])('adding to the office: %s', async (_, isXfa, sent) => {
    const added = []
    const { flow, store, ctx } = setUp(
      libraryExec(() => [], {
        add_document: (args) => {
          added.push(Array.from(Buffer.from(args.bytes, 'base64')))
          return { id: 'lib9', name: 'Form.pdf', folder: '', version: 1 }
        },
      }),
    )
    ctx.viewer = () => ({ saveFilledXfa: async (id) => (id === 'form' ? new Uint8Array([5, 5]) : null) })
    await flow.start()
    store.openDocument(docRecord('form', { isXfa, isModified: true }))
    await flow.addCurrent()
    expect(added).toEqual([sent])
    expect(store.documentById('form').shared?.docId).toBe('lib9')
    expect(store.documentById('form').isModified).toBe(false)
    expect(ctx.pdf.write).toHaveBeenCalledTimes(isXfa ? 0 : 1)
  })

  test('a lost connection stops live markup; reconnecting starts every office document again', async () => {
    const { flow, store, share } = setUp(libraryExec(() => [{ id: 'lib1' }]))
    await flow.start()
    await settle()
    store.openDocument(docRecord('here', { shared: { docId: 'lib1', version: 3, office: 'North', folder: '', checkedOut: false } }))
    await flow.sync.start('here')
    expect(store.liveMarkup.here).toBe(true)
    share.take({ ...status, session: null })
    await settle()
    expect(store.liveMarkup.here).toBeUndefined()
    share.take(status)
    await settle()
    expect(store.liveMarkup.here).toBe(true)
  })

  test('a form field someone else is filling in cannot be entered here', async () => {
    const { flow, store, share, calls } = setUp(
      libraryExec(() => [{ id: 'lib1' }], {
        hold_markup: () => ({ message: 'busy', key: 'share.markup.busy', params: { name: 'Bob' } }),
      }),
    )
    await flow.start()
    await settle()
    const d = store.openDocument(docRecord('here', { shared: { docId: 'lib1', version: 3, office: 'North', folder: '', checkedOut: false } }))
    d.pages[0].formFields = [{ id: 'f1', name: 'email', type: 'text', value: '' }]
    await flow.sync.start('here')
    const input = document.createElement('input')
    input.className = 'form-field'
    input.dataset.field = 'email'
    document.body.append(input)
    input.focus()
    await settle()
    expect(calls.filter(([, a]) => a?.command?.command === 'hold_markup').map(([, a]) => a.command.args.item)).toEqual(['form:email'])
    expect(document.activeElement).not.toBe(input)
    expect(share.toast).toMatchObject({ key: 'share.markup.busy', params: { name: 'Bob' } })
    input.remove()
  })

  test.each([
    ['editor', true],
    ['reviewer', false],
  ])('closing with live markup not in the file: an %s is asked to save: %s', (role, asked) => {
    const { store, share } = setUp(libraryExec(() => []))
    share.take({ ...status, session: { ...session, role } })
    const d = store.openDocument(docRecord('here', { shared: { docId: 'lib1', version: 3, office: 'North', folder: '', checkedOut: false } }))
    store.markupNotInFile = { [d.id]: true }
    const closing = createClosing({ store, share, win: {}, dialogs: {}, messages: {}, t, save: {} })
    expect(closing.needsAttention(d)).toBe(asked)
  })
})
