import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest'
import { createApp, h, nextTick, ref } from 'vue'
import { createPinia } from 'pinia'
import App from '../src/App.vue'
import { createAppI18n } from '../src/i18n/index.js'
import { useAppStore } from '../src/stores/app.js'
import { answer, dialogQueue } from '../src/services/dialogs.js'
import { installBridge, removeBridge, requestArguments, stubFetch } from './nativeBridge.js'
import { loadEditing } from '../src/services/pdf/editingLoader.js'
import { PDFDocument } from 'pdf-lib'
import { GlobalWorkerOptions } from 'pdfjs-dist'
import { pathToFileURL } from 'node:url'
import path from 'node:path'

// Saving reloads documents through pdf.js, whose fake worker is set up once.
GlobalWorkerOptions.workerSrc = pathToFileURL(path.resolve('node_modules/pdfjs-dist/legacy/build/pdf.worker.mjs')).href

// Saving runs the real save pipeline, so documents carry real bytes.
const onePage = await (async () => {
  const d = await PDFDocument.create()
  d.addPage([200, 200])
  return d.save()
})()
const onePageRecord = () => ({ pageNumber: 1, originalPageIndex: 0, rotation: 0, annotations: [] })

const realFetch = globalThis.fetch

async function settle() {
  for (let i = 0; i < 8; i++) {
    await new Promise((resolve) => setTimeout(resolve, 0))
    await nextTick()
  }
}

function fakeWindow() {
  const handlers = new Set()
  const win = {
    title: '',
    closed: 0,
    setTitle: (t) => (win.title = t),
    close: () => win.closed++,
    async requestClose() {
      let prevented = false
      for (const handler of handlers) await handler({ preventDefault: () => (prevented = true) })
      if (!prevented) win.close()
    },
    onCloseRequested: (handler) => (handlers.add(handler), () => handlers.delete(handler)),
    theme: async () => null,
    setTheme: async () => {},
    onThemeChanged: () => () => {},
  }
  return win
}

// Answers by command name; anything else is refused like an unknown command.
function commands(table) {
  return stubFetch((request) => {
    const name = decodeURIComponent(request.url.slice('/__cmd/'.length))
    const body = requestArguments(request)
    if (!(name in table)) return new Response(JSON.stringify(`Command ${name} not found`), { status: 400 })
    const value = typeof table[name] === 'function' ? table[name](body) : table[name]
    if (value instanceof Response) return value
    return new Response(JSON.stringify(value ?? null), { status: 200, headers: { 'Content-Type': 'application/json' } })
  })
}

function mount(win) {
  const host = document.createElement('div')
  document.body.append(host)
  const pinia = createPinia()
  const dropSource = { onDragDropEvent: () => () => {} }
  const root = ref(null)
  const app = createApp({ render: () => h(App, { win, dropSource, ref: root }) })
    .use(pinia)
    .use(createAppI18n({ locale: 'en' }))
  app.mount(host)
  return { host, root, store: useAppStore(pinia), unmount: () => (app.unmount(), host.remove()) }
}

const called = (requests) => requests.map((r) => r.url.slice('/__cmd/'.length))

// The window fetches the editing code at start, long before a person saves;
// here its first import takes longer than the settling rounds, so it is done first.
beforeAll(() => loadEditing())

beforeEach(() => {
  installBridge()
  localStorage.clear()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  removeBridge()
  globalThis.fetch = realFetch
  vi.restoreAllMocks()
  dialogQueue.splice(0)
  document.body.innerHTML = ''
})

describe('first start', () => {
  test('shows the agreement and starts nothing else until it is accepted', async () => {
    const requests = commands({ is_flatpak: false, get_app_version: '2.5.0', detect_system_theme: 'dark', get_pending_file_data: null, recovery_list: [] })
    const win = fakeWindow()
    const { unmount } = mount(win)
    await settle()
    expect(document.querySelector('.agreement-accept')).not.toBeNull()
    expect(document.querySelector('.agreement-accept').disabled).toBe(false) // the text fits: nothing to scroll
    expect(called(requests)).not.toContain('get_pending_file_data')
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark')

    document.querySelector('.agreement-accept').click()
    await settle()
    expect(localStorage.getItem('Brevane_agreement_accepted')).toBe('true')
    expect(document.querySelector('.agreement-accept')).toBeNull()
    expect(called(requests)).toEqual(expect.arrayContaining(['get_pending_file_data', 'recovery_list', 'default_pdf_app_status']))
    unmount()
  })

  test('declining closes the window', async () => {
    commands({ is_flatpak: false })
    const win = fakeWindow()
    const { unmount } = mount(win)
    await settle()
    document.querySelector('.agreement-decline').click()
    expect(win.closed).toBe(1)
    unmount()
  })
})

