// Copies of the document in other forms: what the flows send to the native
// side, what they save under which name, and what the person is told; and
// what the password dialog lets through.
import { describe, expect, test, vi } from 'vitest'
import { createAppI18n, t } from '../src/i18n/index.js'
import { createOutputFlow, ownerPasswordGenerated, pdfaName, savings } from '../src/flows/output.js'
import { formatSize } from '../src/services/bytes.js'
import EncryptModal from '../src/dialogs/output/EncryptModal.vue'
import CompressionModal from '../src/dialogs/output/CompressionModal.vue'
import PdfaExportModal from '../src/dialogs/output/PdfaExportModal.vue'
import { DEFAULT_OPTIONS, requestOptions, runnable, startingOptions } from '../src/dialogs/output/compression.js'
import { useDialogMount } from './dialogMount.js'

createAppI18n({ locale: 'en' })

const BYTES = new Uint8Array([37, 80, 68, 70])

// A context whose dialogs answer through `answer(name, props)`.
function setup({ invoke = vi.fn(async () => [1, 2, 3]), answer = async () => 'close', write, saveTo = '/tmp/out.pdf' } = {}) {
  const d = { id: 'd', name: 'Report.PDF', data: BYTES, pages: [], pageCount: 1, isXfa: false }
  const shown = []
  const ctx = {
    store: { activeDocument: d },
    invoke,
    t,
    messages: { showError: vi.fn((text) => shown.push(['error', text])), showInfo: vi.fn((text) => shown.push(['info', text])) },
    pdf: { write: write ?? vi.fn(async () => ({ bytes: BYTES, unwritten: null })) },
    files: { savePDFFile: vi.fn(async () => saveTo), uint8ArrayToBase64: (b) => Buffer.from(b).toString('base64') },
    dialogs: { open: vi.fn((name, props) => answer(name, props)) },
    settings: { KEYS: { compressOptions: 'k' }, readJson: () => undefined, writeJson: vi.fn() },
    refuseForXfa: () => false,
  }
  return { ctx, d, shown, flow: createOutputFlow(ctx) }
}

const ANSWER = { userPassword: 'sesame', ownerPassword: 'sesame', allowPrinting: true, allowCopying: true, allowModification: true }

describe('sizes, savings and names', () => {
  test.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.00 MB'],
    [5 * 1048576 + 524288, '5.50 MB'],
  ])('%i bytes read %s', (n, text) => expect(formatSize(n)).toBe(text))
  test.each([
    [1000, 250, '75.0'],
    [1000, 1000, '0.0'],
    [1000, 1200, '0.0'],
    [0, 0, '0.0'],
  ])('%i -> %i saves %s%%', (a, b, s) => expect(savings(a, b)).toBe(s))
  test('a PDF/A copy is named after its level', () => expect(pdfaName('report.pdf', '2b')).toBe('report_PDFA-2B.pdf'))
  test.each([
    [{ ...ANSWER }, false],
    [{ ...ANSWER, allowPrinting: false }, true],
    [{ ...ANSWER, allowCopying: false, ownerPassword: 'boss' }, false],
    [{ ...ANSWER, ownerPassword: '' }, true],
  ])('an owner password is generated for %o: %s', (a, generated) => expect(ownerPasswordGenerated(a)).toBe(generated))
})

