import { execFileSync } from 'node:child_process'
import { describe, expect, test, vi } from 'vitest'
import { PDFDocument, PDFName, PDFRef } from 'pdf-lib'
import { dropSupersededObjects, loadPdfDocument } from '../src/services/pdf/pdfLoader.js'
import { serializeModel, splitDataUrl, utf16Hex, writeStoredModel } from '../src/services/pdf/storedModel.js'
import { loadPDFDocument } from '../src/services/pdf/pdfService.js'
import { fixtureFolder, usePdfWorker } from './pdfFixtures.js'

usePdfWorker()
// Every written fixture must pass an independent checker.
const { checked: qpdfCheck } = fixtureFolder('brevane-save-')

function qpdfJson(file) {
  return JSON.parse(execFileSync('qpdf', ['--json', '--json-key=attachments', file], { encoding: 'utf8' }))
}

async function twoPages() {
  const doc = await PDFDocument.create()
  doc.addPage([612, 792])
  doc.addPage([300, 200])
  return doc
}

const PNG = Uint8Array.from([137, 80, 78, 71, 13, 10, 26, 10, 9, 9])
const JPEG = Uint8Array.from([255, 216, 255, 224, 1, 2])
const dataUrl = (type, bytes) => `data:${type};base64,${Buffer.from(bytes).toString('base64')}`
const mark = (extra) => ({
  id: 'r1',
  type: 'rectangle',
  pageNumber: 1,
  x: 10,
  y: 20,
  width: 30,
  height: 40,
  color: '#ff0000',
  opacity: 1,
  content: '',
  fontSize: 14,
  fontFamily: 'Arial',
  strokeWidth: 2,
  createdAt: new Date('2026-01-02T03:04:05.000Z'),
  updatedAt: new Date('2026-01-02T03:04:06.000Z'),
  ...extra,
})

// One save as the pipeline does it: load for writing, store the model, save.
async function saveWith(bytes, pages, options = {}) {
  const doc = await loadPdfDocument(bytes, options)
  await writeStoredModel(doc, pages)
  return doc.save({ useObjectStreams: false })
}

