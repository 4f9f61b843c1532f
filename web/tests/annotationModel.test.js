import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { describe, expect, test, vi } from 'vitest'
import { parseStoredModel, reviveAnnotation, validateAnnotation } from '../src/services/pdf/annotationModel.js'
import { degrees, PDFDocument } from 'pdf-lib'
import {
  discardLoaded,
  firstPageShown,
  loadPDFDocument,
  openDocumentFor,
  pagesReadBehind,
  parseOfRecordMadeAhead,
  releaseEarlyParse,
  releaseLoaded,
  startEarlyParse,
  takeLoaded,
} from '../src/services/pdf/pdfService.js'
import { writeOutline } from '../src/services/pdf/outline.js'
import { rememberFreshlyWritten } from '../src/services/pdf/freshlyWritten.js'
import { fixtureFolder, usePdfWorker } from './pdfFixtures.js'

const NOW = () => Date.parse('2026-01-02T03:04:05Z')
const base = { id: 'a1', type: 'rectangle', x: 10, y: 20, width: 30, height: 40 }
const revive = (extra, page = 1) => reviveAnnotation({ ...base, ...extra }, page, NOW)
const PNG = 'data:image/png;base64,iVBORw0KGgo='

describe('reviveAnnotation', () => {
  test.each([
    ['no id', { id: '' }],
    ['a numeric id', { id: 7 }],
    ['an unknown kind', { type: 'polygon' }],
    ['no kind', { type: undefined }],
    [
      'a measure without a scale',
      {
        type: 'measure',
        points: [
          { x: 0, y: 0 },
          { x: 1, y: 1 },
        ],
        measure: { kind: 'distance' },
      },
    ],
    [
      'a measure with one point',
      { type: 'measure', points: [{ x: 0, y: 0 }], measure: { kind: 'area', scale: { paper: 1, paperUnit: 'mm', real: 1, realUnit: 'mm' } } },
    ],
  ])('drops a record with %s', (_, extra) => {
    expect(revive(extra)).toBeNull()
  })

  test.each([0, 10001, 1.5, '2', NaN])('drops page number %s', (n) => {
    expect(revive({}, n)).toBeNull()
  })

  test.each([
    ['negative positions read as 0', { x: -5, y: -1 }, { x: 0, y: 0 }],
    ['sizes clamp to 0..10000', { width: 20000, height: -3 }, { width: 10000, height: 0 }],
    ['a colour word reads as black', { color: 'red' }, { color: '#000000' }],
    ['two hex digits read as black', { color: '#ff' }, { color: '#000000' }],
    ['an 8-digit colour stays', { color: '#FF000080' }, { color: '#FF000080' }],
    ['a font family with a semicolon reads as Arial', { fontFamily: 'Times; color: red' }, { fontFamily: 'Arial' }],
    ['a long font family is cut', { fontFamily: 'A'.repeat(150) }, { fontFamily: 'A'.repeat(100) }],
    ['defaults', {}, { opacity: 1, content: '', fontSize: 14, strokeWidth: 2, color: '#000000' }],
    ['ranges clamp', { opacity: 3, fontSize: 5000, strokeWidth: 0.1 }, { opacity: 1, fontSize: 999, strokeWidth: 0.5 }],
    [
      'dates parse, missing ones are now',
      { createdAt: '2025-05-05T00:00:00.000Z' },
      { createdAt: new Date('2025-05-05T00:00:00.000Z'), updatedAt: new Date(NOW()) },
    ],
    ['tab index and max length drop fractions', { tabIndex: 2.7, maxLength: 9.9 }, { tabIndex: 2, maxLength: 9 }],
    ['an http link stays', { type: 'link', linkUrl: 'https://example.org/a' }, { linkUrl: 'https://example.org/a' }],
    ['a mailto link stays', { type: 'link', linkUrl: 'mailto:a@example.org' }, { linkUrl: 'mailto:a@example.org' }],
  ])('%s', (_, extra, expected) => {
    expect(revive(extra)).toMatchObject(expected)
  })

  test.each([
    ['a javascript link', { type: 'link', linkUrl: 'javascript:alert(1)' }, 'linkUrl'],
    ['a file link', { type: 'link', linkUrl: 'file:///etc/passwd' }, 'linkUrl'],
    ['an empty link', { type: 'link', linkUrl: '' }, 'linkUrl'],
    ['an odd font weight', { fontWeight: '900' }, 'fontWeight'],
    ['an odd fill', { fillStyle: 'dotted' }, 'fillStyle'],
    ['a zero max length', { maxLength: 0 }, 'maxLength'],
    ['a negative tab index', { tabIndex: -1 }, 'tabIndex'],
    ['an SVG picture', { type: 'image', imageData: 'data:image/svg+xml;base64,PHN2Zz4=' }, 'imageData'],
    ['a picture that is not base64 data', { type: 'image', imageData: 'data:image/png,<svg>' }, 'imageData'],
    ['a remote picture', { type: 'image', imageData: 'https://example.org/a.png' }, 'imageData'],
    ['an attachment name from outside', { type: 'image', imageAttachment: 'brevane_img_x' }, 'imageAttachment'],
    ['an overlong author', { author: 'x'.repeat(500) }, 'author'],
    ['a field name of 500 characters', { fieldName: 'f'.repeat(500) }, 'fieldName'],
  ])('leaves out %s', (_, extra, key) => {
    const a = revive(extra)
    expect(a).not.toBeNull()
    expect(a).not.toHaveProperty(key)
  })

  test('keeps PNG and JPEG pictures and the page number given', () => {
    expect(revive({ type: 'stamp', imageData: PNG }, 3)).toMatchObject({ imageData: PNG, pageNumber: 3 })
    expect(revive({ type: 'image', imageData: 'data:image/jpeg;base64,/9j/4AAQ' }).imageData).toMatch(/^data:image\/jpeg/)
  })

  test('points, rich text and options are filtered member by member', () => {
    const a = revive({
      type: 'freehand',
      points: [{ x: 1, y: 2 }, { x: 'a', y: 1 }, null, { x: -4, y: 5 }],
      richContent: [{ text: 'hi', color: 'blue', fontSize: 0, bold: true, italic: 'yes' }, 'junk'],
      fieldOptions: ['a', 2, 'b'.repeat(1200)],
    })
    expect(a.points).toEqual([
      { x: 1, y: 2 },
      { x: 0, y: 5 },
    ])
    expect(a.richContent).toEqual([{ text: 'hi', bold: true }])
    expect(a.fieldOptions).toEqual(['a', 'b'.repeat(1000)])
  })

  test('a valid measure is kept with its scale only', () => {
    const scale = { paper: 1, paperUnit: 'mm', real: 0.1, realUnit: 'm', extra: 1 }
    const a = revive({
      type: 'measure',
      points: [
        { x: 0, y: 0 },
        { x: 10, y: 0 },
      ],
      measure: { kind: 'distance', scale },
    })
    expect(a.measure).toEqual({ kind: 'distance', scale: { paper: 1, paperUnit: 'mm', real: 0.1, realUnit: 'm' } })
  })
})