describe('save with password', () => {
  test('the written bytes are encrypted, saved as a new file, and the document is left as it was', async () => {
    const invoke = vi.fn(async (name) => (name === 'encrypt_pdf' ? 'AQID' : true))
    const { ctx, d, shown, flow } = setup({
      invoke,
      answer: async (name, props) => {
        expect(name).toBe('encrypt')
        expect(props.documentName).toBe('Report.PDF')
        expect(await props.checkQpdf()).toBe(true)
        expect(await props.encrypt({ ...ANSWER, allowModification: false })).toBe(true)
        return 'encrypted'
      },
    })
    expect(await flow.openEncrypt()).toBe(true)
    expect(invoke).toHaveBeenCalledWith('encrypt_pdf', {
      data: new Uint8Array([37, 80, 68, 70]),
      userPassword: 'sesame',
      ownerPassword: 'sesame',
      allowPrinting: true,
      allowCopying: true,
      allowModification: false,
    })
    expect(ctx.files.savePDFFile).toHaveBeenCalledWith(new Uint8Array([1, 2, 3]), 'Report_encrypted.pdf')
    expect(shown).toEqual([['info', `${t('app.encrypt.success')}\n\n${t('app.encrypt.ownerGenerated')}`]])
    expect(d.data).toBe(BYTES)
  })

  test('a refusal is shown, keeps the dialog open (no save) and never shows the password', async () => {
    const invoke = vi.fn(async () => {
      throw 'Could not encrypt'
    })
    let kept
    const { ctx, shown, flow } = setup({ invoke, answer: async (_, props) => ((kept = await props.encrypt(ANSWER)), 'close') })
    expect(await flow.openEncrypt()).toBe(false)
    expect(kept).toBe(false)
    expect(shown).toEqual([['error', t('app.errors.encrypt', { error: 'Could not encrypt' })]])
    expect(JSON.stringify(shown)).not.toContain('sesame')
    expect(ctx.files.savePDFFile).not.toHaveBeenCalled()
  })

  test.each([
    ['a cancelled save dialog', null, []],
    ['a failing save', 'throw', [['error', t('app.errors.saveFile', { error: 'disk full' })]]],
  ])('%s tells no success', async (_, saveTo, expected) => {
    const { ctx, shown, flow } = setup({ answer: async (n, props) => (await props.encrypt(ANSWER), 'encrypted') })
    if (saveTo === 'throw') ctx.files.savePDFFile.mockRejectedValue('disk full')
    else ctx.files.savePDFFile.mockResolvedValue(saveTo)
    expect(await flow.openEncrypt()).toBe(false)
    expect(shown).toEqual(expected)
  })

  test('an XFA document or no document opens nothing', async () => {
    const { ctx, flow } = setup()
    ctx.refuseForXfa = () => true
    expect(await flow.openEncrypt()).toBe(false)
    ctx.store.activeDocument = null
    expect(await flow.openEncrypt()).toBe(false)
    expect(ctx.dialogs.open).not.toHaveBeenCalled()
  })
})

const { mount, q, settle } = useDialogMount()
function typeInto(css, value) {
  const el = q(css)
  el.value = value
  el.dispatchEvent(new Event('input'))
}
const tick = async (css) => {
  q(css).click()
  await settle()
}

describe('password dialog', () => {
  async function open(qpdf = true) {
    const encrypt = vi.fn(async () => true)
    mount(EncryptModal, { documentName: 'report.pdf', checkQpdf: async () => qpdf, encrypt })
    await settle()
    return encrypt
  }
  const press = async () => {
    q('.enc-form').dispatchEvent(new Event('submit', { cancelable: true }))
    await settle()
  }

  test('without qpdf it says how to install it and offers nothing to save', async () => {
    await open(false)
    expect(q('.enc-missing').textContent).toContain('sudo dnf install qpdf')
    expect(q('.enc-save').disabled).toBe(true)
  })

  test.each([
    ['no password', { pw: '', confirm: '' }, 'encrypt.enterPasswordError'],
    ['a different confirmation', { pw: 'a', confirm: 'b' }, 'encrypt.passwordMismatch'],
    ['an empty owner password', { pw: 'a', confirm: 'a', owner: '' }, 'encrypt.ownerPasswordRequiredError'],
  ])('%s is refused with its message', async (_, v, key) => {
    const encrypt = await open()
    expect(document.activeElement).toBe(q('#user-password'))
    typeInto('#user-password', v.pw)
    typeInto('#confirm-password', v.confirm)
    if ('owner' in v) await tick('.enc-use-owner')
    await settle()
    expect(q('.enc-save').disabled).toBe(true)
    await press()
    expect(q('.enc-error').textContent).toBe(t(key))
    expect(encrypt).not.toHaveBeenCalled()
  })

  test.each([
    ['the switch off sends the password as owner password', false, { ownerPassword: 'open sesame', allowCopying: true }],
    ['a separate owner password is sent as typed', true, { ownerPassword: 'boss', allowCopying: false }],
  ])('%s', async (_, separate, expected) => {
    const encrypt = await open()
    typeInto('#user-password', 'open sesame')
    typeInto('#confirm-password', 'open sesame')
    if (separate) {
      await tick('.enc-use-owner')
      typeInto('#owner-password', 'boss')
      await tick('.enc-allow-copying')
    }
    await settle()
    await tick('.enc-save')
    expect(encrypt).toHaveBeenCalledWith({ userPassword: 'open sesame', allowPrinting: true, allowModification: true, ...expected })
  })
})

