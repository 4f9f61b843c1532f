// Copies of the document in other forms: what the flows send to the native
// side, what they save under which name, and what the person is told; and
// what the password dialog lets through.
import { afterEach, describe, expect, test, vi } from 'vitest'
import { createApp, h, nextTick } from 'vue'
import { createAppI18n, t } from '../src/i18n/index.js'
import { createOutputFlow, formatSize, ownerPasswordGenerated, pdfaName, savings } from '../src/services/flows/output.js'
import EncryptModal from '../src/dialogs/output/EncryptModal.vue'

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
    [0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1048575, '1024.0 KB'], [1048576, '1.00 MB'], [5 * 1048576 + 524288, '5.50 MB'],
  ])('%i bytes read %s', (n, text) => expect(formatSize(n)).toBe(text))
  test.each([[1000, 250, '75.0'], [1000, 1000, '0.0'], [1000, 1200, '0.0'], [0, 0, '0.0']])('%i -> %i saves %s%%', (a, b, s) => expect(savings(a, b)).toBe(s))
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
    expect(invoke).toHaveBeenCalledWith('encrypt_pdf', { data: [37, 80, 68, 70], userPassword: 'sesame', ownerPassword: 'sesame', allowPrinting: true, allowCopying: true, allowModification: false })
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

let mounted = null
function mount(component, props) {
  const host = document.createElement('div')
  document.body.append(host)
  const view = createApp({ render: () => h(component, { isOpen: true, ...props }) }).use(createAppI18n({ locale: 'en' }))
  view.mount(host)
  mounted = { view, host }
}
afterEach(() => {
  mounted?.view.unmount()
  mounted?.host.remove()
  mounted = null
})
const q = (s) => document.querySelector(s)
const settle = async () => {
  for (let i = 0; i < 5; i++) await nextTick()
  await new Promise((r) => setTimeout(r, 0))
  await nextTick()
}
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
