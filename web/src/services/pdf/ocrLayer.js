// The searchable text layer over scanned pages: the page pictures sent for
// recognition, and the recognised words written back as invisible text in a
// font without glyphs, so words in any script keep their characters.
import { OPS } from 'pdfjs-dist'
import { PDFArray, PDFName, PDFString } from 'pdf-lib'
import { loadPdfDocument } from './pdfLoader.js'
import { openPdf } from './pdfService.js'
import { eachPage, hasText, pageRuns } from './textExtraction.js'
import { browserCanvas, drawPage, releaseCanvas } from './pageCanvas.js'
import { imageDataUrl } from './annotationModel.js'
import { NO_WORDS, ocrPageImage, throwIfAborted } from '../ocrService.js'
import { ADVANCE as HALF_EM, cidToGidMap, glyphlessFontProgram } from './glyphlessFont.js'
import { frameOfPage } from './pageBoxes.js'

/** @typedef {import('../ocrService.js').PageOcrResult} PageOcrResult */

const BEST_SCALE = 300 / 72
const MIN_SCAN_SCALE = 2
const MAX_SIDE = 4200

// The widest picture the page paints, in its own pixels; 0 when none or unknown.
async function widestImage(page) {
  try {
    const list = await page.getOperatorList()
    let widest = 0
    list.fnArray.forEach((fn, i) => {
      if (fn === OPS.paintImageXObject || fn === OPS.paintImageXObjectRepeat) widest = Math.max(widest, Number(list.argsArray[i]?.[1]) || 0)
    })
    return widest
  } catch {
    return 0
  }
}

// A scan is not enlarged beyond its own resolution, nor drawn below 144 dpi by that rule.
export function ocrScale(viewWidth, viewHeight, widestPixels) {
  let scale = BEST_SCALE
  if (widestPixels > 0) scale = Math.min(BEST_SCALE, Math.max(widestPixels / viewWidth, MIN_SCAN_SCALE))
  const longer = Math.max(viewWidth, viewHeight) * scale
  if (longer > MAX_SIDE) scale *= MAX_SIDE / longer
  return scale
}

/** @returns {Promise<import('../ocrService.js').PageImage>} */
export async function renderPageForOCR(page, rotation = page.rotate ?? 0, factory = browserCanvas) {
  const view = page.getViewport({ scale: 1, rotation })
  const scale = ocrScale(view.width, view.height, await widestImage(page))
  const { canvas, width, height } = await drawPage(page, { scale, rotation }, factory)
  try {
    return { dataUrl: imageDataUrl(await factory.encode(canvas, 'image/png')), width, height }
  } finally {
    releaseCanvas(factory, canvas)
  }
}

// --- The font without glyphs ---------------------------------------------

// Every character is half an em wide; the ToUnicode map gives each code its
// character back. Codes are UTF-16 units; a character beyond them gets a code
// from the surrogate block, which no real character uses.

function toUnicodeMap(extra) {
  const lines = [
    '/CIDInit /ProcSet findresource begin',
    '12 dict begin',
    'begincmap',
    '/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def',
    '/CMapName /Adobe-Identity-UCS def',
    '/CMapType 2 def',
    '1 begincodespacerange',
    '<0000> <FFFF>',
    'endcodespacerange',
  ]
  // One range for every code: the usual form for this kind of font, which
  // readers and rewriters of PDFs all understand.
  lines.push('1 beginbfrange', '<0000> <FFFF> <0000>', 'endbfrange')
  const chars = [...extra]
  for (let i = 0; i < chars.length; i += 100) {
    const part = chars.slice(i, i + 100)
    lines.push(`${part.length} beginbfchar`, ...part.map(([code, units]) => `<${hex4(code)}> <${units}>`), 'endbfchar')
  }
  lines.push('endcmap', 'CMapName currentdict /CMap defineresource pop', 'end', 'end')
  return lines.join('\n')
}

const hex4 = (n) => n.toString(16).padStart(4, '0').toUpperCase()

