// Flattened copies, page pictures, the typed page lists of print and export,
// and the word-processing and spreadsheet exports, on real PDFs made here and
// read back with the readers people use (qpdf, pdftotext, JSZip, ExcelJS).
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { describe, expect, test } from 'vitest'
import { PDFDocument, PDFName, StandardFonts } from 'pdf-lib'
import JSZip from 'jszip'
import ExcelJS from 'exceljs'
import { getDocument } from 'pdfjs-dist'
import { createCanvas, loadImage } from '@napi-rs/canvas'
import { isWholeDocument, parsePageRanges } from '../src/services/export/pageRanges.js'
import { appearancePlacement, exportPageToImage, saveFlattenedPDF, dataUrlBytes } from '../src/services/pdf/flatten.js'
import { buildDocx, buildLines, buildOdt, buildParagraphs, documentModel, exportPdfToWord } from '../src/services/export/pdfToOffice.js'
import { buildOds, columnWidth, exportPdfToExcel, rowLines, sheetOf } from '../src/services/export/spreadsheet.js'
import { crc32 } from '../src/services/export/zip.js'
import { setFallbackFontBytes } from '../src/services/pdf/fonts.js'
import { fixtureFolder, usePdfWorker } from './pdfFixtures.js'
import { nodeCanvas } from './nodeCanvas.js'

usePdfWorker()
setFallbackFontBytes(fs.readFileSync(path.resolve('node_modules/dejavu-fonts-ttf/ttf/DejaVuSans.ttf')))
const { checked } = fixtureFolder('brevane-printexport-')
const pdftotext = (file, ...args) => execFileSync('pdftotext', [...args, file, '-'], { encoding: 'utf8' })

async function annotsOf(bytes) {
  const pdf = await getDocument({ data: bytes.slice() }).promise
  const out = []
  for (let i = 1; i <= pdf.numPages; i++) out.push((await (await pdf.getPage(i)).getAnnotations()).map((a) => a.subtype))
  await pdf.destroy()
  return out
}

// Three pages of text; page 2 carries a filled-in field.
async function source() {
  const doc = await PDFDocument.create()
  const font = await doc.embedFont(StandardFonts.Helvetica)
  for (const n of [1, 2, 3]) doc.addPage([400, 300]).drawText(`Sheet number ${n}`, { x: 40, y: 250, size: 14, font })
  const field = doc.getForm().createTextField('name')
  field.addToPage(doc.getPage(1), { x: 40, y: 100, width: 200, height: 24 })
  doc.setKeywords(['Brevane_Annotations:{}'])
  return doc.save()
}
const records = (n, rotation = () => 0) => Array.from({ length: n }, (_, i) => ({ pageNumber: i + 1, originalPageIndex: i, rotation: rotation(i) }))
const rect = (extra) => ({ id: extra.type, type: 'rectangle', x: 50, y: 60, width: 80, height: 40, color: '#ff0000', opacity: 1, ...extra })

describe('typed page lists, shared by print and export', () => {
  test.each([
    ['3-1, 2, 2, 9', 5, [2]],
    ['1-3, 5', 5, [1, 2, 3, 5]],
    ['1, 3-4', 5, [1, 3, 4]],
    ['0-2, 4-99', 5, [1, 2, 4, 5]],
    ['5, 1, 5 ,3', 5, [1, 3, 5]],
    ['', 5, []],
    ['two, 2x, -1, 1-', 5, []],
    [' 2 - 3 ', 4, [2, 3]],
    ['2-99999999999', 4, [2, 3, 4]],
  ])('"%s" of %i pages is %o', (text, count, pages) => expect(parsePageRanges(text, count)).toEqual(pages))

  test.each([
    [[], 3, true],
    [[1, 2, 3], 3, true],
    [[1, 3], 3, false],
    [[2, 3], 2, false],
  ])('%o of %i pages is the whole document: %s', (pages, count, whole) => expect(isWholeDocument(pages, count)).toBe(whole))
})

