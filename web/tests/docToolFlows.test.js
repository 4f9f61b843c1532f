// The document tools' flows over real documents: text recognition (with the
// native answer given by the test), Bates numbers, headers and footers, and
// signing with a certificate openssl makes.
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { beforeEach, describe, expect, test, vi } from 'vitest'
import { PDFDocument, StandardFonts } from 'pdf-lib'
import { createAppI18n, t } from '../src/i18n/index.js'
import { createOcrFlow, groupParagraphs, ocrAnnotations } from '../src/flows/ocr.js'
import { parsePageRanges } from '../src/services/export/pageRanges.js'
import { boxToDisplay } from '../src/services/pageFrame.js'
import { createPageNumberingFlow } from '../src/flows/headersAndBates.js'
import { withoutPdf } from '../src/services/fileNames.js'
import { createSigningFlow, signedName } from '../src/flows/signing.js'
import { getPageText } from '../src/services/pdf/textExtraction.js'
import { setFallbackFontBytes } from '../src/services/pdf/fonts.js'
import { fixtureFolder, usePdfWorker } from './pdfFixtures.js'

createAppI18n({ locale: 'en' })
usePdfWorker()
setFallbackFontBytes(fs.readFileSync(path.resolve('node_modules/dejavu-fonts-ttf/ttf/DejaVuSans.ttf')))
const { dir, checked } = fixtureFolder('brevane-doctools-')

// Pages of 300 x 300 points; `texts[i]` is drawn on page i+1 when given.
async function documentOf(texts, { title } = {}) {
  const doc = await PDFDocument.create()
  const font = await doc.embedFont(StandardFonts.Helvetica)
  for (const text of texts) {
    const page = doc.addPage([300, 300])
    if (text) page.drawText(text, { x: 20, y: 250, size: 14, font })
  }
  if (title) doc.setTitle(title)
  return doc.save()
}

const pagesOf = (count) =>
  Array.from({ length: count }, (_, i) => ({ pageNumber: i + 1, originalPageIndex: i, rotation: 0, width: 300, height: 300, annotations: [] }))

function setup(data, pageCount, { invoke = vi.fn(), viewer = {}, now = () => Date.now(), write } = {}) {
  const d = { id: 'd', name: 'case.pdf', path: '/tmp/case.pdf', data, pageCount, currentPage: 1, pages: pagesOf(pageCount), isXfa: false }
  const store = {
    activeDocument: d,
    snapshotDocument: vi.fn(() => ({ data: d.data })),
    recordContentChange: vi.fn(),
    updateDocument: vi.fn((id, changes) => Object.assign(d, changes)),
    addAnnotations: vi.fn(),
  }
  const shown = []
  const messages = {
    showError: vi.fn(async (text) => shown.push(['error', text])),
    showInfo: vi.fn(async (text) => shown.push(['info', text])),
    message: vi.fn(async (text, o) => shown.push([o?.kind ?? 'info', text])),
  }
  const pdf = {
    write: write ?? vi.fn(async (doc) => ({ bytes: doc.data, unwritten: null })),
    load: vi.fn(async (bytes) => {
      const loaded = await PDFDocument.load(bytes)
      return { data: bytes, pageCount: loaded.getPageCount(), pages: pagesOf(loaded.getPageCount()), outline: [] }
    }),
  }
  const files = { savePDFFile: vi.fn(async () => '/tmp/case_signed.pdf'), openCertificateFile: vi.fn() }
  const dialogs = { open: vi.fn(async () => 'close') }
  const ctx = {
    store,
    messages,
    pdf,
    files,
    dialogs,
    invoke,
    t,
    now,
    viewer: () => viewer,
    refuseForXfa: () => false,
    dropRendered: vi.fn(),
  }
  return { d, ctx, store, shown, pdf, files, dialogs }
}