describe('compression', () => {
  const REPORT = {
    original_size: 4000,
    compressed_size: 1000,
    before: { total: 4000 },
    after: { total: 1000 },
    features_before: {},
    features_after: {},
    log: [],
  }

  test.each([
    [
      'a smaller copy is saved and the sizes reported',
      REPORT,
      1,
      [['info', t('app.compression.complete', { original: '3.9 KB', compressed: '1000 B', savings: '75.0%', path: '/tmp/out.pdf' })]],
    ],
    [
      'a copy that is not smaller is not saved: the original stays',
      { ...REPORT, compressed_size: 4100 },
      0,
      [['info', t('app.compression.noReduction', { original: '3.9 KB', compressed: '4.0 KB' })]],
    ],
  ])('%s', async (_, report, saves, expected) => {
    const invoke = vi.fn(async (name) => (name === 'compress_pdf' ? { data: 'AQID', report } : true))
    const { ctx, shown, flow } = setup({
      invoke,
      answer: async (name, props) => {
        expect(name).toBe('compress')
        const bytes = await props.loadBytes()
        const answer = await props.compress(bytes, { preset: 'ebook' })
        props.onSave({ bytes: new Uint8Array([1, 2, 3]), original: answer.report.original_size, compressed: answer.report.compressed_size })
        return 'compressed'
      },
    })
    await flow.openCompress()
    expect(invoke).toHaveBeenCalledWith('compress_pdf', { data: new Uint8Array([37, 80, 68, 70]), options: { preset: 'ebook' } })
    expect(ctx.files.savePDFFile).toHaveBeenCalledTimes(saves)
    if (saves) expect(ctx.files.savePDFFile).toHaveBeenCalledWith(new Uint8Array([1, 2, 3]), 'Report_compressed.pdf')
    expect(shown).toEqual(expected)
  })

  test('bytes that cannot be written close the dialog with the error', async () => {
    const { shown, flow } = setup({
      write: vi.fn(async () => {
        throw new Error('bad mark')
      }),
      answer: async (_, props) => (await props.loadBytes().catch(() => 'closed')) && 'close',
    })
    expect(await flow.openCompress()).toBe(false)
    expect(shown).toEqual([['error', t('compress.compressionFailed', { error: 'bad mark' })]])
  })
})

describe('compression options', () => {
  test.each([
    ['screen with colour kept merges layers unasked', { preset: 'screen' }, true, { merge_layers: true, color_dpi: null, jpeg_quality: null }],
    [
      'lossless sends no resolutions and no quality',
      { preset: 'lossless', color_dpi: 150, jpeg_quality: 'low' },
      true,
      { merge_layers: false, color_dpi: null, jpeg_quality: null },
    ],
    ['lossless to grey merges layers', { preset: 'lossless', color_conversion: 'gray' }, true, { merge_layers: true }],
    ['a chosen quality is sent', { preset: 'printer', jpeg_quality: 'high', gray_dpi: 0 }, true, { jpeg_quality: 'high', gray_dpi: 0 }],
    [
      'without Ghostscript the stored preset becomes lossless',
      { preset: 'screen', merge_layers: true, color_conversion: 'gray' },
      false,
      { preset: 'lossless', merge_layers: false, color_conversion: 'keep' },
    ],
  ])('%s', (_, stored, gs, expected) => {
    const sent = requestOptions(startingOptions(stored, gs))
    expect(sent).toMatchObject(expected)
    expect(runnable(startingOptions(stored, gs), gs)).toBe(true)
  })

  test('stored options keep the defaults for what they lack and drop unknown keys', () => {
    expect(startingOptions({ remove_tags: true, extra: 1 }, true)).toEqual({ ...DEFAULT_OPTIONS, remove_tags: true })
    expect(startingOptions('garbage', true)).toEqual(DEFAULT_OPTIONS)
    expect(runnable({ ...DEFAULT_OPTIONS, preset: 'ebook' }, false)).toBe(false)
  })
})