describe('flattening', () => {
  test('an appearance box is fitted to its annotation rectangle', () => {
    expect(appearancePlacement([10, 20, 110, 70], [0, 0, 100, 50])).toEqual([1, 0, 0, 1, 10, 20])
    expect(appearancePlacement([0, 0, 50, 25], [0, 0, 100, 50])).toEqual([0.5, 0, 0, 0.5, 0, 0])
  })

  test('marks and the filled form become page content: no annotations, no fields, no stored model', async () => {
    const bytes = await source()
    const pages = records(3)
    pages[1].formFields = [{ name: 'name', type: 'text', value: 'Ada Lovelace' }]
    const marks = {
      1: [rect({ fillStyle: 'solid' }), { id: 'c', type: 'comment', x: 10, y: 10, width: 20, height: 20, color: '#ffff00', opacity: 1, comment: 'note' }],
      3: [rect({ type: 'redaction', color: '#000' })],
    }
    const out = await saveFlattenedPDF(bytes, pages, marks)
    const file = checked(out)
    expect(await annotsOf(out)).toEqual([[], [], []])
    const doc = await PDFDocument.load(out)
    expect(doc.getForm().getFields()).toHaveLength(0)
    expect(doc.getPages().filter((p) => p.node.has(PDFName.of('Annots')))).toHaveLength(0)
    expect(doc.getKeywords()).toBe('')
    expect(pdftotext(file, '-f', '2', '-l', '2')).toMatch(/Ada Lovelace/)
    // The solid red rectangle is drawn: a pixel inside it is red, one outside white.
    const png = execFileSync('pdftoppm', ['-r', '72', '-f', '1', '-l', '1', '-png', file])
    const image = await loadImage(png)
    const ctx = createCanvas(image.width, image.height).getContext('2d')
    ctx.drawImage(image, 0, 0)
    expect([...ctx.getImageData(90, 80, 1, 1).data.slice(0, 3)]).toEqual([255, 0, 0])
    expect([...ctx.getImageData(300, 200, 1, 1).data.slice(0, 3)]).toEqual([255, 255, 255])
    // The redaction box on page 3 is black.
    const third = await loadImage(execFileSync('pdftoppm', ['-r', '72', '-f', '3', '-l', '3', '-png', file]))
    const c3 = createCanvas(third.width, third.height).getContext('2d')
    c3.drawImage(third, 0, 0)
    expect([...c3.getImageData(90, 80, 1, 1).data.slice(0, 3)].every((v) => v < 40)).toBe(true)
  })

  test('the chosen pages in the order given, each keeping its rotation', async () => {
    const bytes = await source()
    const out = await saveFlattenedPDF(
      bytes,
      [
        { pageNumber: 1, originalPageIndex: 2, rotation: 90 },
        { pageNumber: 2, originalPageIndex: 0, rotation: 0 },
      ],
      {},
    )
    const file = checked(out)
    const doc = await PDFDocument.load(out)
    expect(doc.getPages().map((p) => p.getRotation().angle)).toEqual([90, 0])
    expect(pdftotext(file, '-f', '1', '-l', '1')).toMatch(/Sheet number 3/)
    expect(pdftotext(file, '-f', '2', '-l', '2')).toMatch(/Sheet number 1/)
  })

  test('as pictures, a page turned 90 becomes an upright page of swapped size', async () => {
    const bytes = await source()
    const seen = []
    const out = await saveFlattenedPDF(
      bytes,
      records(2, (i) => (i === 0 ? 90 : 0)),
      { 2: [rect({ fillStyle: 'solid' })] },
      {
        asImage: true,
        canvas: nodeCanvas,
        onProgress: (done, total) => seen.push([done, total]),
      },
    )
    checked(out)
    const doc = await PDFDocument.load(out)
    expect(doc.getPages().map((p) => [Math.round(p.getWidth()), Math.round(p.getHeight()), p.getRotation().angle])).toEqual([
      [300, 400, 0],
      [400, 300, 0],
    ])
    expect(seen).toEqual([
      [1, 2],
      [2, 2],
    ])
    expect(await annotsOf(out)).toEqual([[], []])
  })

  test('a mark the vector method cannot draw sends the document to photographs that keep the other marks', async () => {
    const broken = {
      ...rect({ id: 'broken' }),
      get color() {
        throw new Error('no colour')
      },
    }
    const out = await saveFlattenedPDF(await source(), records(1), { 1: [broken, rect({ fillStyle: 'solid' })] }, { canvas: nodeCanvas })
    const file = checked(out)
    // Photographed: no text is left to read, but the red box is in the picture.
    expect(pdftotext(file).trim()).toBe('')
    const image = await loadImage(execFileSync('pdftoppm', ['-r', '72', '-png', file]))
    const ctx = createCanvas(image.width, image.height).getContext('2d')
    ctx.drawImage(image, 0, 0)
    expect([...ctx.getImageData(90, 80, 1, 1).data.slice(0, 3)].map((v) => Math.round(v / 16))).toEqual([16, 0, 0])
  })

  test('a page picture carries the page and its marks at the resolution asked for', async () => {
    const bytes = await source()
    const url = await exportPageToImage(bytes, 1, 'png', 144, [rect({ fillStyle: 'solid' })], [], nodeCanvas)
    expect(url.startsWith('data:image/png;base64,')).toBe(true)
    const image = await loadImage(Buffer.from(dataUrlBytes(url)))
    expect([image.width, image.height]).toEqual([800, 600])
    const ctx = createCanvas(image.width, image.height).getContext('2d')
    ctx.drawImage(image, 0, 0)
    expect([...ctx.getImageData(180, 160, 1, 1).data.slice(0, 3)]).toEqual([255, 0, 0])
    const jpeg = await exportPageToImage(bytes, 3, 'jpg', 72, [], [], nodeCanvas)
    expect(jpeg.startsWith('data:image/jpeg;base64,')).toBe(true)
  })
})