describe('closing', () => {
  const doc = (id, isModified) => ({
    id,
    name: id + '.pdf',
    path: '/tmp/' + id + '.pdf',
    data: onePage,
    pageCount: 1,
    currentPage: 1,
    zoom: 1,
    isModified,
    pages: [onePageRecord()],
    outline: [],
  })

  async function started(table = {}) {
    localStorage.setItem('Brevane_agreement_accepted', 'true')
    const requests = commands({ is_flatpak: false, get_pending_file_data: null, recovery_list: [], ...table })
    const win = fakeWindow()
    const mounted = mount(win)
    await settle()
    return { win, requests, ...mounted }
  }

  test('with nothing modified the window closes at once and the clippings are emptied', async () => {
    const { win, store, unmount } = await started()
    store.addToClipboard({ type: 'text', text: 'x' })
    store.openDocument(doc('a', false))
    await win.requestClose()
    expect(win.closed).toBe(1)
    expect(store.clipboardItems).toEqual([])
    unmount()
  })

  test('three modified documents: cancel on the second keeps the first saved and the third untouched', async () => {
    const { win, store, requests, unmount } = await started({ write_pdf_file: null })
    for (const id of ['a', 'b', 'c']) store.openDocument(doc(id, true))
    await nextTick()
    expect(win.title).toBe('• c.pdf — Brevane')
    const closing = win.requestClose()
    await settle()
    expect(document.querySelector('.save-confirm-message').textContent).toContain('"a.pdf" has unsaved changes.')
    document.querySelector('.save-confirm-save').click()
    await settle()
    expect(document.querySelector('.save-confirm-message').textContent).toContain('"b.pdf"')
    document.querySelector('.save-confirm-cancel').click()
    await closing
    expect(win.closed).toBe(0)
    expect(store.documents.map((d) => d.isModified)).toEqual([false, true, true])
    expect(called(requests).filter((n) => n === 'write_pdf_file')).toHaveLength(1)
    unmount()
  })

  test('a failed save asks whether to close anyway', async () => {
    const { win, store, unmount } = await started({
      write_pdf_file: () => new Response(JSON.stringify('Failed to write file: Permission denied'), { status: 400 }),
    })
    store.openDocument(doc('a', true))
    const closing = win.requestClose()
    await settle()
    document.querySelector('.save-confirm-save').click()
    await settle()
    expect(dialogQueue).toHaveLength(1)
    expect(dialogQueue[0].text).toBe('"a.pdf" could not be saved. Close anyway and lose its changes?')
    answer(dialogQueue[0].id, false)
    await closing
    expect(win.closed).toBe(0)

    const again = win.requestClose()
    await settle()
    document.querySelector('.save-confirm-save').click()
    await settle()
    answer(dialogQueue[0].id, true)
    await again
    expect(win.closed).toBe(1)
    unmount()
  })

  test("don't save closes without writing, and the title returns to the bare name", async () => {
    const { win, store, requests, unmount } = await started()
    store.openDocument(doc('a', true))
    const closing = win.requestClose()
    await settle()
    document.querySelector('.save-confirm-dont').click()
    await closing
    expect(win.closed).toBe(1)
    expect(called(requests)).not.toContain('write_pdf_file')
    await nextTick()
    expect(win.title).toBe('a.pdf — Brevane')
    unmount()
  })
})