describe('text recognition', () => {
  test.each([
    ['5-3, 2', 10, [2]],
    ['0-2', 10, [1, 2]],
    ['1-3, 5, 7-10', 8, [1, 2, 3, 5, 7, 8]],
    ['3, x, 3, 12', 10, [3]],
    [' , ', 10, []],
  ])('the custom range %j of %i pages is %j', (text, count, pages) => {
    expect(parsePageRanges(text, count)).toEqual(pages)
  })

  const para = (x0, y0, x1, y1, text = 'word') => ({ text, bbox: { x0, y0, x1, y1 }, lines: [{ text, bbox: { x0, y0, x1, y1: y0 + 20 } }] })
  test.each([
    ['10 apart under each other', [para(0, 0, 100, 20), para(0, 30, 100, 50)], 1],
    ['200 apart side by side', [para(0, 0, 100, 20), para(300, 30, 400, 50)], 2],
    ['far apart vertically', [para(0, 0, 100, 20), para(0, 200, 100, 220)], 2],
  ])('paragraphs %s make %i groups', (_, paragraphs, count) => {
    expect(groupParagraphs(paragraphs)).toHaveLength(count)
  })

  test('a group becomes a locked white cover and a text box, scaled to the page', () => {
    const result = { pageNumber: 2, canvasWidth: 600, canvasHeight: 600, paragraphs: [para(100, 100, 300, 140, 'Hello')] }
    const [cover, box] = ocrAnnotations([result], pagesOf(2), { now: () => 5, random: () => 0.5 })
    expect(cover).toMatchObject({ type: 'rectangle', pageNumber: 2, x: 40, y: 44, width: 120, height: 32, color: '#FFFFFF', fillStyle: 'solid', locked: true })
    expect(box).toMatchObject({ type: 'text', pageNumber: 2, x: 50, y: 50, width: 100, height: 20, content: 'Hello', fontSize: 15, fontFamily: 'Helvetica' })
    expect(box.id).toMatch(/^ocr-5-[0-9a-z]{7}$/)
  })

  // A page shown 400 x 300 (turned a quarter: 300 x 400 unturned), read from
  // a picture of it at twice its size. The text box lies over the words as
  // shown; each row gives where that is on the unturned page.
  test.each([
    [0, { x: 50, y: 50, width: 100, height: 20 }],
    [90, { x: 50, y: 250, width: 20, height: 100 }],
    [180, { x: 250, y: 230, width: 100, height: 20 }],
    [270, { x: 230, y: 50, width: 20, height: 100 }],
  ])('on a page turned %i degrees the cover and the text box are kept where the words are shown', (turn, storedText) => {
    const result = { pageNumber: 1, canvasWidth: 800, canvasHeight: 600, paragraphs: [para(100, 100, 300, 140, 'Hello')] }
    const page = { pageNumber: 1, rotation: turn, width: 400, height: 300 }
    const [cover, box] = ocrAnnotations([result], [page])
    expect(box).toMatchObject({ type: 'text', content: 'Hello', ...storedText })
    const [W, H] = turn % 180 ? [300, 400] : [400, 300]
    expect(boxToDisplay(box, turn, W, H)).toEqual({ left: 50, top: 50, width: 100, height: 20 })
    expect(cover).toMatchObject({ type: 'rectangle', locked: true })
    expect(boxToDisplay(cover, turn, W, H)).toEqual({ left: 40, top: 44, width: 120, height: 32 })
  })

  // The native answer for one word filling most of the page picture.
  const answer = (word) => ({
    text: word,
    confidence: 91,
    image_width: 600,
    image_height: 600,
    paragraphs: word
      ? [
          {
            text: word,
            confidence: 91,
            x0: 60,
            y0: 100,
            x1: 400,
            y1: 160,
            lines: [{ text: word, x0: 60, y0: 100, x1: 400, y1: 160, words: [{ text: word, confidence: 91, x0: 60, y0: 100, x1: 400, y1: 160 }] }],
          },
        ]
      : [],
  })
  const image = { dataUrl: 'data:image/png;base64,iVBORw0K', width: 600, height: 600 }
  const viewer = { getRenderedPageForOCR: vi.fn(async () => image) }
  const ocrInvoke = (word, gate) =>
    vi.fn(async (name) => {
      if (name !== 'run_ocr') throw new Error(`unexpected ${name}`)
      await gate?.()
      return answer(word)
    })

  test('searchable: pages with text are skipped and named; the others get an invisible layer as one undo step', async () => {
    const invoke = ocrInvoke('Recognised')
    const s = setup(await documentOf(['Typed page', null]), 2, { invoke, viewer })
    const progress = []
    const outcome = await createOcrFlow(s.ctx).recognise(
      s.d,
      { languages: ['eng'], customPages: [1, 2], mode: 'searchable' },
      { onProgress: (p) => progress.push(p) },
    )
    expect(outcome.alreadyText).toEqual([1])
    expect(outcome.results.map((r) => r.pageNumber)).toEqual([2])
    expect(invoke).toHaveBeenCalledOnce()
    expect(invoke.mock.calls[0][1]).toMatchObject({ imageBase64: 'iVBORw0K', width: 600, height: 600, languages: ['eng'] })
    expect(progress[0]).toMatchObject({ status: 'Reading page 2…', progress: 0, currentPage: 1, totalPages: 1 })
    checked(s.d.data)
    expect((await getPageText(s.d.data, 2)).trim()).toBe('Recognised')
    expect((await getPageText(s.d.data, 1)).trim()).toBe('Typed page')
    expect(s.store.recordContentChange).toHaveBeenCalledWith('d', expect.anything(), 'history.ocr')
    expect(s.shown).toEqual([])
  })

  test('editable: the text becomes annotations in one step and the file is unchanged', async () => {
    const data = await documentOf([null])
    const s = setup(data, 1, { invoke: ocrInvoke('Boxed'), viewer })
    await createOcrFlow(s.ctx).recognise(s.d, { languages: ['eng'], customPages: [1], mode: 'editable' })
    expect(s.store.addAnnotations).toHaveBeenCalledOnce()
    const [, added] = s.store.addAnnotations.mock.calls[0]
    expect(added.map((a) => [a.type, a.content])).toEqual([
      ['rectangle', undefined],
      ['text', 'Boxed'],
    ])
    expect(s.d.data).toBe(data)
    expect(s.store.recordContentChange).not.toHaveBeenCalled()
  })

  test.each([
    ['nothing recognised', ocrInvoke(''), 'No text was recognised on the pages, so nothing was added.'],
    [
      'tesseract failing',
      vi.fn(async () => {
        throw 'tesseract exited with 1'
      }),
      'Text recognition failed: tesseract exited with 1',
    ],
    [
      'a failure shown as it is',
      vi.fn(async () => {
        throw new Error('Failed to initialize tesseract')
      }),
      'Failed to initialize tesseract',
    ],
  ])('%s is a failure shown to the person; the document is unchanged', async (_, invoke, text) => {
    const data = await documentOf([null])
    const s = setup(data, 1, { invoke, viewer })
    expect(await createOcrFlow(s.ctx).recognise(s.d, { languages: ['eng'], customPages: [1], mode: 'searchable' })).toBeNull()
    expect(s.shown).toEqual([['error', text]])
    expect(s.d.data).toBe(data)
    expect(s.store.updateDocument).not.toHaveBeenCalled()
  })

  test('Stop ends the run after the page being read and changes nothing', async () => {
    const controller = new AbortController()
    const invoke = ocrInvoke('Word', () => controller.abort())
    const data = await documentOf([null, null, null])
    const s = setup(data, 3, { invoke, viewer })
    const outcome = await createOcrFlow(s.ctx).recognise(s.d, { languages: ['eng'], customPages: [1, 2, 3], mode: 'searchable' }, { signal: controller.signal })
    expect(outcome).toEqual({ stopped: true })
    expect(invoke).toHaveBeenCalledOnce()
    expect(s.d.data).toBe(data)
    expect(s.shown).toEqual([])
  })

  test('only pages with text: nothing is sent for recognition and nothing changes', async () => {
    const invoke = ocrInvoke('x')
    const data = await documentOf(['Already typed'])
    const s = setup(data, 1, { invoke, viewer })
    expect(await createOcrFlow(s.ctx).recognise(s.d, { languages: ['eng'], customPages: [1], mode: 'searchable' })).toEqual({ results: [], alreadyText: [1] })
    expect(invoke).not.toHaveBeenCalled()
    expect(s.d.data).toBe(data)
  })

  test('without the viewer it says so', async () => {
    const s = setup(await documentOf([null]), 1)
    s.ctx.viewer = () => null
    expect(await createOcrFlow(s.ctx).recognise(s.d, { languages: ['eng'], customPages: [1], mode: 'searchable' })).toBeNull()
    expect(s.shown).toEqual([['error', 'The page viewer is not ready yet.']])
  })
})