describe('dropSupersededObjects', () => {
  // A file with object 5 written twice, as an in-place update leaves it.
  function twoGenerations() {
    const objects = [
      [1, 0, '<< /Type /Catalog /Pages 2 0 R >>'],
      [2, 0, '<< /Type /Pages /Kids [3 0 R] /Count 1 >>'],
      [3, 0, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>'],
      [5, 0, '(old)'],
      [5, 1, '(new)'],
      [6, 0, '(first)'],
      [6, 0, '(second)'],
    ]
    let body = '%PDF-1.7\n'
    for (const [n, g, o] of objects) body += `${n} ${g} obj\n${o}\nendobj\n`
    body += 'trailer\n<< /Size 7 /Root 1 0 R >>\n%%EOF\n'
    return new TextEncoder().encode(body)
  }

  test('keeps the newest generation of each number', async () => {
    const doc = await PDFDocument.load(twoGenerations())
    // The same number and generation twice is one entry already when parsed.
    expect(dropSupersededObjects(doc)).toBe(1)
    expect(doc.context.lookup(PDFRef.of(5, 1)).decodeText()).toBe('new')
    expect(doc.context.lookup(PDFRef.of(5, 0))).toBeUndefined()
    expect(doc.context.enumerateIndirectObjects().filter(([r]) => r.objectNumber === 6)).toHaveLength(1)
    expect(dropSupersededObjects(doc)).toBe(0)
  })

  test('loadPdfDocument answers a cleaned document that saves', async () => {
    const doc = await loadPdfDocument(twoGenerations())
    expect(doc.context.lookup(PDFRef.of(5, 0))).toBeUndefined()
    expect(doc.getPageCount()).toBe(1)
    qpdfCheck(await doc.save())
  })

  test('rejects bytes that are not a document', async () => {
    await expect(loadPdfDocument(new TextEncoder().encode('hello'))).rejects.toThrow()
  })
})

describe('stored model', () => {
  test('Keywords round trip with non-Latin text, read by pdf.js', async () => {
    const text = 'Привет, 世界 — ελληνικά عربى 😀 "quoted" \\ (paren)'
    const marks = [[mark({ content: text }), mark({ id: 'hl', type: 'highlight', color: '#ff0' })], []]
    const saved = await saveWith(await (await twoPages()).save(), marks)
    qpdfCheck(saved)
    // Written as UTF-16BE hex with the byte-order mark; the emoji as a surrogate pair.
    const raw = Buffer.from(saved).toString('latin1')
    const hex = raw.match(/\/Keywords <([0-9A-F]*)>/)[1]
    expect(hex.startsWith('FEFF')).toBe(true)
    expect(hex).toContain('D83DDE00')
    const doc = await loadPDFDocument(saved, 'k.pdf')
    expect(doc.pages[0].annotations.map((a) => a.id)).toEqual(['r1', 'hl'])
    expect(doc.pages[0].annotations[0].content).toBe(text)
    expect(doc.pages[0].annotations[0].createdAt.toISOString()).toBe('2026-01-02T03:04:05.000Z')
    expect(doc.pages[1].annotations).toEqual([])
  })

  test('the JSON has page keys of the saved file and no form-field marks', () => {
    const json = serializeModel([
      [mark({ id: 'f', type: 'formfield', fieldType: 'text' })],
      [],
      [mark({ id: 'i', type: 'image', imageData: dataUrl('image/png', PNG), imageAttachment: 'stale' })],
    ])
    const parsed = JSON.parse(json)
    expect(Object.keys(parsed)).toEqual(['3'])
    expect(parsed[3][0]).not.toHaveProperty('imageData')
    expect(parsed[3][0].imageAttachment).toBe('brevane_img_i')
    expect(parsed[3][0].createdAt).toBe('2026-01-02T03:04:05.000Z')
    expect(json).not.toMatch(/\s"|,\s/)
    expect(serializeModel([[mark({ type: 'formfield' })], []])).toBe('')
  })

  test('earlier Keywords are replaced; no marks leaves them empty', async () => {
    const start = await twoPages()
    start.setKeywords(['invoice', '2024'])
    const plain = await start.save()
    const withMarks = await saveWith(plain, [[mark()], []])
    expect((await loadPDFDocument(withMarks, 'a.pdf')).pages[0].annotations).toHaveLength(1)
    const cleared = await saveWith(withMarks, [[], []])
    qpdfCheck(cleared)
    expect(Buffer.from(cleared).toString('latin1')).toMatch(/\/Keywords <>/)
    const doc = await loadPDFDocument(cleared, 'b.pdf')
    expect(doc.pages.flatMap((p) => p.annotations)).toEqual([])
  })

  test('utf16Hex writes four digits a code unit', () => {
    expect(utf16Hex('A\u00e9').toString()).toBe('<FEFF004100E9>')
    expect(utf16Hex('').toString()).toBe('<>')
  })
})

describe('image attachments', () => {
  const pictures = () => [
    [
      mark({ id: 'p', type: 'image', imageData: dataUrl('image/png', PNG) }),
      mark({ id: 'j', type: 'stamp', imageData: dataUrl('image/jpeg', JPEG) }),
      mark({ id: 'n', type: 'rectangle', imageData: dataUrl('image/png', PNG) }),
    ],
    [mark({ id: 's', type: 'signature', pageNumber: 2, imageData: dataUrl('image/png', PNG) })],
  ]

  async function withOtherAttachment() {
    const doc = await twoPages()
    await doc.attach(Uint8Array.from([1, 2, 3]), 'notes.txt', { mimeType: 'text/plain' })
    return doc.save()
  }

  test('pictures come back; saving again replaces them and keeps other files', async () => {
    const first = await saveWith(await withOtherAttachment(), pictures())
    const second = await saveWith(first, pictures())
    const file = qpdfCheck(second)
    const names = Object.keys(qpdfJson(file).attachments).sort()
    expect(names).toEqual(['brevane_img_j', 'brevane_img_p', 'brevane_img_s', 'notes.txt'])
    // The replaced pictures do not stay behind as unreferenced objects.
    expect(second.length).toBeLessThan(first.length + 400)
    const doc = await loadPDFDocument(second, 'pics.pdf')
    const byId = Object.fromEntries(doc.pages.flatMap((p) => p.annotations).map((a) => [a.id, a]))
    expect(byId.p.imageData).toBe(dataUrl('image/png', PNG))
    expect(byId.j.imageData).toBe(dataUrl('image/jpeg', JPEG))
    expect(byId.s.imageData).toBe(dataUrl('image/png', PNG))
    expect(byId.n).not.toHaveProperty('imageData')
    for (const a of Object.values(byId)) expect(a).not.toHaveProperty('imageAttachment')
  })

  test('the description and type of a stored picture', async () => {
    const saved = await saveWith(await (await twoPages()).save(), pictures())
    const info = qpdfJson(qpdfCheck(saved)).attachments.brevane_img_j
    expect(info.description).toBe('Image annotation j')
    expect(info.mimetype ?? info.subtype ?? JSON.stringify(info)).toContain('image/jpeg')
  })

  test('removing the last picture removes the empty trees', async () => {
    const first = await saveWith(await (await twoPages()).save(), pictures())
    const cleared = await saveWith(first, [[mark()], []])
    qpdfCheck(cleared)
    const doc = await PDFDocument.load(cleared)
    expect(doc.catalog.get(PDFName.of('Names'))).toBeUndefined()
    expect(doc.catalog.get(PDFName.of('AF'))).toBeUndefined()
    // Only the other files stay when there are some.
    const kept = await saveWith(await saveWith(await withOtherAttachment(), pictures()), [[], []])
    expect(Object.keys(qpdfJson(qpdfCheck(kept)).attachments)).toEqual(['notes.txt'])
  })

  test('a picture that is not a data URL is skipped with a warning', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    try {
      const saved = await saveWith(await (await twoPages()).save(), [
        [mark({ id: 'bad', type: 'image', imageData: 'http://example.com/x.png' }), mark({ id: 'empty', type: 'image', imageData: 'data:image/png;base64,' })],
        [],
      ])
      expect(warn).toHaveBeenCalledWith('Invalid image data URL for annotation:', 'bad')
      expect(warn).toHaveBeenCalledWith('Invalid image data URL for annotation:', 'empty')
      expect(qpdfJson(qpdfCheck(saved)).attachments).toEqual({})
    } finally {
      warn.mockRestore()
    }
  })

  test.each([
    ['data:image/png;base64,AAEC', 'image/png', [0, 1, 2]],
    ['data:image/jpeg,AAEC', 'image/jpeg', [0, 1, 2]],
    ['data:;base64,AAEC', '', [0, 1, 2]],
  ])('splitDataUrl(%s)', (url, mimeType, bytes) => {
    const parts = splitDataUrl(url)
    expect(parts.mimeType).toBe(mimeType)
    expect([...parts.bytes]).toEqual(bytes)
  })

  test.each(['image/png;base64,AA', 'data:image/png;base64', 'data:image/png;base64,', 42])('splitDataUrl rejects %s', (url) => {
    expect(splitDataUrl(url)).toBeNull()
  })
})
