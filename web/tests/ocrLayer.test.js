import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { describe, expect, test, vi } from 'vitest'
import { PDFDocument, StandardFonts, degrees } from 'pdf-lib'
import { addOCRTextLayer, addSearchableText, NO_WORDS, ocrScale, renderPageForOCR, toUnrotated, wordSize } from '../src/services/pdf/ocrLayer.js'
import { isOcrAvailable, listAvailableOcrLanguages, ocrPageImage, ocrPages, reshapeOcr } from '../src/services/ocrService.js'
import { getPageText, withPdf } from '../src/services/pdf/textExtraction.js'
import { fixtureFolder, usePdfWorker } from './pdfFixtures.js'
import { nodeCanvas } from './nodeCanvas.js'
import { recogniseWithTesseract } from './tesseractPeer.js'

usePdfWorker()
const { dir, checked } = fixtureFolder('brevane-ocr-')
const pdftotext = (file) => execFileSync('pdftotext', [file, '-'], { encoding: 'utf8' })

// Pages written as text, then made into pictures of themselves by Ghostscript.
async function scanned(lines, { keepTextPage = false } = {}) {
  const doc = await PDFDocument.create()
  const font = await doc.embedFont(StandardFonts.Helvetica)
  const page = doc.addPage([612, 792])
  lines.forEach((l, i) => page.drawText(l, { x: 72, y: 700 - 40 * i, size: 24, font }))
  const src = path.join(dir, `text-${Math.random()}.pdf`)
  fs.writeFileSync(src, await doc.save())
  const out = path.join(dir, `scan-${Math.random()}.pdf`)
  execFileSync('gs', ['-q', '-dBATCH', '-dNOPAUSE', '-dSAFER', '-sDEVICE=pdfimage24', '-r150', `-sOutputFile=${out}`, src])
  const scan = await PDFDocument.load(fs.readFileSync(out))
  if (keepTextPage) {
    const text = await PDFDocument.load(fs.readFileSync(src))
    const [copy] = await scan.copyPages(text, [0])
    scan.addPage(copy)
  }
  return scan.save()
}

const result = (words, width = 1000, height = 1000, pageNumber = 1) => ({
  ...reshapeOcr({ paragraphs: [{ text: '', lines: [{ text: '', words }] }], image_width: width, image_height: height }),
  pageNumber,
})
const word = (text, x0, y0, x1, y1) => ({ text, confidence: 90, x0, y0, x1, y1 })

describe('recognising scanned pages', () => {
  test('a scanned page becomes searchable; a page that has text is skipped and named', async () => {
    const bytes = await scanned(['Invoice number 4711', 'Payment due in March'], { keepTextPage: true })
    expect(await getPageText(bytes, 1)).toBe('')
    const progress = []
    const recognise = vi.fn(recogniseWithTesseract)
    const out = await addSearchableText(bytes, { onProgress: (p) => progress.push(p), recognise, canvas: nodeCanvas })
    expect(recognise).toHaveBeenCalledTimes(1)
    expect(out).toMatchObject({ recognised: 1, alreadyText: 1, alreadyTextPages: [2] })
    expect(out.words).toBeGreaterThanOrEqual(6)
    expect(progress).toEqual([
      { page: 0, pageCount: 2 },
      { page: 1, pageCount: 2 },
    ])
    const text = pdftotext(checked(out.bytes))
    expect(text).toMatch(/Invoice\s+number\s+4711/)
    expect(text).toMatch(/Payment\s+due\s+in\s+March/)
    // The picture is what shows: the words are drawn invisibly.
    const qdf = path.join(dir, 'layer.qdf.pdf')
    execFileSync('qpdf', ['--qdf', '--object-streams=disable', checked(out.bytes), qdf])
    expect(fs.readFileSync(qdf, 'latin1')).toMatch(/BT\n3 Tr\n\/GLF [\d.]+ Tf/)
  })

  test('a document that is all text is left as it is', async () => {
    const doc = await PDFDocument.create()
    doc.addPage().drawText('Already text', { font: await doc.embedFont(StandardFonts.Helvetica) })
    const bytes = await doc.save()
    const recognise = vi.fn()
    const out = await addSearchableText(bytes, { recognise, canvas: nodeCanvas })
    expect(out).toMatchObject({ bytes, recognised: 0, alreadyText: 1, alreadyTextPages: [1], words: 0 })
    expect(recognise).not.toHaveBeenCalled()
  })

  test('stopping ends the run before the next page and writes nothing', async () => {
    const bytes = await scanned(['One page'])
    const stop = new AbortController()
    stop.abort()
    await expect(addSearchableText(bytes, { signal: stop.signal, recognise: vi.fn(), canvas: nodeCanvas })).rejects.toMatchObject({ name: 'AbortError' })
  })

  test('a run in which nothing was recognised fails', async () => {
    const bytes = await scanned(['Blank to the reader'])
    const recognise = async () => result([])
    await expect(addSearchableText(bytes, { recognise, canvas: nodeCanvas })).rejects.toThrow(NO_WORDS)
  })

  test('a 150 dpi scan is drawn at its own resolution', async () => {
    const bytes = await scanned(['Scale'])
    await withPdf(bytes, async (pdf) => {
      const image = await renderPageForOCR(await pdf.getPage(1), 0, nodeCanvas)
      expect(image.width).toBe(Math.floor(612 * (1275 / 612)))
      expect(image.dataUrl.startsWith('data:image/png;base64,')).toBe(true)
    })
  })

  test.each([
    ['no pictures: 300 dpi', 612, 792, 0, 300 / 72],
    ['150 dpi scan', 612, 792, 1275, 1275 / 612],
    ['100 dpi scan is drawn at 144 dpi', 612, 792, 850, 2],
    ['A0 is held to 4200 pixels', 2384, 3370, 0, 4200 / 3370],
  ])('scale: %s', (_, w, h, px, want) => {
    expect(ocrScale(w, h, px)).toBeCloseTo(want)
  })
})

