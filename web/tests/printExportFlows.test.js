// Save Flattened, printing and export as the root runs them: which pages go
// where, under which names, and what the person is told, a failure included.
import { describe, expect, test, vi } from 'vitest'
import { createAppI18n, t } from '../src/i18n/index.js'
import { createOutputFlow, flattenedName } from '../src/flows/output.js'
import PrintModal from '../src/dialogs/output/PrintModal.vue'
import ExportModal from '../src/dialogs/output/ExportModal.vue'
import { useDialogMount } from './dialogMount.js'

createAppI18n({ locale: 'en' })

const BYTES = new Uint8Array([37, 80, 68, 70])
const page = (n, annotations = []) => ({ pageNumber: n, originalPageIndex: n - 1, rotation: 0, annotations })

function setup({
  invoke = vi.fn(async () => null),
  answer = async () => 'close',
  flatten,
  pages = [page(1), page(2), page(3)],
  before = async () => true,
  saveAs = async (b, name) => `/tmp/${name}`,
  store = {},
} = {}) {
  const d = { id: 'd', name: 'Report.pdf', data: BYTES, pages, pageCount: pages.length, currentPage: 2, isXfa: false }
  const shown = []
  const ctx = {
    store: { activeDocument: d, documents: [d], ...store },
    invoke,
    t,
    messages: { showError: vi.fn(async (text) => shown.push(['error', text])), showInfo: vi.fn(async (text) => shown.push(['info', text])) },
    pdf: {
      flatten: flatten ?? vi.fn(async () => new Uint8Array([1, 2])),
      pageImage: vi.fn(async (bytes, n, format) => `data:image/${format === 'png' ? 'png' : 'jpeg'};base64,AAEC`),
      text: vi.fn(async () => 'Page text é'),
    },
    files: {
      savePDFFile: vi.fn(async (b, name) => `/tmp/${name}`),
      saveFileAs: vi.fn(saveAs),
      uint8ArrayToBase64: (b) => Buffer.from(b).toString('base64'),
      getFileNameWithoutExtension: (n) => n.replace(/\.[^.]*$/, ''),
    },
    // Long work runs at once, as the progress dialog runs it.
    dialogs: {
      open: vi.fn(async (name, props) => {
        if (name !== 'exportProgress') return answer(name, props)
        try {
          return { ok: true, value: await props.run(() => {}) }
        } catch (error) {
          return { ok: false, error }
        }
      }),
    },
    redaction: { beforeSave: vi.fn(before) },
    refuseForXfa: () => false,
    exporters: {
      office: async () => ({
        exportPdfToWord: async () => ({ bytes: new Uint8Array([5]), engine: 'builtin' }),
        exportPdfToOpenDocumentText: async () => ({ bytes: new Uint8Array([6]), engine: 'converter' }),
      }),
      sheets: async () => ({ exportPdfToExcel: async () => new Uint8Array([7]), exportPdfToOpenDocumentSpreadsheet: async () => new Uint8Array([8]) }),
    },
  }
  return { ctx, d, shown, flow: createOutputFlow(ctx) }
}