describe('stored model', () => {
  const M = (json) => `Brevane_Annotations:${JSON.stringify(json)}`

  test('keys must be page numbers in range; empty pages are left out', () => {
    const model = parseStoredModel(M({ 0: [base], 10001: [base], abc: [base], 2: [base, { id: '' }], 3: [{ type: 'x' }], 4: 'no' }), NOW)
    expect(Object.keys(model)).toEqual(['2'])
    expect(model[2]).toHaveLength(1)
    expect(model[2][0].pageNumber).toBe(2)
  })

  test('ordinary keywords, a non-object and bad JSON', () => {
    expect(parseStoredModel('invoice, 2024')).toEqual({})
    expect(parseStoredModel(M([base]))).toEqual({})
    expect(() => parseStoredModel('Brevane_Annotations:{oops')).toThrow(SyntaxError)
  })

  test('the attachment name is kept only for picture kinds', () => {
    const model = parseStoredModel(
      M({
        1: [
          { ...base, type: 'image', imageAttachment: 'brevane_img_a1' },
          { ...base, id: 'b', imageAttachment: 'brevane_img_b' },
        ],
      }),
      NOW,
    )
    expect(model[1][0].imageAttachment).toBe('brevane_img_a1')
    expect(model[1][1]).not.toHaveProperty('imageAttachment')
  })

  test('records of another page number keep the key they came under', () => {
    expect(validateAnnotation({ ...base, pageNumber: 9 }, 2, NOW).pageNumber).toBe(2)
  })
})

