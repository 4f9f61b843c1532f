// The search box over real documents read by pdf.js: pages are read from the
// page in view onwards and their hits handed on page by page; the text read
// is kept for the next query and read again only for new bytes.
import { afterEach, describe, expect, test, vi } from 'vitest'
import { createApp, h } from 'vue'
import { createPinia } from 'pinia'
import { PDFBool, PDFDocument, PDFName, StandardFonts } from 'pdf-lib'
import { createAppI18n } from '../src/i18n/index.js'
import { useAppStore } from '../src/stores/app.js'
import AppHeader from '../src/chrome/AppHeader.vue'
import { prepareSearch, searchPDF } from '../src/services/pdfSearch.js'
import { openPdf, openWithXfaIfPossible } from '../src/services/pdf/pdfService.js'
import { findRedactionTargets } from '../src/services/pdf/redaction.js'
import { pageTexts } from '../src/services/pdf/pageTexts.js'
import { usePdfWorker } from './pdfFixtures.js'

usePdfWorker()

// One page per entry, each line of text at the top.
async function textDoc(pages) {
  const doc = await PDFDocument.create()
  const font = await doc.embedFont(StandardFonts.Courier)
  for (const text of pages) doc.addPage([400, 300]).drawText(text, { x: 50, y: 250, size: 10, font })
  return doc.save()
}
// One page reading "Please wait fox" to a reader without XFA, and an XFA form
// laid out in its place ("Shown dog") to one with; with a field of the
// page's own beside it, pdf.js keeps to the page.
async function xfaDoc({ withField = false } = {}) {
  const doc = await PDFDocument.create()
  const font = await doc.embedFont(StandardFonts.Helvetica)
  const page = doc.addPage([400, 300])
  page.drawText('Please wait fox', { x: 50, y: 250, size: 10, font })
  if (withField) doc.getForm().createTextField('name').addToPage(page, { x: 50, y: 100, width: 100, height: 20 })
  const template =
    '<template xmlns="http://www.xfa.org/schema/xfa-template/3.3/"><subform name="form1" layout="tb"><pageSet><pageArea name="P1">' +
    '<contentArea x="0.25in" y="0.25in" w="8in" h="10in"/><medium stock="letter" short="8.5in" long="11in"/></pageArea></pageSet>' +
    '<subform w="8in" h="10in"><draw name="t" x="1in" y="1in" w="3in" h="0.5in"><value><text>Shown dog</text></value></draw></subform></subform></template>'
  const xfa = doc.context.register(doc.context.stream(`<?xml version="1.0"?><xdp:xdp xmlns:xdp="http://ns.adobe.com/xdp/">${template}</xdp:xdp>`))
  if (withField) doc.getForm().acroForm.dict.set(PDFName.of('XFA'), xfa)
  else doc.catalog.set(PDFName.of('AcroForm'), doc.context.obj({ Fields: [], XFA: xfa }))
  doc.catalog.set(PDFName.of('NeedsRendering'), PDFBool.True)
  // pdf-lib drops an XFA form when it updates the fields' appearances.
  return doc.save({ updateFieldAppearances: false })
}
const record = (pageNumber, originalPageIndex) => ({ pageNumber, originalPageIndex, rotation: 0, annotations: [], formFields: [] })

// Counts the pages pdf.js is asked to read the text of, by every reader.
async function countTextReads() {
  const task = openPdf(await textDoc(['x']))
  const page = await (await task.promise).getPage(1)
  const spy = vi.spyOn(Object.getPrototypeOf(page), 'getTextContent')
  await task.destroy()
  return spy
}

let spy = null
afterEach(() => spy?.mockRestore())

describe('order', () => {
  test.each([
    ['from page 3 of 5', 3, null, [3, 4, 5, 1, 2]],
    ['from the first page', 1, null, [1, 2, 3, 4, 5]],
    ['from the last page', 5, null, [5, 1, 2, 3, 4]],
    // Shown: bytes 4, 3, 0, 1 (page 3 of the bytes deleted), from shown page 2.
    ['with moved pages, from shown page 2', 2, [record(1, 4), record(2, 3), record(3, 0), record(4, 1)], [2, 3, 4, 1]],
  ])('hits come page by page %s, and the answer is in page order', async (_, from, pages, expected) => {
    const bytes = await textDoc(['here a', 'here b', 'here c', 'here d', 'here e'])
    const seen = []
    const all = await searchPDF(bytes, 'HERE', pages ?? undefined, { from, onHits: (hits, n) => seen.push([n, hits.map((x) => x.pageNumber)]) })
    expect(seen.map(([n]) => n)).toEqual(expected)
    for (const [n, numbers] of seen) expect(numbers).toEqual([n])
    expect(all.map((x) => x.pageNumber)).toEqual([...expected].sort((a, b) => a - b))
  })

  test('a stopped search asks for no further pages', async () => {
    const bytes = await textDoc(Array.from({ length: 40 }, (_, i) => `word ${i}`))
    const controller = new AbortController()
    const seen = []
    await searchPDF(bytes, 'word', undefined, {
      onHits: (hits, n) => {
        seen.push(n)
        if (n === 2) controller.abort()
      },
      signal: controller.signal,
    })
    expect(seen).toEqual([1, 2])
    // A later search of the same bytes reads on and finds every page.
    expect(await searchPDF(bytes, 'word')).toHaveLength(40)
  })
})