describe('the text layer', () => {
  test('Greek, Cyrillic, accented and astral words keep their characters', async () => {
    const doc = await PDFDocument.create()
    doc.addPage([500, 500])
    const words = [word('Καλημέρα', 100, 100, 300, 140), word('Привет', 320, 100, 480, 140), word('café', 100, 200, 200, 240), word('𝔄𝔅', 220, 200, 300, 240)]
    const out = await addOCRTextLayer(await doc.save(), [result(words)])
    const text = pdftotext(checked(out))
    for (const w of ['Καλημέρα', 'Привет', 'café', '𝔄𝔅']) expect(text).toContain(w)
    expect(await getPageText(out, 1)).toMatch(/Καλημέρα/)
    // The font program is embedded, so Ghostscript's rewriting (compression, PDF/A) keeps the words.
    const file = checked(out)
    expect(execFileSync('pdffonts', [file], { encoding: 'utf8' })).toMatch(/GlyphLessFont\s+CID TrueType\s+Identity-H\s+yes/)
    const rewritten = path.join(dir, 'rewritten.pdf')
    execFileSync('gs', ['-q', '-dBATCH', '-dNOPAUSE', '-dSAFER', '-sDEVICE=pdfwrite', `-sOutputFile=${rewritten}`, file])
    const after = pdftotext(rewritten)
    for (const w of ['Καλημέρα', 'Привет', 'café']) expect(after).toContain(w)
  })

  test('on a page turned 90 degrees the words run along the page as shown', async () => {
    const doc = await PDFDocument.create()
    doc.addPage([400, 600]).setRotation(degrees(90))
    // The image as shown is 600 wide and 400 high.
    const out = await addOCRTextLayer(await doc.save(), [result([word('Sideways', 100, 100, 300, 140), word('words', 320, 100, 450, 140)], 600, 400)])
    const items = await withPdf(out, async (pdf) => (await (await pdf.getPage(1)).getTextContent()).items.filter((i) => i.str.trim()))
    expect(items.map((i) => i.str.trim())).toEqual(['Sideways', 'words'])
    const [a, b, c, d] = items[0].transform
    expect(Math.abs(a)).toBeLessThan(1e-6)
    expect(b).toBeGreaterThan(0)
    expect(c).toBeLessThan(0)
    expect(Math.abs(d)).toBeLessThan(1e-6)
    expect(pdftotext(checked(out))).toMatch(/Sideways\s+words/)
  })

  test('on a page whose CropBox reaches past its MediaBox a word lies over its place in the visible page', async () => {
    const doc = await PDFDocument.create()
    const page = doc.addPage([612, 792])
    // Visible: [0 100 400 792], 400 wide and 692 high.
    page.setCropBox(-40, 100, 440, 800)
    const out = await addOCRTextLayer(await doc.save(), [result([word('Placed', 100, 346, 300, 400)], 800, 1384)])
    const [item] = await withPdf(out, async (pdf) => (await (await pdf.getPage(1)).getTextContent()).items.filter((i) => i.str.trim()))
    // The picture's pixel (100, ~390) is half a point a pixel from the visible top left.
    expect(item.transform[4]).toBeCloseTo(50, 3)
    expect(Math.abs(item.transform[5] - (792 - 195))).toBeLessThan(8)
  })

  test('results for missing pages, without words or without a size are skipped; nothing written is a failure', async () => {
    const doc = await PDFDocument.create()
    doc.addPage()
    const bytes = await doc.save()
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    await expect(addOCRTextLayer(bytes, [result([word('x', 1, 1, 2, 2)], 100, 100, 5), result([]), result([word('y', 1, 1, 2, 2)], 0, 0)])).rejects.toThrow(
      NO_WORDS,
    )
    expect(warn).toHaveBeenCalledWith('No OCR words found for page 1')
    expect(warn).toHaveBeenCalledWith('Missing canvas dimensions for page 1, skipping')
    warn.mockRestore()
  })

  test.each([
    [0, [10, 20]],
    [90, [20, 600 - 10]],
    [180, [400 - 10, 600 - 20]],
    [270, [400 - 20, 10]],
  ])('rotation %i maps the shown point', (r, want) => {
    expect(toUnrotated(10, 20, r, 400, 600)).toEqual(want)
  })

  test.each([
    [1000, 1000, 60, 72],
    [1, 1, 60, 4],
    [120, 20, 60, 13],
    [60, 100, 60, 12],
  ])('a %i x %i box for a word %i wide at 12 points', (w, h, width12, want) => {
    expect(wordSize(w, h, width12)).toBeCloseTo(want)
  })
})