// Real documents made with qpdf, read by the real pdf.js.
describe('loadPDFDocument', () => {
  usePdfWorker()
  const { dir } = fixtureFolder('brevane-load-')

  const utf16Hex = (text) =>
    'FEFF' +
    [...text]
      .map((c) => c.charCodeAt(0).toString(16).padStart(4, '0'))
      .join('')
      .toUpperCase()

  function makePdf(keywords, attachments = {}) {
    const objects = [
      '<< /Type /Catalog /Pages 2 0 R >>',
      '<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>',
      '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>',
      '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Rotate 90 >>',
      `<< /Keywords <${keywords}> >>`,
    ]
    let body = '%PDF-1.7\n'
    const offsets = []
    objects.forEach((o, i) => {
      offsets.push(body.length)
      body += `${i + 1} 0 obj\n${o}\nendobj\n`
    })
    const xref = body.length
    body += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('')}`
    body += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R /Info 5 0 R >>\nstartxref\n${xref}\n%%EOF\n`
    const raw = path.join(dir, `raw-${Math.random()}.pdf`)
    fs.writeFileSync(raw, body, 'latin1')
    let current = raw
    for (const [key, bytes] of Object.entries(attachments)) {
      const file = path.join(dir, key)
      fs.writeFileSync(file, bytes)
      const next = `${current}.a.pdf`
      execFileSync('qpdf', [current, '--add-attachment', file, `--key=${key}`, '--', next])
      current = next
    }
    return new Uint8Array(fs.readFileSync(current))
  }

  test('reads pages, rotation, stored marks and their pictures', async () => {
    const png = Uint8Array.from([137, 80, 78, 71, 1, 2, 3])
    const jpeg = Uint8Array.from([255, 216, 255, 1])
    const model = {
      1: [
        { ...base, id: 'p', type: 'image', imageAttachment: 'brevane_img_p' },
        { ...base, id: 'j', type: 'stamp', imageAttachment: 'brevane_img_j' },
        { ...base, id: 'm', type: 'signature', imageAttachment: 'brevane_img_missing' },
        { ...base, id: 'c', color: 'purple' },
      ],
      3: [{ ...base, id: 'far' }],
    }
    const bytes = makePdf(utf16Hex(`Brevane_Annotations:${JSON.stringify(model)}`), { brevane_img_p: png, brevane_img_j: jpeg, other_file: png })
    const doc = await loadPDFDocument(bytes, 'marks.pdf', '/tmp/marks.pdf')
    expect(doc).toMatchObject({ name: 'marks.pdf', path: '/tmp/marks.pdf', pageCount: 2, currentPage: 1, zoom: 1, isModified: false, isXfa: false })
    expect(doc.data).toBe(bytes)
    expect(doc.pages[0]).toMatchObject({ pageNumber: 1, originalPageIndex: 0, width: 612, height: 792, rotation: 0 })
    // Sizes as displayed: the turned page is 200 wide.
    expect(doc.pages[1]).toMatchObject({ pageNumber: 2, width: 200, height: 300, rotation: 90, annotations: [] })
    const marks = Object.fromEntries(doc.pages[0].annotations.map((a) => [a.id, a]))
    expect(marks.p.imageData).toMatch(/^data:image\/png;base64,/)
    expect(marks.j.imageData).toMatch(/^data:image\/jpeg;base64,/)
    expect(marks.m).not.toHaveProperty('imageData')
    expect(marks.m).not.toHaveProperty('imageAttachment')
    expect(marks.c.color).toBe('#000000')
  })

  test('ordinary keywords and broken JSON open without marks', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    for (const words of [utf16Hex('invoice, 2024'), utf16Hex('Brevane_Annotations:{broken')]) {
      const doc = await loadPDFDocument(makePdf(words), 'plain.pdf')
      expect(doc.path).toBeNull()
      expect(doc.pages.every((p) => p.annotations.length === 0)).toBe(true)
    }
    expect(errors).toHaveBeenCalledWith('Failed to parse annotations from metadata:', expect.any(SyntaxError))
    errors.mockRestore()
  })

  test('a parse started ahead without a picture is taken over by the first picture and then by the load', async () => {
    const bytes = makePdf(utf16Hex('invoice, 2024'))
    const ahead = startEarlyParse(bytes)
    const pictured = []
    // The picture's call for the same bytes gets the same parse, not a second one.
    expect(startEarlyParse(bytes, async (pdf) => pictured.push(pdf.numPages))).toBe(ahead)
    const doc = await loadPDFDocument(bytes, 'plain.pdf')
    expect(pictured).toEqual([doc.pages.length])
    // Other bytes start a parse of their own.
    const other = makePdf(utf16Hex('other'))
    expect(startEarlyParse(other)).not.toBe(ahead)
    releaseEarlyParse()
  })

  test('a long document opens from page 1 with its outline; its other pages are read once its view has shown page 1', async () => {
    const made = await PDFDocument.create()
    for (let i = 0; i < 60; i++) made.addPage(i === 54 ? [300, 200] : [612, 792])
    made.getPage(54).setRotation(degrees(90))
    writeOutline(made, [{ title: 'Part two', pageNumber: 31, children: [] }])
    const bytes = await made.save()
    const record = await loadPDFDocument(bytes, 'long.pdf', null, { behind: true })
    expect(record).toMatchObject({ pageCount: 60, pagesPending: true })
    expect(record.outline).toMatchObject([{ title: 'Part two', pageNumber: 31 }])
    // Until the rest is read every page has page 1's size.
    expect(record.pages[54]).toMatchObject({ width: 612, height: 792, rotation: 0 })
    let rest = null
    pagesReadBehind(bytes).then((r) => (rest = r))
    await new Promise((resolve) => setTimeout(resolve, 300))
    expect(rest).toBeNull()
    firstPageShown(record.id)
    await pagesReadBehind(bytes)
    expect(rest.shapes).toHaveLength(60)
    expect(rest.shapes[54]).toEqual({ width: 200, height: 300, rotation: 90 })
    expect(rest.shapes[53]).toEqual({ width: 612, height: 792, rotation: 0 })
    releaseLoaded()
  })

  test('a long document loaded and let go before it is shown keeps no parse and reads none of its other pages', async () => {
    const made = await PDFDocument.create()
    for (let i = 0; i < 60; i++) made.addPage([612, 792])
    const bytes = await made.save()
    // The parse started for the opening picture is the one the load takes over.
    startEarlyParse(bytes)
    const record = await loadPDFDocument(bytes, 'long.pdf', null, { behind: true })
    expect(record.pagesPending).toBe(true)
    discardLoaded(record)
    expect(takeLoaded(bytes)).toBeNull()
    expect(pagesReadBehind(bytes)).toBeNull()
    // Past the wait for a first page that never comes, no parse of the bytes is open.
    await new Promise((resolve) => setTimeout(resolve, 100))
    expect(await openDocumentFor(bytes)).toBeNull()
    // The next load of the same bytes reads its own.
    const again = await loadPDFDocument(bytes, 'long.pdf', null, { behind: true })
    firstPageShown(again.id)
    expect((await pagesReadBehind(bytes)).shapes).toHaveLength(60)
    releaseLoaded()
  })

  test.each([
    ['pdf.js reads', true],
    ['pdf.js cannot read', false],
  ])('bytes a merge wrote get their record before they are read; that reading is told once done, whether %s them', async (_, readable) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const made = await PDFDocument.create()
    for (let i = 0; i < 3; i++) made.addPage([612, 792])
    const bytes = readable ? await made.save() : new TextEncoder().encode('%PDF-1.7 cut short')
    rememberFreshlyWritten(
      bytes,
      [0, 1, 2].map(() => ({ width: 612, height: 792, rotation: 0 })),
      { pagesOnly: true },
    )
    const record = await loadPDFDocument(bytes, 'Merged.pdf')
    expect(record).toMatchObject({ pageCount: 3, name: 'Merged.pdf' })
    const parsed = parseOfRecordMadeAhead(record.id)
    if (readable) {
      await parsed
      expect(parseOfRecordMadeAhead(record.id)).toBeNull()
    } else await expect(parsed).rejects.toThrow()
    releaseLoaded()
  })

  test('bytes that are not a PDF are refused', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    await expect(loadPDFDocument(new TextEncoder().encode('not a pdf at all'), 'x.pdf')).rejects.toThrow()
  })
})