describe('Bates numbers and headers and footers', () => {
  test('Bates numbers run across the pages as one undo step', async () => {
    const s = setup(await documentOf(['One', 'Two', 'Three']), 3)
    const flow = createPageNumberingFlow(s.ctx)
    expect(await flow.applyBates(s.d, { prefix: 'CASE-', suffix: '', start: 7, digits: 6, position: 'footer', align: 'right', fontSize: 10 })).toBe(true)
    checked(s.d.data)
    for (const [n, label] of [
      [1, 'CASE-000007'],
      [2, 'CASE-000008'],
      [3, 'CASE-000009'],
    ])
      expect(await getPageText(s.d.data, n)).toContain(label)
    expect(s.store.recordContentChange).toHaveBeenCalledWith('d', expect.anything(), 'history.bates')
  })

  test('headers and footers in Greek are written whole, on the chosen pages only', async () => {
    const s = setup(await documentOf(['a', 'b', 'c']), 3)
    const settings = {
      header: { left: '', center: 'Σελίδα {page} από {pages}', right: '' },
      footer: { left: '', center: '', right: '' },
      fromPage: 2,
      toPage: null,
      startNumber: 1,
      fontSize: 10,
      family: 'sans-serif',
      color: '#000000',
    }
    expect(await createPageNumberingFlow(s.ctx).applyBands(s.d, settings, { title: 'T', fileName: 'case.pdf', date: 'today' })).toBe(true)
    expect(await getPageText(s.d.data, 1)).not.toContain('Σελίδα')
    expect(await getPageText(s.d.data, 2)).toContain('Σελίδα 1 από 2')
    expect(await getPageText(s.d.data, 3)).toContain('Σελίδα 2 από 2')
    expect(s.store.recordContentChange).toHaveBeenCalledWith('d', expect.anything(), 'history.headerFooter')
  })

  test('a failure is shown with its reason and the document keeps its content', async () => {
    const data = await documentOf(['a'])
    const s = setup(data, 1, {
      write: vi.fn(async () => {
        throw new Error('disk on fire')
      }),
    })
    expect(await createPageNumberingFlow(s.ctx).applyBates(s.d, { start: 1, digits: 6 })).toBe(false)
    expect(s.shown).toEqual([['error', 'Error applying Bates numbers: disk on fire']])
    expect(s.d.data).toBe(data)
  })

  test.each([
    ['the document title', { title: '  Annual Report ' }, 'case.pdf', 'Annual Report'],
    ['the file name without .PDF when the title is blank', { title: '  ' }, 'case.PDF', 'case'],
    ['the file name when there is no title', {}, 'notes.pdf', 'notes'],
  ])('the header/footer title is %s', async (_, info, name, title) => {
    const s = setup(await documentOf(['a'], info), 1)
    s.d.name = name
    expect(await createPageNumberingFlow(s.ctx).titleOf(s.d)).toBe(title)
  })
})