describe('reading ahead while the query is typed', () => {
  test('reads every page, and the search then reads none again', async () => {
    spy = await countTextReads()
    const bytes = await textDoc(['fox 1', 'no', 'fox 3', 'fox 4', 'no'])
    await prepareSearch(bytes, undefined, 3)
    expect(spy.mock.contexts.map((page) => page.pageNumber).sort()).toEqual([1, 2, 3, 4, 5])
    expect((await searchPDF(bytes, 'fox', undefined, { from: 3 })).map((x) => x.pageNumber)).toEqual([1, 3, 4])
    expect(spy).toHaveBeenCalledTimes(5)
  })

  test('a reading ahead of other bytes is stopped; the search of the first bytes still finds every page', async () => {
    spy = await countTextReads()
    const first = await textDoc(Array.from({ length: 400 }, (_, i) => `fox ${i}`))
    const reading = prepareSearch(first)
    await vi.waitFor(() => expect(spy).toHaveBeenCalled())
    await prepareSearch(await textDoc(['other']))
    await reading
    const readOfFirst = spy.mock.calls.length - 1
    expect(readOfFirst).toBeLessThan(400)
    expect(await searchPDF(first, 'fox')).toHaveLength(400)
    expect(spy).toHaveBeenCalledTimes(400 + 1)
  })
})

describe('the text read is kept', () => {
  test('a new query reads no page again; new bytes are read afresh; moved pages are followed without reading', async () => {
    spy = await countTextReads()
    const bytes = await textDoc(['alpha one', 'beta two', 'alpha three'])
    expect((await searchPDF(bytes, 'alpha')).map((x) => x.pageNumber)).toEqual([1, 3])
    expect(spy).toHaveBeenCalledTimes(3)
    expect((await searchPDF(bytes, 'two')).map((x) => x.pageNumber)).toEqual([2])
    expect((await searchPDF(bytes, 'alpha', [record(1, 2), record(2, 1), record(3, 0)], { from: 2 })).map((x) => x.pageNumber)).toEqual([1, 3])
    expect(spy).toHaveBeenCalledTimes(3)
    // The find-and-redact search reads the same text.
    const { hits } = await findRedactionTargets(bytes, { terms: ['alpha'] })
    expect(hits.map((x) => x.pageIndex)).toEqual([0, 2])
    expect(spy).toHaveBeenCalledTimes(3)

    // An edit gives new bytes (here: the first page deleted, a word added): their text is read.
    const edited = await textDoc(['beta two', 'alpha three gamma'])
    expect((await searchPDF(edited, 'alpha')).map((x) => x.pageNumber)).toEqual([2])
    expect((await searchPDF(edited, 'gamma')).map((x) => x.pageNumber)).toEqual([2])
    expect((await searchPDF(bytes, 'gamma')).map((x) => x.pageNumber)).toEqual([])
    expect(spy).toHaveBeenCalledTimes(5)
  })

  test('a search over partly read text goes on in order from the first page not read, reading only those', async () => {
    spy = await countTextReads()
    const bytes = await textDoc(['fox 1', 'fox 2', 'fox 3', 'no', 'fox 5', 'fox 6'])
    // Pages 3 and 4 read (by a reading stopped early), page 6 too, apart from them.
    await Promise.all([2, 3, 5].map((i) => pageTexts(bytes).page(i)))
    spy.mockClear()
    const seen = []
    const all = await searchPDF(bytes, 'fox', undefined, { from: 3, onHits: (hits, n) => seen.push(n) })
    expect(seen).toEqual([3, 5, 6, 1, 2])
    expect(all.map((x) => x.pageNumber)).toEqual([1, 2, 3, 5, 6])
    expect(spy.mock.contexts.map((page) => page.pageNumber).sort()).toEqual([1, 2, 5])
  })
})