describe('compression dialog', () => {
  const REPORT = {
    original_size: 2048,
    compressed_size: 2048,
    before: { images: 0, fonts: 512, content: 1024, total: 2048 },
    after: { images: 0, fonts: 512, content: 1024, total: 2048 },
    features_before: { pages: 2, tagged: true, comments: 0 },
    features_after: { pages: 2, tagged: false, comments: 0 },
    log: [{ code: 'removed_thumbnails', count: 2 }, { code: 'something_new' }],
  }
  async function open(gs, compress = vi.fn(async () => ({ data: 'AQID', report: REPORT }))) {
    const onSave = vi.fn()
    mount(CompressionModal, {
      documentName: 'big.pdf',
      loadBytes: async () => new Uint8Array(3000),
      checkGhostscript: async () => gs,
      checkFlatpak: async () => false,
      compress,
      onSave,
    })
    await settle()
    return { compress, onSave }
  }

  test('without Ghostscript only lossless is offered, and it runs', async () => {
    const { compress } = await open(false)
    expect(q('.cmp-missing').textContent).toContain('sudo apt install ghostscript')
    expect(q('.cmp-preset-screen input').disabled).toBe(true)
    expect(q('.cmp-preset-lossless input').checked).toBe(true)
    expect(q('.cmp-size').textContent).toContain('2.9 KB')
    await tick('.cmp-run')
    expect(compress.mock.calls[0][1]).toMatchObject({ preset: 'lossless', merge_layers: false })
  })

  test('the report shows the classes with space, the features and the log; a copy that did not shrink is not offered', async () => {
    await open(true)
    await tick('.cmp-run')
    expect(q('.cmp-summary').textContent).toBe(t('compress.resultNotSmaller', { before: '2.0 KB', after: '2.0 KB' }))
    expect([...document.querySelectorAll('.cmp-space tr[data-class]')].map((r) => r.dataset.class)).toEqual(['fonts', 'content', 'total'])
    expect([...document.querySelectorAll('.cmp-features tr[data-feature]')].map((r) => [r.dataset.feature, r.classList.contains('changed')])).toEqual([
      ['pages', false],
      ['tagged', true],
    ])
    expect([...document.querySelectorAll('.cmp-log li')].map((l) => l.textContent)).toEqual(['2 thumbnails removed', 'something_new'])
    expect(q('.cmp-save')).toBeNull()
    // Both tables have the same three columns, so they line up.
    for (const table of document.querySelectorAll('.cmp-result table'))
      expect([...table.querySelectorAll('col')].map((c) => c.className)).toEqual(['cmp-col-name', 'cmp-col-value', 'cmp-col-value'])
  })

  test('a smaller copy is offered for saving, and the reduced resolution has its unit', async () => {
    const report = { ...REPORT, compressed_size: 1024, log: [{ code: 'images_reduced', count: 3, value: '150' }] }
    const { onSave } = await open(
      true,
      vi.fn(async () => ({ data: 'AQID', report })),
    )
    await tick('.cmp-run')
    expect([...document.querySelectorAll('.cmp-log li')].map((l) => l.textContent)).toEqual(['Pictures reduced to 150 ppi'])
    await tick('.cmp-save')
    expect(onSave).toHaveBeenCalledWith({ bytes: new Uint8Array([1, 2, 3]), original: 2048, compressed: 1024 })
  })

  test('a failure stays in the dialog for another try', async () => {
    await open(
      true,
      vi.fn(async () => Promise.reject('gs crashed')),
    )
    await tick('.cmp-run')
    expect(q('.cmp-error').textContent).toBe(t('compress.compressionFailed', { error: 'gs crashed' }))
    expect(q('.cmp-run').disabled).toBe(false)
  })
})

describe('PDF/A export', () => {
  test("the converted bytes are saved under the level's name", async () => {
    const invoke = vi.fn(async (name) => (name === 'convert_to_pdfa' ? { data: [1, 2], conformance: '2b' } : true))
    const { ctx, flow } = setup({ invoke, answer: async (_, props) => ((await props.convert(await props.loadBytes(), '2b')) ? 'exported' : 'close') })
    expect(await flow.openPdfa()).toBe('exported')
    expect(invoke).toHaveBeenCalledWith('convert_to_pdfa', { data: new Uint8Array([37, 80, 68, 70]), options: { conformance: '2b' } })
    expect(ctx.files.savePDFFile).toHaveBeenCalledWith(new Uint8Array([1, 2]), 'Report_PDFA-2B.pdf')
  })

  async function open({ gs = true, convert = vi.fn(async () => '/tmp/x.pdf') } = {}) {
    mount(PdfaExportModal, {
      documentName: 'report.pdf',
      loadBytes: async () => new Uint8Array(2048),
      checkGhostscript: async () => gs,
      checkFlatpak: async () => true,
      convert,
    })
    await settle()
    return convert
  }

  test('without Ghostscript it explains, inside Flatpak, and exports nothing', async () => {
    await open({ gs: false })
    expect(q('.pdfa-missing').textContent).toContain(t('pdfa.gsHintFlatpak'))
    expect(q('.pdfa-export').disabled).toBe(true)
  })

  test.each([
    ['a cancelled save dialog keeps the dialog open', async () => null, ''],
    ['a failed conversion is shown in the dialog', async () => Promise.reject('no fonts'), t('pdfa.conversionFailed', { error: 'no fonts' })],
  ])('%s', async (_, converting, said) => {
    const convert = await open({ convert: vi.fn(converting) })
    expect(q('.pdfa-size').textContent).toContain('2.0 KB')
    await tick('.pdfa-level-3b input')
    await tick('.pdfa-export')
    expect(convert).toHaveBeenCalledWith(new Uint8Array(2048), '3b')
    expect(q('.pdfa-error')?.textContent ?? '').toBe(said)
    expect(q('.pdfa-export').disabled).toBe(false)
  })
})