const piece = (str, x, y, extra = {}) => ({ str, x, y, width: str.length * 5.5, size: 11, bold: false, italic: false, generic: 'serif', ...extra })

describe('word-processing export', () => {
  test.each([
    ['13 points apart join one paragraph', 13, 1],
    ['20 points apart are two', 20, 2],
  ])('two 11-point lines %s', (_, gap, count) => {
    const lines = buildLines([piece('The first line of text goes on', 72, 700), piece('and the second follows it', 72, 700 - gap)])
    expect(buildParagraphs(lines, 612, 11)).toHaveLength(count)
  })

  test('a word broken with a hyphen across lines joins', () => {
    const lines = buildLines([piece('public transpor-', 72, 700), piece('tation is good', 72, 687)])
    expect(
      buildParagraphs(lines, 612, 11)[0]
        .cells[0].map((r) => r.text)
        .join(''),
    ).toBe('public transportation is good')
  })

  test.each([
    [20, false, 'h1'],
    [14, false, 'h2'],
    [11, true, 'h3'],
    [11, false, 'body'],
  ])('a %i-point line (bold %s) in an 11-point document is %s', (size, bold, kind) => {
    const model = documentModel([
      {
        width: 612,
        pieces: [piece('A title', 72, 750, { size, bold }), ...Array.from({ length: 5 }, (_, i) => piece(`body text line number ${i}`, 72, 600 - 40 * i))],
      },
    ])
    expect(model.bodySize).toBe(11)
    expect(model.paragraphs[0].kind).toBe(kind)
  })

  test('three columns far apart are one row of three cells, written with tabs', async () => {
    const lines = buildLines([piece('Name', 72, 700), piece('Town', 250, 700), piece('Age', 450, 700)])
    expect(lines[0].cells).toHaveLength(3)
    const model = { paragraphs: buildParagraphs(lines, 612, 11), bodySize: 11, bodyGeneric: 'serif' }
    const zip = await JSZip.loadAsync(buildDocx(model))
    const xml = await zip.file('word/document.xml').async('string')
    expect(xml).toMatch(/Name<\/w:t><\/w:r><w:r><w:tab\/><\/w:r><w:r><w:t xml:space="preserve">Town/)
    expect(Object.keys(zip.files)).toEqual(['[Content_Types].xml', '_rels/.rels', 'word/document.xml', 'word/_rels/document.xml.rels', 'word/styles.xml'])
  })

  test('an empty document is one empty paragraph; the ODT starts with its stored mimetype', async () => {
    const empty = { paragraphs: [], bodySize: 11, bodyGeneric: 'serif' }
    expect(await (await JSZip.loadAsync(buildDocx(empty))).file('word/document.xml').async('string')).toMatch(/<w:body><w:p\/><w:sectPr>/)
    const odt = buildOdt({
      paragraphs: [{ kind: 'h1', align: 'left', cells: [[{ text: 'Big  & <bold>', bold: true, italic: false, size: 20 }]], pageBreakBefore: false }],
      bodySize: 11,
      bodyGeneric: 'sans-serif',
    })
    expect(new TextDecoder().decode(odt.slice(30, 38))).toBe('mimetype')
    expect(odt[8]).toBe(0)
    const content = await (await JSZip.loadAsync(odt)).file('content.xml').async('string')
    expect(content).toContain('<text:h text:style-name="P1" text:outline-level="1">Big <text:s text:c="1"/>&amp; &lt;bold&gt;</text:h>')
  })

  test('without a converter, a PDF becomes a DOCX with its text', async () => {
    const bytes = await source()
    const made = await exportPdfToWord(bytes, async () => {
      throw new Error('no converter')
    })
    expect(made.engine).toBe('builtin')
    const xml = await (await JSZip.loadAsync(made.bytes)).file('word/document.xml').async('string')
    expect(xml).toContain('Sheet number 3')
    expect(xml).toContain('<w:pageBreakBefore/>')
  })

  test('the ZIP checksum is the standard CRC-32', () => expect(crc32(new TextEncoder().encode('123456789'))).toBe(0xcbf43926))
})