describe('a document the view has open', () => {
  test.each([
    ['opened for an XFA form it does not have, is read from', () => textDoc(['alpha fox']), 'fox', true],
    ['laid out as an XFA form, is not: its pages read otherwise', () => xfaDoc(), 'fox', false],
    ['with an XFA form beside fields of its own, is read from', () => xfaDoc({ withField: true }), 'fox', true],
  ])('%s', async (_, make, word, shared) => {
    const bytes = await make()
    const { task, pdf } = await openWithXfaIfPossible(bytes)
    try {
      const asked = vi.spyOn(pdf, 'getPage')
      await pdf.getMetadata()
      expect(await searchPDF(bytes, word)).toHaveLength(1)
      expect(asked.mock.calls.length > 0).toBe(shared)
    } finally {
      await task.destroy()
    }
  })

  test('is read from, and a search goes on from its own parse when the view closes it midway', async () => {
    const bytes = await textDoc(['alpha one', 'beta two', 'alpha three'])
    // The view's document of these bytes.
    const task = openPdf(bytes)
    const view = await task.promise
    const asked = []
    const getPage = view.getPage.bind(view)
    vi.spyOn(view, 'getPage').mockImplementation(async (n) => {
      asked.push(n)
      if (n === 2) await task.destroy()
      return getPage(n)
    })
    expect((await searchPDF(bytes, 'alpha')).map((x) => x.pageNumber)).toEqual([1, 3])
    expect(asked[0]).toBe(1)
    expect(asked).toContain(2)
    expect((await searchPDF(bytes, 'two')).map((x) => x.pageNumber)).toEqual([2])
  })
})

