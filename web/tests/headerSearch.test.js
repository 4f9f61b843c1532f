// The header's search over a real document whose pages were moved: hits show
// the page numbers as shown now, boxed around the match itself.
import { afterEach, expect, test, vi } from 'vitest'
import { createApp, h } from 'vue'
import { createPinia } from 'pinia'
import { PDFDocument, StandardFonts } from 'pdf-lib'
import { createAppI18n } from '../src/i18n/index.js'
import { useAppStore } from '../src/stores/app.js'
import AppHeader from '../src/chrome/AppHeader.vue'
import { usePdfWorker } from './pdfFixtures.js'

usePdfWorker()
let unmount = null
afterEach(() => unmount?.())

test('after the two pages swap places, a word of the first page of the bytes is found on page 2', async () => {
  const doc = await PDFDocument.create()
  const font = await doc.embedFont(StandardFonts.Courier)
  doc.addPage([400, 300]).drawText('alpha bravo', { x: 50, y: 250, size: 10, font })
  doc.addPage([400, 300]).drawText('charlie', { x: 50, y: 250, size: 10, font })
  const data = await doc.save()

  const pinia = createPinia()
  const host = document.createElement('div')
  document.body.append(host)
  const app = createApp({ render: () => h(AppHeader) })
    .use(pinia)
    .use(createAppI18n({ locale: 'en' }))
  const store = useAppStore(pinia)
  const page = (pageNumber, originalPageIndex) => ({ pageNumber, originalPageIndex, rotation: 0, annotations: [], formFields: [] })
  store.openDocument({
    id: 'd',
    name: 'd.pdf',
    path: null,
    data,
    pageCount: 2,
    currentPage: 1,
    zoom: 1,
    isModified: false,
    pages: [page(1, 1), page(2, 0)],
    outline: [],
  })
  app.mount(host)
  unmount = () => (app.unmount(), host.remove())

  const input = host.querySelector('.search-input')
  input.value = 'bravo'
  input.dispatchEvent(new Event('input'))
  await vi.waitFor(() => expect(store.searchResults).toHaveLength(1), { timeout: 5000 })
  const [hit] = store.searchResults
  expect(hit.pageNumber).toBe(2)
  expect(store.activeDocument.currentPage).toBe(2)
  // Courier: 6 points a character at 10 points; "bravo" starts after "alpha ".
  expect(hit.x).toBeCloseTo(50 + 6 * 6)
  expect(hit.width).toBeCloseTo(5 * 6)
})

test('"No results" shows only once the search has finished with none', async () => {
  const pinia = createPinia()
  const host = document.createElement('div')
  document.body.append(host)
  let answer = null
  const search = () => new Promise((resolve) => (answer = resolve))
  const app = createApp({ render: () => h(AppHeader, { search }) })
    .use(pinia)
    .use(createAppI18n({ locale: 'en' }))
  const store = useAppStore(pinia)
  const page = { pageNumber: 1, originalPageIndex: 0, rotation: 0, annotations: [], formFields: [] }
  store.openDocument({
    id: 'd',
    name: 'd.pdf',
    path: null,
    data: new Uint8Array([1]),
    pageCount: 1,
    currentPage: 1,
    zoom: 1,
    isModified: false,
    pages: [page],
    outline: [],
  })
  app.mount(host)
  unmount = () => (app.unmount(), host.remove())

  const count = () => host.querySelector('.search-count')?.textContent.trim() ?? null
  const input = host.querySelector('.search-input')
  input.value = 'bravo'
  input.dispatchEvent(new Event('input'))
  await vi.waitFor(() => expect(answer).not.toBeNull(), { timeout: 5000 })
  // Typed and searching: nothing is claimed yet.
  expect(count()).toBeNull()
  answer([])
  await vi.waitFor(() => expect(count()).toBe('No results'))
})