describe('signing', () => {
  const ssl = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: 'pipe' })
  function p12(name, { keys = true } = {}) {
    ssl('req', '-x509', '-newkey', 'rsa:2048', '-keyout', `${name}.key`, '-out', `${name}.crt`, '-days', '2', '-nodes', '-subj', `/CN=${name}`)
    const args = ['pkcs12', '-export', '-in', `${name}.crt`, '-out', `${name}.p12`, '-passout', 'pass:secret']
    ssl(...(keys ? [...args, '-inkey', `${name}.key`] : [...args, '-nokeys']))
    return new Uint8Array(fs.readFileSync(path.join(dir, `${name}.p12`)))
  }
  let signer
  let keyless
  beforeEach(() => {
    signer ??= p12('Flow Signer')
    keyless ??= p12('No Key', { keys: false })
  })

  test.each([
    ['case.pdf', 'case_signed.pdf'],
    ['Case.PDF', 'Case_signed.pdf'],
    ['notes', 'notes_signed.pdf'],
    ['a.pdf.pdf', 'a.pdf_signed.pdf'],
  ])('%s is offered as %s', (name, signed) => {
    expect(signedName(name)).toBe(signed)
    expect(withoutPdf(name) + '_signed.pdf').toBe(signed)
  })

  test('a signed copy is offered for saving; its signature checks as intact; the document is unchanged', async () => {
    const data = await documentOf(['Contract'])
    const s = setup(data, 1)
    const flow = createSigningFlow(s.ctx)
    expect(await flow.sign(s.d, { p12Data: signer, password: 'secret', reason: 'Approval', visiblePage: 1 })).toBe(true)
    const [bytes, name] = s.files.savePDFFile.mock.calls[0]
    expect(name).toBe('case_signed.pdf')
    const [record] = await flow.validate(bytes)
    expect(record).toMatchObject({ signerName: 'Flow Signer', digestIntact: true, signatureValid: true, coversWholeDocument: true, reason: 'Approval' })
    expect(s.shown).toEqual([['info', 'Signed copy saved.']])
    expect(s.d.data).toBe(data)
  })

  test('an expired certificate signs, and the person is told', async () => {
    const s = setup(await documentOf(['Contract']), 1, { now: () => Date.now() + 10 * 86400000 })
    expect(await createSigningFlow(s.ctx).sign(s.d, { p12Data: signer, password: 'secret' })).toBe(true)
    expect(s.shown).toHaveLength(1)
    expect(s.shown[0][0]).toBe('warning')
    expect(s.shown[0][1]).toMatch(/^Signed copy saved\.\n\nThe certificate expired on .+\. The document was signed, but others may not accept the signature\.$/)
  })

  test.each([
    ['a wrong password', () => ({ p12Data: signer, password: 'guess' }), 'Signing failed: Could not open the certificate file: the password is wrong'],
    ['a file without a key', () => ({ p12Data: keyless, password: 'secret' }), 'Signing failed: No private key found in the certificate file'],
    ['a file that is not PKCS#12', () => ({ p12Data: new Uint8Array([1, 2, 3]), password: '' }), /^Signing failed: Could not open the certificate file/],
  ])('%s is refused with a clear message and nothing is saved', async (_, request, text) => {
    const s = setup(await documentOf(['Contract']), 1)
    expect(await createSigningFlow(s.ctx).sign(s.d, request())).toBe(false)
    expect(s.files.savePDFFile).not.toHaveBeenCalled()
    expect(s.shown).toHaveLength(1)
    expect(s.shown[0][0]).toBe('error')
    expect(s.shown[0][1]).toMatch(text)
  })

  test('cancelling the save dialog saves nothing and says nothing', async () => {
    const s = setup(await documentOf(['Contract']), 1)
    s.files.savePDFFile.mockResolvedValue(null)
    expect(await createSigningFlow(s.ctx).sign(s.d, { p12Data: signer, password: 'secret' })).toBe(false)
    expect(s.shown).toEqual([])
  })

  test('checking bytes that are no PDF gives an empty list', async () => {
    const s = setup(await documentOf(['a']), 1)
    expect(await createSigningFlow(s.ctx).validate(new Uint8Array([37, 80, 68, 70]))).toEqual([])
  })
})