describe('the search box', () => {
  let unmount = null
  afterEach(() => unmount?.())

  // The header over one open document of these bytes.
  function mountHeader(data, pageCount, { currentPage = 1, search } = {}) {
    const pinia = createPinia()
    const host = document.createElement('div')
    document.body.append(host)
    const app = createApp({ render: () => h(AppHeader, search ? { search } : {}) })
      .use(pinia)
      .use(createAppI18n({ locale: 'en' }))
    const store = useAppStore(pinia)
    store.openDocument({
      id: 'd',
      name: 'd.pdf',
      path: null,
      data,
      pageCount,
      currentPage,
      zoom: 1,
      isModified: false,
      pages: Array.from({ length: pageCount }, (_, i) => record(i + 1, i)),
      outline: [],
    })
    app.mount(host)
    unmount = () => (app.unmount(), host.remove())
    const type = (text) => {
      const input = host.querySelector('.search-input')
      input.value = text
      input.dispatchEvent(new Event('input'))
    }
    return { host, store, type }
  }

  const typeFox = ({ type }) => type('fox')
  const inBox = (header, kind) => header.host.querySelector('.search-input').dispatchEvent(new FocusEvent(kind))
  test.each([
    ['typing', 'the query is cleared', typeFox, ({ type }) => type('')],
    ['typing', 'an edit gives the document new bytes', typeFox, async ({ store }) => store.updateDocument('d', { data: await textDoc(['edited']) })],
    ['going to the search box', 'it is left with nothing typed', (header) => inBox(header, 'focus'), (header) => inBox(header, 'blur')],
  ])('%s reads the pages ahead; that stops when %s', async (_, __, start, stop) => {
    spy = await countTextReads()
    const data = await textDoc(Array.from({ length: 1000 }, (_, i) => `fox ${i}`))
    // Only the reading ahead reads here.
    const header = mountHeader(data, 1000, { search: async () => [] })
    start(header)
    await vi.waitFor(() => expect(spy).toHaveBeenCalled())
    await stop(header)
    // What was asked before the stop still comes in; nothing is asked after.
    let read = -1
    await vi.waitFor(
      async () => {
        const now = spy.mock.calls.length
        await new Promise((resolve) => setTimeout(resolve, 200))
        expect(spy.mock.calls.length).toBe(now)
        read = now
      },
      { timeout: 5000 },
    )
    expect(read).toBeLessThan(1000)
  })

  // A standing query follows the document: after the change the hits are those of the document as it is.
  test.each([
    ['a page with hits is deleted', (store) => store.deletePages('d', [2]), [1, 3], '2/2'],
    ['pages are moved', (store) => store.reorderPages('d', 0, 3), [1, 1, 3, 4], '3/4'],
    [
      'an edit gives it new bytes (a page deleted and written out, a word gone)',
      async (store) =>
        store.updateDocument('d', { data: await textDoc(['fox 1', 'no', 'fox 4 fox']), pages: [record(1, 0), record(2, 1), record(3, 2)], pageCount: 3 }),
      [1, 3, 3],
      '2/3',
    ],
  ])('%s: the count and the hits follow, and the view stays', async (_, change, pages, count) => {
    const data = await textDoc(['fox 1', 'fox 2 fox', 'no', 'fox 4'])
    const { host, store, type } = mountHeader(data, 4)
    const shown = () => host.querySelector('.search-count')?.textContent.trim() ?? null
    type('fox')
    await vi.waitFor(() => expect(shown()).toBe('1/4'), { timeout: 5000 })
    store.setCurrentPage('d', 3)
    await change(store)
    await vi.waitFor(() => expect(store.searchResults.map((x) => x.pageNumber)).toEqual(pages), { timeout: 5000 })
    // The current hit is the first from the page in view on, and the view has not moved.
    expect(shown()).toBe(count)
    expect(store.activeDocument.currentPage).toBe(3)
  })

  test('a search still running when the document gets new bytes leaves none of its hits', async () => {
    const data = await textDoc(['fox a', 'fox b', 'fox c'])
    // The search of the first bytes hands on page 1's hits, then is held.
    let release
    const held = new Promise((resolve) => (release = resolve))
    const search = async (bytes, query, pages, options) => {
      if (bytes !== data) return searchPDF(bytes, query, pages, options)
      const onHits = (hits, n) => (n === 1 ? options.onHits(hits, n) : held.then(() => options.onHits(hits, n)))
      const all = await searchPDF(bytes, query, pages, { ...options, onHits })
      await held
      return all
    }
    const { host, store, type } = mountHeader(data, 3, { search })
    type('fox')
    await vi.waitFor(() => expect(host.querySelector('.search-count')?.textContent.trim()).toBe('1/1'), { timeout: 5000 })
    store.updateDocument('d', { data: await textDoc(['no', 'fox']), pages: [record(1, 0), record(2, 1)], pageCount: 2 })
    await vi.waitFor(() => expect(store.searchResults.map((x) => x.pageNumber)).toEqual([2]), { timeout: 5000 })
    // What the first search still had to say lands nowhere.
    release()
    await new Promise((resolve) => setTimeout(resolve, 300))
    expect(store.searchResults.map((x) => x.pageNumber)).toEqual([2])
    expect(host.querySelector('.search-count').textContent.trim()).toBe('1/1')
  })

  test('the first hit on or after the page in view is current at once; hits before it arrive later and it stays current', async () => {
    const data = await textDoc(['fox 1', 'no', 'fox 3', 'fox 4 fox', 'fox 5'])
    // The search as the program runs it, each page's hits held back until let go.
    const gates = []
    let finish
    const released = new Promise((resolve) => (finish = resolve))
    const search = async (bytes, query, pages, options) => {
      const all = await searchPDF(bytes, query, pages, {
        ...options,
        onHits: (hits, n) => gates.push({ n, go: () => options.onHits(hits, n) }),
      })
      await released
      return all
    }
    const { host, store } = mountHeader(data, 5, { currentPage: 4, search })
    const count = () => host.querySelector('.search-count')?.textContent.trim() ?? null
    const current = () => store.searchResults[store.currentSearchIndex]

    const input = host.querySelector('.search-input')
    input.value = 'fox'
    input.dispatchEvent(new Event('input'))
    await vi.waitFor(() => expect(gates.map((g) => g.n)).toEqual([4, 5, 1, 3]), { timeout: 5000 })
    gates[0].go()
    await vi.waitFor(() => expect(count()).toBe('1/2'))
    expect(current()).toMatchObject({ pageNumber: 4 })
    expect(store.activeDocument.currentPage).toBe(4)
    gates[1].go()
    gates[2].go()
    // Page 1's hit comes before: the one in view is now the second of four.
    await vi.waitFor(() => expect(count()).toBe('2/4'), { timeout: 2000 })
    gates[3].go()
    await vi.waitFor(() => expect(count()).toBe('3/5'), { timeout: 2000 })
    finish()
    await vi.waitFor(() => expect(host.querySelector('.search-input')).toBeTruthy())
    expect(store.searchResults.map((x) => x.pageNumber)).toEqual([1, 3, 4, 4, 5])
    expect(current()).toMatchObject({ pageNumber: 4, x: 50 })
    expect(store.activeDocument.currentPage).toBe(4)
  })
})
