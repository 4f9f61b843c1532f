import { describe, expect, test, vi } from 'vitest'
import { PDFDocument } from 'pdf-lib'
import { createCanvas } from '@napi-rs/canvas'
import { NO_PAGES, printScale, renderXfaForPrint } from '../src/viewer/xfa/xfaPrint.js'

const markup = (width, height) => ({
  name: 'div',
  attributes: { class: ['xfaPage'], style: { width: `${width}px`, height: `${height}px` } },
  children: [{ name: 'input', attributes: { class: ['xfaTextfield'], dataId: 'f1', type: 'text' }, children: [] }],
})
const fakePdf = (pages) => ({
  numPages: pages.length,
  annotationStorage: { getValue: (id, fallback) => (id === 'f1' ? { value: 'typed' } : fallback), setValue: () => {} },
  getPage: async (n) => ({ getXfa: async () => pages[n - 1] }),
})
const jpeg = createCanvas(4, 4).toDataURL('image/jpeg')

describe('printing an XFA form', () => {
  test.each([
    [595, 842, 3],
    [3000, 1000, 8000 / 3000],
    [1000, 3000, 8000 / 3000],
  ])('a %i x %i page is photographed at scale %d', (w, h, scale) => {
    expect(printScale(w, h)).toBeCloseTo(scale, 10)
  })

  test('each page with markup becomes a page of its size, photographed with what was typed; hosts are removed', async () => {
    const seen = []
    const html2canvas = vi.fn(async (host, options) => {
      seen.push({ value: host.querySelector('input')?.getAttribute('value'), options, attached: host.isConnected })
      return { toDataURL: () => jpeg }
    })
    const bytes = await renderXfaForPrint(fakePdf([markup(595, 842), null, markup(3000, 1000)]), null, { html2canvas })
    const out = await PDFDocument.load(bytes)
    expect(out.getPages().map((p) => [p.getWidth(), p.getHeight()])).toEqual([
      [595, 842],
      [3000, 1000],
    ])
    expect(seen.map((s) => [s.value, s.attached, s.options.scale, s.options.backgroundColor])).toEqual([
      ['typed', true, 3, '#ffffff'],
      ['typed', true, 8000 / 3000, '#ffffff'],
    ])
    expect(document.querySelector('.xfa-print-host')).toBeNull()
  })

  test('only pages without markup, or pages not in the form, print nothing and say so', async () => {
    const html2canvas = vi.fn()
    await expect(renderXfaForPrint(fakePdf([null, markup(100, 100)]), [0, 5, -1], { html2canvas })).rejects.toThrow(NO_PAGES)
    expect(html2canvas).not.toHaveBeenCalled()
  })

  test('a failing photograph still removes its host', async () => {
    const html2canvas = async () => {
      throw new Error('no picture')
    }
    await expect(renderXfaForPrint(fakePdf([markup(100, 100)]), [0], { html2canvas })).rejects.toThrow('no picture')
    expect(document.querySelector('.xfa-print-host')).toBeNull()
  })
})