describe('keyboard and default-application offer', () => {
  test('Ctrl+O in a text field does nothing while Ctrl+S still saves; Ctrl+Z undoes', async () => {
    localStorage.setItem('Brevane_agreement_accepted', 'true')
    const requests = commands({ is_flatpak: false, get_pending_file_data: null, recovery_list: [], write_pdf_file: null, open_pdf_dialog: null })
    const win = fakeWindow()
    const { store, unmount } = mount(win)
    await settle()
    store.openDocument({
      id: 'a',
      name: 'a.pdf',
      path: '/tmp/a.pdf',
      data: onePage,
      pageCount: 1,
      currentPage: 1,
      zoom: 1,
      isModified: true,
      pages: [onePageRecord()],
    })
    await settle()
    const input = document.querySelector('.search-input')
    input.focus()
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'o', ctrlKey: true, bubbles: true }))
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true }))
    await settle()
    expect(called(requests)).not.toContain('open_pdf_dialog')
    expect(called(requests)).toContain('write_pdf_file')

    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'r', ctrlKey: true, bubbles: true }))
    expect(store.documents[0].pages[0].rotation).toBe(90)
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'z', ctrlKey: true, bubbles: true }))
    expect(store.documents[0].pages[0].rotation).toBe(0)
    unmount()
  })

  test.each([
    { launches: 0, shown: false },
    { launches: 2, shown: true },
    { launches: 2, neverAsk: true, shown: false },
    { launches: 2, notBefore: 10_000, shown: false },
    { launches: 2, isDefault: true, shown: false },
  ])(
    'offer after $launches launches (never ask $neverAsk, not before $notBefore, default $isDefault): $shown',
    async ({ launches, neverAsk = false, notBefore = 0, isDefault = false, shown }) => {
      localStorage.setItem('Brevane_agreement_accepted', 'true')
      localStorage.setItem('Brevane_default_app_offer', JSON.stringify({ launches, neverAsk, notBefore }))
      commands({ is_flatpak: false, get_pending_file_data: null, recovery_list: [], default_pdf_app_status: { kind: 'linux', isDefault, canSet: true } })
      const host = document.createElement('div')
      document.body.append(host)
      const app = createApp({ render: () => h(App, { win: fakeWindow(), dropSource: { onDragDropEvent: () => () => {} }, now: () => 5000 }) })
        .use(createPinia())
        .use(createAppI18n({ locale: 'en' }))
      app.mount(host)
      await settle()
      expect(!!document.querySelector('.default-app-not-now')).toBe(shown)
      expect(JSON.parse(localStorage.getItem('Brevane_default_app_offer')).launches).toBe(launches + 1)
      if (shown) {
        document.querySelector('.default-app-not-now').click()
        expect(JSON.parse(localStorage.getItem('Brevane_default_app_offer')).notBefore).toBe(5000 + 14 * 86400000)
      }
      app.unmount()
    },
  )
})

describe('saving', () => {
  test('a designer field makes the saved file the document; Save As takes the chosen path and drops the office link', async () => {
    localStorage.setItem('Brevane_agreement_accepted', 'true')
    const written = []
    const requests = commands({
      is_flatpak: false,
      get_pending_file_data: null,
      recovery_list: [],
      write_pdf_file: (body) => (written.push(body), null),
      save_pdf_dialog: (body) => (written.push(body), '/home/u/copy.pdf'),
    })
    const mounted = mount(fakeWindow())
    await settle()
    const { store, root } = mounted
    const field = { id: 'f1', type: 'formfield', fieldType: 'text', fieldName: 'email', pageNumber: 1, x: 10, y: 10, width: 100, height: 20 }
    store.openDocument({
      id: 'd',
      name: 'd.pdf',
      path: '/tmp/d.pdf',
      data: onePage,
      pageCount: 1,
      currentPage: 1,
      zoom: 1,
      isModified: true,
      pages: [{ ...onePageRecord(), annotations: [field] }],
      outline: [],
      shared: { office: 'x' },
    })
    await root.value.command('save-document')
    await settle()
    const d = store.documents[0]
    expect(written.map((w) => w.path)).toEqual(['/tmp/d.pdf'])
    // The field now lives in the file: the mark is gone and the data is what was written.
    expect(d.pages[0].annotations).toEqual([])
    const saved = await PDFDocument.load(d.data)
    expect(
      saved
        .getForm()
        .getFields()
        .map((f) => f.getName()),
    ).toEqual(['email'])
    expect(d.isModified).toBe(false)

    store.updateDocument('d', { isModified: true })
    await root.value.command('save-as')
    await settle()
    expect(called(requests)).toContain('save_pdf_dialog')
    expect([d.path, d.name, d.shared, d.isModified]).toEqual(['/home/u/copy.pdf', 'copy.pdf', undefined, false])
    mounted.unmount()
  })
})