describe('Save Flattened', () => {
  test('the marks by page go into the flattened copy, saved under its own name; the document is untouched', async () => {
    const box = { id: 'b', type: 'rectangle' }
    const { ctx, d, shown, flow } = setup({ pages: [page(1), page(2, [box])] })
    expect(await flow.saveFlattened()).toBe(true)
    expect(ctx.redaction.beforeSave).toHaveBeenCalledWith(d)
    expect(ctx.pdf.flatten).toHaveBeenCalledWith(BYTES, d.pages, { 2: [box] }, expect.any(Object))
    expect(ctx.files.savePDFFile).toHaveBeenCalledWith(new Uint8Array([1, 2]), 'Report_flattened.pdf')
    expect(shown).toEqual([['info', 'The document was flattened and saved.']])
    expect(d.data).toBe(BYTES)
  })

  test.each([
    ['the redaction question is cancelled', { before: async () => false }, []],
    ['flattening fails', { flatten: async () => Promise.reject(new Error('broken page')) }, [['error', 'Error saving the flattened file: broken page']]],
  ])('nothing is saved when %s', async (_, options, said) => {
    const { ctx, shown, flow } = setup(options)
    expect(await flow.saveFlattened()).toBe(false)
    expect(ctx.files.savePDFFile).not.toHaveBeenCalled()
    expect(shown).toEqual(said)
  })

  test('a cancelled save dialog tells nothing', async () => {
    const { ctx, shown, flow } = setup()
    ctx.files.savePDFFile = vi.fn(async () => null)
    expect(await flow.saveFlattened()).toBe(false)
    expect(shown).toEqual([])
  })

  test.each([
    ['report.PDF', 'report_flattened.pdf'],
    ['notes', 'notes_flattened.pdf'],
  ])('%s flattens as %s', (name, out) => expect(flattenedName(name)).toBe(out))
})

describe('printing', () => {
  const NO_PORTAL = { cancelled: false, fallback: true, pages: null, unavailable: true }
  const portal = (prepared, fail) =>
    vi.fn(async (name) => {
      if (name === 'prepare_print_portal') return prepared
      if (name === fail) throw new Error('the portal went away')
      return null
    })
  const printedPages = (ctx) => ctx.pdf.flatten.mock.calls.map((c) => c[1].map((p) => p.pageNumber))

  test.each([
    ['the chosen pages, unknown numbers dropped', { cancelled: false, fallback: false, pages: [2, 9] }, [[2]], ['prepare_print_portal', 'finish_print_portal']],
    ['every page without a choice', { cancelled: false, fallback: false, pages: null }, [[1, 2, 3]], ['prepare_print_portal', 'finish_print_portal']],
    [
      'every page to the portal own dialog when it cannot prepare',
      { cancelled: false, fallback: true, pages: null },
      [[1, 2, 3]],
      ['prepare_print_portal', 'print_pdf_portal'],
    ],
    ['nothing when no number names a page', { cancelled: false, fallback: false, pages: [7, 9] }, [], ['prepare_print_portal', 'cancel_print_portal']],
    ['nothing when cancelled', { cancelled: true, fallback: false, pages: [] }, [], ['prepare_print_portal']],
  ])('the desktop print dialog prints %s', async (_, prepared, pages, calls) => {
    const invoke = portal(prepared)
    const { ctx, shown, flow } = setup({ invoke, answer: async () => Promise.reject(new Error('our dialog opened')) })
    await flow.openPrint()
    expect(printedPages(ctx)).toEqual(pages)
    expect(invoke.mock.calls.map((c) => c[0])).toEqual(calls)
    if (pages.length) expect(invoke.mock.calls.at(-1)[1]).toEqual({ data: new Uint8Array([1, 2]) })
    // A finished job says so; nothing printed says nothing.
    expect(shown).toEqual(pages.length ? [['info', t('printModal.sent')]] : [])
  })

  test('a failing portal job is dropped and reported', async () => {
    const invoke = portal({ cancelled: false, fallback: false, pages: [1] }, 'finish_print_portal')
    const { shown, flow } = setup({ invoke })
    expect(await flow.printThroughPortal({ id: 'd', data: BYTES, pages: [page(1)] })).toBe(false)
    expect(invoke.mock.calls.map((c) => c[0])).toEqual(['prepare_print_portal', 'finish_print_portal', 'cancel_print_portal'])
    expect(shown).toEqual([['error', 'Error printing: the portal went away']])
  })

  test.each([
    ['every page in order is the whole document', [1, 2, 3], [1, 2, 3]],
    ['some pages are only those', [1, 3], [1, 3]],
  ])('without a print portal our dialog prints: %s', async (_, chosen, pages) => {
    const invoke = vi.fn(async (name) => (name === 'prepare_print_portal' ? NO_PORTAL : null))
    let sent
    const { ctx, shown, flow } = setup({
      invoke,
      answer: async (name, props) => {
        expect(name).toBe('print')
        expect([props.currentPage, props.pageCount]).toEqual([2, 3])
        sent = await props.print({ printer: 'Office', copies: 2, pages: chosen }, () => {})
        return 'printed'
      },
      store: { printAsImage: true },
    })
    expect(await flow.openPrint()).toBe(true)
    expect(sent).toBe(true)
    expect(printedPages(ctx)).toEqual([pages])
    expect(ctx.pdf.flatten.mock.calls[0][3].asImage).toBe(true)
    expect(invoke).toHaveBeenCalledWith('print_pdf', { data: new Uint8Array([1, 2]), printer: 'Office', copies: 2 })
    expect(shown).toEqual([['info', t('printModal.sent')]])
  })

  test('a refused job is reported and the dialog hears it failed', async () => {
    const invoke = vi.fn(async (name) => (name === 'prepare_print_portal' ? NO_PORTAL : Promise.reject(new Error('Print failed: lp: not accepting jobs'))))
    let sent
    const { shown, flow } = setup({
      invoke,
      answer: async (name, props) => {
        sent = await props.print({ printer: null, copies: 1, pages: [] }, () => {})
        return 'close'
      },
    })
    expect(await flow.openPrint()).toBe(false)
    expect(sent).toBe(false)
    expect(shown).toEqual([['error', 'Error printing: Print failed: lp: not accepting jobs']])
  })
})

