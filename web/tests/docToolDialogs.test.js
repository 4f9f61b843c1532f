// The document tools' dialogs as a person sees and uses them: what the OCR
// dialog offers, what the Bates and header/footer dialogs send, and what the
// signature dialog says of each kind of signature record.
import { describe, expect, test, vi } from 'vitest'
import OCRModal from '../src/dialogs/tools/OCRModal.vue'
import BatesModal from '../src/dialogs/tools/BatesModal.vue'
import HeaderFooterModal from '../src/dialogs/tools/HeaderFooterModal.vue'
import DigitalSignatureModal from '../src/dialogs/tools/DigitalSignatureModal.vue'
import { useDialogMount } from './dialogMount.js'

const { mount, unmount, q, settle, all } = useDialogMount()
function typeInto(el, value) {
  el.value = value
  el.dispatchEvent(new Event('input'))
}

describe('OCR dialog', () => {
  const open = (installed, recognise = vi.fn()) => {
    mount(OCRModal, { pageCount: 4, currentPage: 2, availability: async () => ({ available: true, installed }), recognise })
    return recognise
  }

  test('with only French installed, English is disabled and French is chosen; the last language stays', async () => {
    open(['fra', 'osd'])
    await settle()
    expect(q('[data-language="eng"]').disabled).toBe(true)
    expect(all('.ocr-language.selected').map((b) => b.dataset.language)).toEqual(['fra'])
    q('[data-language="fra"]').click()
    await settle()
    expect(all('.ocr-language.selected').map((b) => b.dataset.language)).toEqual(['fra'])
  })

  test('without an installed list every language can be chosen', async () => {
    open([])
    await settle()
    expect(all('.ocr-language:disabled')).toEqual([])
  })

  test('unavailable recognition shows how to install it and cannot start', async () => {
    mount(OCRModal, { pageCount: 1, availability: async () => ({ available: false, installed: [] }), recognise: vi.fn() })
    await settle()
    expect(q('.ocr-unavailable').textContent).toContain('sudo dnf install tesseract')
    expect(q('.ocr-start').disabled).toBe(true)
  })

  test.each([
    ['searchable', false],
    ['editable', true],
  ])('the request carries the custom pages; in %s mode the annotations hint shows: %s', async (mode, hint) => {
    const recognise = open(
      [],
      vi.fn(async () => ({ results: [{ confidence: 80 }, { confidence: 91 }], alreadyText: [3] })),
    )
    await settle()
    q(`.ocr-mode-${mode}`).click()
    q('.ocr-range-custom').click()
    await settle()
    typeInto(q('.ocr-custom-pages'), '3-1, 2, 4-9')
    await settle()
    expect(q('.ocr-pages-line').textContent).toBe('2 pages')
    q('.ocr-start').click()
    await settle()
    expect(recognise.mock.calls[0][0]).toMatchObject({ languages: ['eng'], customPages: [2, 4], mode })
    expect(q('.ocr-summary').textContent).toBe('Processed 2 pages with average confidence of 86%')
    expect(q('.ocr-already-text').textContent).toBe('Page(s) 3 already have text and were skipped.')
    expect(!!q('.ocr-annotations-hint')).toBe(hint)
  })

  test('Stop aborts the run and the dialog says the document was not changed', async () => {
    let signal
    open(
      [],
      vi.fn((_, how) => {
        signal = how.signal
        return new Promise((resolve) => signal.addEventListener('abort', () => resolve({ stopped: true })))
      }),
    )
    await settle()
    q('.ocr-start').click()
    await settle()
    expect(q('.ocr-stop')).not.toBeNull()
    q('.ocr-stop').click()
    await settle()
    expect(signal.aborted).toBe(true)
    expect(q('.ocr-stopped').textContent).toBe('Text recognition was stopped. The document was not changed.')
  })
})

describe('Bates dialog', () => {
  test('the preview spans the pages; out-of-range numbers are clamped when sent', async () => {
    const apply = vi.fn(async () => true)
    mount(BatesModal, { pageCount: 12, apply })
    await settle()
    typeInto(q('#bates-prefix'), 'ACME-')
    await settle()
    expect(q('.bates-preview').textContent).toBe('ACME-000001 … ACME-000012')
    typeInto(q('#bates-digits'), '20')
    typeInto(q('#bates-start'), '-4')
    typeInto(q('#bates-size'), '40')
    await settle()
    q('.bates-apply').click()
    await settle()
    expect(apply).toHaveBeenCalledWith({ prefix: 'ACME-', suffix: '', start: 0, digits: 12, position: 'footer', align: 'right', fontSize: 24 })
  })
})

