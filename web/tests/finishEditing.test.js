// The root's flows as the window builds them: each that reads the document
// first finishes the text being typed into a box, before it looks at the store.
import { afterEach, beforeEach, describe, expect, test } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { createRootContext } from '../src/flows/index.js'
import { useAppStore } from '../src/stores/app.js'
import { useShareStore } from '../src/stores/share.js'
import { useAnnotationTools } from '../src/stores/annotationTools.js'
import { installBridge, removeBridge, stubFetch } from './nativeBridge.js'

const realFetch = globalThis.fetch
let log
let ctx

// Every read of the store's documents is noted, after the finishing step or not.
function watchedStore(store) {
  const reads = new Set(['activeDocument', 'documents', 'documentById', 'activeTab'])
  return new Proxy(store, {
    get(target, key) {
      if (reads.has(key)) log.push('read')
      return target[key]
    },
  })
}

beforeEach(() => {
  setActivePinia(createPinia())
  installBridge()
  // The native side refuses everything: only the order of the first steps matters here.
  stubFetch(() => new Response(JSON.stringify('refused'), { status: 400 }))
  const app = useAppStore()
  app.openDocument({
    id: 'd1',
    name: 'a.pdf',
    path: '/tmp/a.pdf',
    data: new Uint8Array([37, 80, 68, 70]),
    pages: [{ pageNumber: 1, originalPageIndex: 0, rotation: 0, annotations: [] }],
    pageCount: 1,
    zoom: 1,
  })
  log = []
  const viewer = { flushTextEditing: () => log.push('finish'), enterCropMode: () => {} }
  ctx = createRootContext({
    store: watchedStore(app),
    share: useShareStore(),
    tools: useAnnotationTools(),
    win: { setTitle: () => {}, close: () => {}, requestClose: () => {}, onCloseRequested: () => () => {} },
    now: () => 0,
    viewer: () => viewer,
    header: () => null,
    version: () => '1.0',
  })
})
afterEach(() => {
  removeBridge()
  globalThis.fetch = realFetch
})

// Runs a flow entry without waiting for its dialogs; answers the log of its first steps.
function start(entry, ...args) {
  log = []
  try {
    Promise.resolve(entry(...args)).catch(() => {})
  } catch {
    // a flow that stops at once has still shown its order
  }
  return log
}

describe('finishing the text being edited', () => {
  // Every flow that reads, writes, copies or closes the document.
  test.each([
    ['save', 'save'],
    ['save', 'saveAs'],
    ['closing', 'closeDocument'],
    ['closing', 'closeGuard', { preventDefault: () => {} }],
    ['output', 'openEncrypt'],
    ['output', 'openCompress'],
    ['output', 'openPdfa'],
    ['output', 'saveFlattened'],
    ['output', 'openPrint'],
    ['output', 'openExport'],
    ['pages', 'split'],
    ['pages', 'addPages'],
    ['pages', 'insertPages', 'after'],
    ['pageNumbering', 'openBates'],
    ['pageNumbering', 'openHeaderFooter'],
    ['crop', 'enterCropMode'],
    ['crop', 'cropPages', { pages: [1], margins: { top: 10, right: 0, bottom: 0, left: 0 } }],
    ['signing', 'open'],
    ['repair', 'repair'],
    ['share', 'addCurrent'],
    ['redaction', 'applyActive'],
    ['redaction', 'findAndRedact'],
    ['redaction', 'findReplace'],
    ['ocr', 'open'],
    ['settings', 'editMetadata'],
    ['forms', 'editFormFields'],
    ['forms', 'fillMyDetails'],
    ['analysis', 'openAccessibility'],
    ['analysis', 'openCompare'],
  ])('%s.%s finishes the typing before it reads the document', (flow, entry, ...args) => {
    const steps = start(ctx.flows[flow][entry], ...args)
    expect(steps[0]).toBe('finish')
  })

  // Timers, start-up and questions leave the person typing.
  test.each([
    ['recovery', 'sync'],
    ['updates', 'check', false],
    ['share', 'start'],
    ['closing', 'needsAttention', { isModified: false, id: 'd1' }],
  ])('%s.%s leaves the typing alone', (flow, entry, ...args) => {
    expect(start(ctx.flows[flow][entry], ...args)).not.toContain('finish')
  })
})