describe('export', () => {
  const run = async (choice, options) => {
    const s = setup(options)
    s.result = await s.flow.exportDocument(s.d, choice, () => {})
    return s
  }
  const offered = (ctx) => ctx.files.saveFileAs.mock.calls.map((c) => [c[1], c[2]])

  test.each([
    [
      'three pages ask three times, named by page',
      [1, 2, 3],
      [
        ['Report_page1.png', ['png']],
        ['Report_page2.png', ['png']],
        ['Report_page3.png', ['png']],
      ],
    ],
    ['one page has the plain name', [3], [['Report.png', ['png']]]],
  ])('pictures: %s', async (_, pages, names) => {
    const { ctx } = await run({ format: 'png', pages, dpi: 300 })
    expect(offered(ctx)).toEqual(names)
    expect(ctx.pdf.pageImage.mock.calls.map((c) => [c[1], c[2], c[3]])).toEqual(pages.map((n) => [n, 'png', 300]))
    expect(ctx.files.saveFileAs.mock.calls[0][0]).toEqual(new Uint8Array([0, 1, 2]))
  })

  test('text is the whole document in UTF-8', async () => {
    const { ctx } = await run({ format: 'txt', pages: [], dpi: 150 })
    expect(offered(ctx)).toEqual([['Report.txt', ['txt']]])
    expect(new TextDecoder().decode(ctx.files.saveFileAs.mock.calls[0][0])).toBe('Page text é')
  })

  test.each([
    ['docx', {}, 'builtinWordNote'],
    ['docx', { store: { isFlatpak: true } }, 'builtinFlatpakNote'],
    ['odt', {}, null],
    ['xlsx', {}, null],
    ['ods', {}, null],
  ])('%s %o', async (format, options, note) => {
    const { ctx, shown } = await run({ format, pages: [], dpi: 150 }, options)
    expect(offered(ctx)).toEqual([[`Report.${format}`, [format]]])
    expect(shown).toEqual(note ? [['info', t(`exportModal.${note}`)]] : [])
  })

  test('a cancelled save dialog shows no note', async () => {
    const { shown } = await run({ format: 'docx', pages: [], dpi: 150 }, { saveAs: async () => null })
    expect(shown).toEqual([])
  })

  test('a failure is reported and the dialog stays open', async () => {
    let ok
    const { ctx, shown, flow } = setup({
      answer: async (name, props) => {
        ok = await props.exportAs({ format: 'txt', pages: [], dpi: 150 }, () => {})
        return 'close'
      },
    })
    ctx.pdf.text = async () => Promise.reject(new Error('no text layer'))
    expect(await flow.openExport()).toBe(false)
    expect(ok).toBe(false)
    expect(shown).toEqual([['error', t('exportModal.exportFailed', { message: 'no text layer' })]])
  })
})