describe('recognition through the native side', () => {
  const answer = {
    text: 'Hello world',
    confidence: 91.5,
    image_width: 800,
    image_height: 600,
    paragraphs: [
      {
        text: 'Hello world',
        confidence: 91.5,
        x0: 10,
        y0: 20,
        x1: 200,
        y1: 50,
        lines: [
          {
            text: 'Hello world',
            x0: 10,
            y0: 20,
            x1: 200,
            y1: 50,
            words: [
              { text: 'Hello', confidence: 90, x0: 10, y0: 20, x1: 90, y1: 50 },
              { text: 'world', confidence: 93, x0: 100, y0: 22, x1: 200, y1: 50 },
            ],
          },
        ],
      },
    ],
  }

  test('run_ocr gets the picture without its data-URL head and the answer is reshaped', async () => {
    const invoke = vi.fn(async () => answer)
    const r = await ocrPageImage({ dataUrl: 'data:image/png;base64,QUJD', width: 800.4, height: 599.6 }, ['eng', 'deu'], invoke)
    expect(invoke).toHaveBeenCalledWith('run_ocr', { imageBase64: 'QUJD', width: 800, height: 600, languages: ['eng', 'deu'] })
    expect(r).toMatchObject({ pageNumber: 0, text: 'Hello world', canvasWidth: 800, canvasHeight: 600 })
    expect(r.words[1]).toEqual({
      text: 'world',
      confidence: 93,
      bbox: { x0: 100, y0: 22, x1: 200, y1: 50 },
      baseline: { x0: 100, y0: 50, x1: 200, y1: 50 },
      fontSize: 28,
    })
    expect(r.paragraphs[0].lines[0].words).toHaveLength(2)
  })

  test('pages are recognised in turn with progress; a missing picture is skipped; a stop ends the run', async () => {
    const invoke = vi.fn(async () => answer)
    const progress = []
    const images = { 1: { dataUrl: 'x', width: 1, height: 1 }, 3: { dataUrl: 'y', width: 1, height: 1 } }
    const out = await ocrPages(async (n) => images[n] ?? null, { pageNumbers: [1, 2, 3], onProgress: (p) => progress.push([p.status, p.progress]), invoke })
    expect(out.map((r) => r.pageNumber)).toEqual([1, 3])
    expect(progress).toEqual([
      ['Starting OCR...', 0],
      ['Processing page 1...', 0],
      ['Processing page 2...', expect.closeTo(100 / 3)],
      ['Processing page 3...', expect.closeTo(200 / 3)],
      ['OCR complete', 100],
    ])
    const stop = new AbortController()
    const run = ocrPages(
      async (n) => {
        stop.abort()
        return images[n] ?? null
      },
      { pageNumbers: [1, 3], signal: stop.signal, invoke },
    )
    await expect(run).rejects.toMatchObject({ name: 'AbortError' })
  })

  test('availability and languages never reject', async () => {
    const failing = async () => {
      throw 'no tesseract'
    }
    expect(await isOcrAvailable(failing)).toBe(false)
    expect(await listAvailableOcrLanguages(failing)).toEqual([])
    expect(await listAvailableOcrLanguages(async () => ['eng', 'osd'])).toEqual(['eng', 'osd'])
  })
})