function glyphlessFont(doc) {
  const ctx = doc.context
  const extra = new Map()
  const codes = (text) => {
    let out = ''
    let count = 0
    for (const ch of text) {
      const cp = ch.codePointAt(0)
      if (cp <= 0xffff && (cp < 0xd800 || cp > 0xdfff)) out += hex4(cp)
      else {
        if (!extra.has(ch)) extra.set(ch, 0xd800 + extra.size)
        out += hex4(extra.get(ch))
      }
      count++
    }
    return { hex: out, count }
  }
  const descriptor = ctx.obj({
    Type: 'FontDescriptor',
    FontName: 'GlyphLessFont',
    Flags: 5,
    FontBBox: [0, 0, HALF_EM, 1000],
    ItalicAngle: 0,
    Ascent: 1000,
    Descent: 0,
    CapHeight: 1000,
    StemV: 80,
  })
  const program = glyphlessFontProgram()
  const file = ctx.flateStream(program, { Length1: program.length })
  descriptor.set(PDFName.of('FontFile2'), ctx.register(file))
  const cidFont = ctx.obj({
    Type: 'Font',
    Subtype: 'CIDFontType2',
    BaseFont: 'GlyphLessFont',
    CIDSystemInfo: { Registry: PDFString.of('Adobe'), Ordering: PDFString.of('Identity'), Supplement: 0 },
    FontDescriptor: ctx.register(descriptor),
    DW: HALF_EM,
  })
  cidFont.set(PDFName.of('CIDToGIDMap'), ctx.register(ctx.flateStream(cidToGidMap())))
  const font = ctx.obj({ Type: 'Font', Subtype: 'Type0', BaseFont: 'GlyphLessFont', Encoding: 'Identity-H', DescendantFonts: [ctx.register(cidFont)] })
  const ref = ctx.register(font)
  // The map is written last, once every word's characters are known.
  const finish = () => {
    const stream = ctx.flateStream(
      toUnicodeMap(
        [...extra].map(([ch, code]) => [
          code,
          [...ch]
            .map((c) => {
              const cp = c.codePointAt(0) - 0x10000
              return hex4(0xd800 + (cp >> 10)) + hex4(0xdc00 + (cp & 0x3ff))
            })
            .join(''),
        ]),
      ),
    )
    font.set(PDFName.of('ToUnicode'), ctx.register(stream))
  }
  return { ref, codes, finish }
}

// --- The layer -------------------------------------------------------------

const fmt = (v) => (Math.abs(v) < 1e-6 ? '0' : Number(v.toFixed(3)).toString())

// The displayed point (left, b from the top) in the page's unrotated frame, from its top.
export function toUnrotated(left, b, rotation, W, H) {
  switch (rotation) {
    case 90:
      return [b, H - left]
    case 180:
      return [W - left, H - b]
    case 270:
      return [W - b, left]
    default:
      return [left, b]
  }
}

// Word size: the box width over the width at 12 points, no more than 0.65 of
// the box height, within 4..72.
export function wordSize(boxWidth, boxHeight, width12) {
  return Math.min(72, Math.max(4, Math.min((boxWidth / width12) * 12, 0.65 * boxHeight)))
}

function pageLayer(page, result, font, rotation) {
  // The visible box as the page was rendered for recognition, in user units.
  const [cx0, cy0, cx1, cy1] = frameOfPage(page, rotation).view
  const crop = { x: cx0, y: cy0 }
  const W = cx1 - cx0
  const H = cy1 - cy0
  const turned = rotation === 90 || rotation === 270
  const gx = (turned ? H : W) / result.canvasWidth
  const gy = (turned ? W : H) / result.canvasHeight
  const rad = (rotation * Math.PI) / 180
  const [cos, sin] = [Math.cos(rad), Math.sin(rad)]
  const ops = ['q', 'BT', '3 Tr']
  let words = 0
  for (const w of result.words) {
    const text = String(w.text ?? '').trim()
    if (!text) continue
    const { x0, y0, x1, y1 } = w.bbox
    const left = x0 * gx
    const boxWidth = (x1 - x0) * gx
    const boxHeight = (y1 - y0) * gy
    const { hex, count } = font.codes(text)
    const width12 = (count * HALF_EM * 12) / 1000
    if (!(width12 > 0) || !(boxWidth > 0)) continue
    const size = wordSize(boxWidth, boxHeight, width12)
    const b = ((y0 + y1) / 2) * gy + 0.3 * size
    const [X, Y] = toUnrotated(left, b, rotation, W, H)
    // Stretched across: the word then spans its box on screen and in selections.
    const stretch = (boxWidth / ((count * HALF_EM * size) / 1000)) * 100
    const space = font.codes(' ').hex
    ops.push(
      `/GLF ${fmt(size)} Tf ${fmt(stretch)} Tz ${fmt(cos)} ${fmt(sin)} ${fmt(-sin)} ${fmt(cos)} ${fmt(crop.x + X)} ${fmt(crop.y + H - Y)} Tm <${hex}${space}> Tj`,
    )
    words++
  }
  ops.push('0 Tr', 'ET', 'Q')
  return { content: ops.join('\n'), words }
}