const { mount, q, settle } = useDialogMount()
async function typeInto(css, value) {
  q(css).value = value
  q(css).dispatchEvent(new Event('input'))
  await settle()
}
async function pick(css) {
  q(css).click()
  await settle()
}

describe('the print dialog', () => {
  const printers = [
    { name: 'Attic', is_default: false, description: '' },
    { name: 'Office', is_default: false, description: 'Front office' },
  ]

  test('without a default the first printer is chosen; a typed list is previewed and printed in order', async () => {
    const print = vi.fn(async () => true)
    mount(PrintModal, { currentPage: 2, pageCount: 5, listPrinters: async () => printers, print })
    await settle()
    expect(q('#print-printer').value).toBe('Attic')
    expect([...document.querySelectorAll('#print-printer option')].map((o) => o.textContent)).toEqual(['Attic', 'Office - Front office'])
    await pick('.print-custom input')
    await typeInto('#print-custom-pages', '3-1, 2, 2, 9')
    expect(q('.print-preview').textContent).toBe('Page 2')
    await typeInto('#print-custom-pages', '1-3, 5')
    expect(q('.print-preview').textContent).toBe('Pages 1, 2, 3, 5')
    await typeInto('#print-custom-pages', '1-2, 3-4, 5')
    expect(q('.print-preview').textContent).toBe('All 5 pages')
    await typeInto('#print-custom-pages', '7')
    expect(q('.print-preview').classList.contains('error')).toBe(true)
    expect(q('.print-go').disabled).toBe(true)
    await typeInto('#print-custom-pages', '4, 2')
    await pick('.print-go')
    expect(print).toHaveBeenCalledWith({ printer: 'Attic', copies: 1, pages: [2, 4] }, expect.any(Function))
  })

  test.each([
    ['a listing failure offers a retry', async () => Promise.reject(new Error('Failed to list printers: lpstat')), '.print-list-error', null],
    ['no printers says so, on the button too', async () => [], '.print-none', 'No printers found'],
  ])('%s, and nothing can be printed', async (_, listPrinters, css, tip) => {
    mount(PrintModal, { currentPage: 1, pageCount: 1, listPrinters, print: vi.fn() })
    await settle()
    expect(q(css)).not.toBeNull()
    expect(q('.print-go').disabled).toBe(true)
    expect(q('.print-go').getAttribute('title')).toBe(tip)
  })
})

describe('the export dialog', () => {
  test('a typed page list of 1 and 3-4 exports pages 1, 3 and 4; the choices are kept', async () => {
    const exportAs = vi.fn(async () => true)
    const keepChoices = vi.fn()
    mount(ExportModal, { documentName: 'r.pdf', currentPage: 2, pageCount: 5, exportAs, keepChoices })
    await settle()
    expect(q('#export-format').value).toBe('png')
    await pick('.export-custom input')
    await typeInto('#export-custom-pages', '1, 3-4')
    await pick('.export-go')
    expect(exportAs).toHaveBeenCalledWith({ format: 'png', pages: [1, 3, 4], dpi: 150 }, expect.any(Function))
    expect(keepChoices).toHaveBeenLastCalledWith({ format: 'png', pageChoice: 'custom', custom: '1, 3-4', dpi: 150 })
  })

  test('a list naming no page cannot be exported as pictures', async () => {
    mount(ExportModal, {
      documentName: 'r.pdf',
      currentPage: 1,
      pageCount: 2,
      exportAs: vi.fn(),
      choices: { format: 'jpg', pageChoice: 'custom', custom: '5', dpi: 72 },
    })
    await settle()
    expect(q('#export-format').value).toBe('jpg')
    expect(q('.export-go').disabled).toBe(true)
  })
})