describe('header and footer dialog', () => {
  test('all boxes blank cannot be applied; a preset replaces typed text; a token lands in the footer centre', async () => {
    const apply = vi.fn(async () => true)
    mount(HeaderFooterModal, { pageCount: 10, title: 'Report', fileName: 'report.pdf', apply })
    await settle()
    expect(q('.hf-footer-center').value).toBe('Page {page} of {pages}')
    typeInto(q('.hf-footer-center'), '  ')
    await settle()
    expect(q('.hf-preset').value).toBe('custom')
    expect(q('.hf-apply').disabled).toBe(true)
    const preset = q('.hf-preset')
    preset.value = 'pageNumber'
    preset.dispatchEvent(new Event('change'))
    await settle()
    expect([q('.hf-footer-center').value, q('.hf-footer-right').value]).toEqual(['', '{page}'])
    q('[data-token="{title}"]').click()
    await settle()
    expect(q('.hf-footer-center').value).toBe('{title}')
    typeInto(q('.hf-from'), '3')
    await settle()
    expect(q('.hf-preview-page').textContent).toBe('Page 3')
    expect(all('.hf-preview-band')[1].textContent).toBe('Report1')
    q('.hf-apply').click()
    await settle()
    const [settings, context] = apply.mock.calls[0]
    expect(settings).toMatchObject({ footer: { left: '', center: '{title}', right: '{page}' }, fromPage: 3, toPage: null, startNumber: 1, fontSize: 10 })
    expect(context).toMatchObject({ title: 'Report', fileName: 'report.pdf' })
  })

  test('size, font and colour are kept for the next opening; the texts and range start afresh', async () => {
    const apply = vi.fn(async () => true)
    mount(HeaderFooterModal, { pageCount: 10, apply })
    await settle()
    typeInto(q('.hf-size'), '14')
    const family = q('.hf-family')
    family.value = 'serif'
    family.dispatchEvent(new Event('change'))
    typeInto(q('.hf-color'), '#cc0000')
    typeInto(q('.hf-from'), '4')
    typeInto(q('.hf-footer-center'), 'draft')
    await settle()
    unmount()
    mount(HeaderFooterModal, { pageCount: 10, apply })
    await settle()
    expect([q('.hf-size').value, q('.hf-family').value, q('.hf-color').value]).toEqual(['14', 'serif', '#cc0000'])
    expect([q('.hf-from').value, q('.hf-footer-center').value]).toEqual(['1', 'Page {page} of {pages}'])
    q('.hf-apply').click()
    await settle()
    expect(apply.mock.calls[0][0]).toMatchObject({ fontSize: 14, family: 'serif', color: '#cc0000', fromPage: 1 })
  })
})

describe('signature dialog', () => {
  const record = (extra) => ({
    fieldName: 'Signature1',
    signerName: 'Ann Signer',
    issuer: 'Ann Signer',
    signedAt: new Date(Date.UTC(2026, 0, 2)),
    reason: null,
    location: null,
    digestIntact: true,
    signatureValid: true,
    coversWholeDocument: true,
    digestAlgorithm: 'sha256',
    weakDigest: false,
    ...extra,
  })

  test.each([
    ['intact', record(), 'intact', 'Intact; signer identity not verified'],
    ['changed after signing', record({ digestIntact: false }), 'modified', 'INVALID — the document was modified after this signature was applied.'],
    [
      'not matching its certificate',
      record({ signatureValid: false }),
      'badSignature',
      'INVALID — the signature does not verify against the signer certificate.',
    ],
    [
      'malformed',
      record({ digestIntact: false, signatureValid: false, error: 'Malformed signature dictionary' }),
      'error',
      'Could not verify: Malformed signature dictionary',
    ],
  ])('a signature %s is shown as %s, never as valid', async (_, r, status, says) => {
    mount(DigitalSignatureModal, { pageCount: 1, validate: async () => [r], chooseCertificate: vi.fn(), sign: vi.fn() })
    await settle()
    expect(q('.sig-record').dataset.status).toBe(status)
    expect(q('.sig-status').textContent).toBe(says)
    expect(q('.signature-modal').textContent).not.toMatch(/\bvalid\b/i)
  })

  test('a weak digest and a partial coverage are named', async () => {
    mount(DigitalSignatureModal, {
      pageCount: 1,
      validate: async () => [record({ digestAlgorithm: 'sha1', weakDigest: true, coversWholeDocument: false })],
      chooseCertificate: vi.fn(),
      sign: vi.fn(),
    })
    await settle()
    expect(q('.sig-weak').textContent).toMatch(/^Signed with SHA-1, a digest that is no longer safe/)
    expect(q('.sig-partial')).not.toBeNull()
  })

  test('signing sends the trimmed request with the stamp page once a certificate is chosen', async () => {
    const sign = vi.fn(async () => false)
    const data = new Uint8Array([1, 2])
    mount(DigitalSignatureModal, { pageCount: 3, currentPage: 2, validate: async () => [], chooseCertificate: async () => ({ name: 'me.p12', data }), sign })
    await settle()
    expect(q('.sig-none')).not.toBeNull()
    expect(q('.sig-sign-button').disabled).toBe(true)
    q('.sig-choose').click()
    await settle()
    expect(q('.sig-choose').textContent).toBe('me.p12')
    typeInto(q('#sig-password'), 'pw')
    typeInto(q('#sig-reason'), '  Approved ')
    typeInto(q('#sig-location'), '   ')
    await settle()
    q('.sig-sign-button').click()
    await settle()
    expect(sign).toHaveBeenCalledWith({ p12Data: data, password: 'pw', reason: 'Approved', location: undefined, visiblePage: 2 })
  })
})