// Existing content is wrapped in q ... Q so a state it leaves behind cannot move the layer.
function appendContent(doc, page, content) {
  const ctx = doc.context
  const node = page.node
  const existing = node.Contents()
  const list = existing instanceof PDFArray ? existing.asArray() : existing ? [node.get(PDFName.of('Contents'))] : []
  const wrapStart = ctx.register(ctx.flateStream('q\n'))
  const wrapEnd = ctx.register(ctx.flateStream('\nQ\n'))
  const layer = ctx.register(ctx.flateStream(content))
  node.set(PDFName.of('Contents'), ctx.obj([wrapStart, ...list, wrapEnd, layer]))
}

function addFontResource(page, ref) {
  const resources = page.node.Resources() ?? page.node.context.obj({})
  if (!page.node.Resources()) page.node.set(PDFName.of('Resources'), resources)
  let fonts = resources.lookup(PDFName.of('Font'))
  if (!fonts) {
    fonts = page.node.context.obj({})
    resources.set(PDFName.of('Font'), fonts)
  }
  fonts.set(PDFName.of('GLF'), ref)
}

/**
 * @param {Uint8Array} bytes
 * @param {PageOcrResult[]} results
 * @returns {Promise<{bytes: Uint8Array, words: number}>}
 */
export async function writeOcrTextLayer(bytes, results) {
  const doc = await loadPdfDocument(bytes, { updateMetadata: false })
  const pages = doc.getPages()
  const font = glyphlessFont(doc)
  let words = 0
  for (const r of results) {
    const page = pages[r.pageNumber - 1]
    if (!page) continue
    if (!r.words?.length) {
      console.warn(`No OCR words found for page ${r.pageNumber}`)
      continue
    }
    if (!r.canvasWidth || !r.canvasHeight) {
      console.warn(`Missing canvas dimensions for page ${r.pageNumber}, skipping`)
      continue
    }
    const rotation = ((page.getRotation().angle % 360) + 360) % 360
    const layer = pageLayer(page, r, font, rotation)
    if (!layer.words) continue
    addFontResource(page, font.ref)
    appendContent(doc, page, layer.content)
    words += layer.words
  }
  font.finish()
  return { bytes: await doc.save(), words }
}

export { NO_WORDS }

// A layer that holds no word is a failure, not a document unchanged in silence.
export async function addOCRTextLayer(bytes, results) {
  const { bytes: out, words } = await writeOcrTextLayer(bytes, results)
  if (!words) throw new Error(NO_WORDS)
  return out
}

/**
 * Recognises every page without text and adds the layer. Pages that already
 * have text are never sent to recognition; they are counted and named.
 * @param {Uint8Array} bytes
 * @param {{languages?: string[], onProgress?: (p: {page: number, pageCount: number}) => void, signal?: AbortSignal,
 *   recognise?: (image: object, languages: string[]) => Promise<PageOcrResult>, canvas?: import('./pageCanvas.js').CanvasFactory}} options
 */
export async function addSearchableText(bytes, { languages = ['eng'], onProgress, signal, recognise = ocrPageImage, canvas = browserCanvas } = {}) {
  const results = []
  const alreadyTextPages = []
  const task = openPdf(bytes)
  try {
    const pdf = await task.promise
    await eachPage(pdf, async (page, i) => {
      throwIfAborted(signal)
      onProgress?.({ page: i, pageCount: pdf.numPages })
      if (hasText((await pageRuns(page)).runs)) {
        alreadyTextPages.push(i + 1)
        return
      }
      const image = await renderPageForOCR(page, page.rotate ?? 0, canvas)
      throwIfAborted(signal)
      results.push({ ...(await recognise(image, languages)), pageNumber: i + 1 })
    })
  } finally {
    await task.destroy().catch(() => {})
  }
  throwIfAborted(signal)
  const base = { recognised: results.length, alreadyText: alreadyTextPages.length, alreadyTextPages }
  if (!results.length) return { bytes, ...base, words: 0 }
  const { bytes: out, words } = await writeOcrTextLayer(bytes, results)
  if (!words) throw new Error(NO_WORDS)
  return { bytes: out, ...base, words }
}