const item = (text, x, y) => ({ text, x, y, width: text.length * 5, height: 10 })

describe('spreadsheet export', () => {
  test.each([
    ['8 points apart join one cell with a space', 8, ['ab cd']],
    ['12 points apart are two cells', 12, ['ab', 'cd']],
  ])('two items %s', (_, gap, cells) => {
    expect(rowLines([item('ab', 100, 500), item('cd', 110 + gap, 500)])[0].cells.map((c) => c.text)).toEqual(cells)
  })

  test('cells at x 100, 110 and 130 make two columns', () => {
    const sheet = sheetOf(
      [
        {
          y: 1,
          cells: [
            { x: 100, text: 'a' },
            { x: 130, text: 'c' },
          ],
        },
        { y: 0, cells: [{ x: 110, text: 'b' }] },
      ],
      'Page 1',
    )
    expect(sheet.columnCount).toBe(2)
    expect(sheet.rows).toEqual([
      ['a', 'c'],
      ['b', ''],
    ])
  })

  test.each([
    [[['x'.repeat(100)]], 60],
    [[['']], 8],
    [[['twelve chars']], 14],
  ])('a column width is bounded', (rows, width) => expect(columnWidth(rows, 0)).toBe(width))

  test('a table page becomes a workbook sheet with rows and columns', async () => {
    const doc = await PDFDocument.create()
    const font = await doc.embedFont(StandardFonts.Helvetica)
    const page = doc.addPage([500, 400])
    const rows = [
      ['Item', 'Qty', 'Price'],
      ['Apples', '3', '1.20'],
      ['Pears', '12', '0.80'],
    ]
    rows.forEach((row, r) => row.forEach((text, c) => page.drawText(text, { x: 50 + 150 * c, y: 350 - 20 * r, size: 11, font })))
    doc.addPage([500, 400])
    const book = new ExcelJS.Workbook()
    await book.xlsx.load(await exportPdfToExcel(await doc.save()))
    expect(book.worksheets.map((w) => w.name)).toEqual(['Page 1', 'Page 2'])
    const sheet = book.getWorksheet('Page 1')
    expect([1, 2, 3].map((r) => sheet.getRow(r).values.slice(1))).toEqual(rows)
    expect(book.getWorksheet('Page 2').rowCount).toBe(0)
  })

  test('the ODS holds one table per sheet, mimetype first', async () => {
    const ods = buildOds([{ name: 'Page 1', rows: [['a & b', '']], columnCount: 2 }])
    const zip = await JSZip.loadAsync(ods)
    expect(Object.keys(zip.files)[0]).toBe('mimetype')
    const content = await zip.file('content.xml').async('string')
    expect(content).toContain(
      '<table:table table:name="Page 1"><table:table-column table:number-columns-repeated="2"/><table:table-row><table:table-cell office:value-type="string"><text:p>a &amp; b</text:p></table:table-cell><table:table-cell/></table:table-row></table:table>',
    )
    expect(await (await JSZip.loadAsync(buildOds([]))).file('content.xml').async('string')).toContain('table:name="Page 1"')
  })
})
