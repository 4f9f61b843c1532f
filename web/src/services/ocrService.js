// Text recognition through the native side: the languages, the command
// wrappers and the reshaping of each answer into words, lines and paragraphs.
import { invoke as bridgeInvoke } from './bridge.js'

export const OCR_LANGUAGES = {
  eng: 'English',
  fra: 'French',
  deu: 'German',
  spa: 'Spanish',
  ita: 'Italian',
  por: 'Portuguese',
  nld: 'Dutch',
  pol: 'Polish',
  rus: 'Russian',
  jpn: 'Japanese',
  chi_sim: 'Chinese (Simplified)',
  chi_tra: 'Chinese (Traditional)',
  kor: 'Korean',
  ara: 'Arabic',
  hin: 'Hindi',
}

/**
 * @typedef {{x0: number, y0: number, x1: number, y1: number}} PixelBox
 * @typedef {{text: string, confidence: number, bbox: PixelBox, baseline: PixelBox, fontSize: number}} OcrWord
 * @typedef {{pageNumber: number, text: string, confidence: number, words: OcrWord[],
 *   paragraphs: {text: string, confidence: number, bbox: PixelBox, lines: {text: string, bbox: PixelBox, words: OcrWord[]}[]}[],
 *   canvasWidth: number, canvasHeight: number}} PageOcrResult
 * @typedef {{dataUrl: string, width: number, height: number}} PageImage
 */

export async function isOcrAvailable(invoke = bridgeInvoke) {
  try {
    return Boolean(await invoke('is_ocr_available'))
  } catch {
    return false
  }
}

export async function listAvailableOcrLanguages(invoke = bridgeInvoke) {
  try {
    const list = await invoke('list_ocr_languages')
    return Array.isArray(list) ? list.filter((c) => typeof c === 'string') : []
  } catch {
    return []
  }
}

const num = (v) => (Number.isFinite(v) ? v : 0)
const box = (o) => ({ x0: num(o?.x0), y0: num(o?.y0), x1: num(o?.x1), y1: num(o?.y1) })

/** @returns {PageOcrResult} */
export function reshapeOcr(answer, pageNumber = 0) {
  const words = []
  const paragraphs = (answer?.paragraphs ?? []).map((p) => ({
    text: String(p.text ?? ''),
    confidence: num(p.confidence),
    bbox: box(p),
    lines: (p.lines ?? []).map((l) => {
      const lineWords = (l.words ?? []).map((w) => {
        const bbox = box(w)
        const word = {
          text: String(w.text ?? ''),
          confidence: num(w.confidence),
          bbox,
          baseline: { x0: bbox.x0, y0: bbox.y1, x1: bbox.x1, y1: bbox.y1 },
          fontSize: Math.max(1, bbox.y1 - bbox.y0),
        }
        words.push(word)
        return word
      })
      return { text: String(l.text ?? ''), bbox: box(l), words: lineWords }
    }),
  }))
  return {
    pageNumber,
    text: String(answer?.text ?? ''),
    confidence: num(answer?.confidence),
    words,
    paragraphs,
    canvasWidth: num(answer?.image_width),
    canvasHeight: num(answer?.image_height),
  }
}

/** @param {PageImage} image */
export async function ocrPageImage(image, languages = ['eng'], invoke = bridgeInvoke) {
  const url = String(image.dataUrl ?? '')
  const comma = url.indexOf(',')
  const answer = await invoke('run_ocr', {
    imageBase64: comma < 0 ? url : url.slice(comma + 1),
    width: Math.round(image.width),
    height: Math.round(image.height),
    languages,
  })
  return reshapeOcr(answer, 0)
}

// The failure of a recognition that found no word to write.
export const NO_WORDS = 'No recognised words could be written into the document'

function abortError() {
  return typeof DOMException === 'function'
    ? new DOMException('OCR was stopped', 'AbortError')
    : Object.assign(new Error('OCR was stopped'), { name: 'AbortError' })
}

export const throwIfAborted = (signal) => {
  if (signal?.aborted) throw abortError()
}

/**
 * @param {(pageNumber: number) => Promise<PageImage|null>} getPageImage
 * @param {{languages?: string[], pageNumbers: number[], onProgress?: Function, signal?: AbortSignal, invoke?: Function}} options
 * @returns {Promise<PageOcrResult[]>}
 */
export async function ocrPages(getPageImage, { languages = ['eng'], pageNumbers, onProgress, signal, invoke = bridgeInvoke }) {
  const total = pageNumbers.length
  const report = (status, progress, currentPage) => onProgress?.({ status, progress, currentPage, totalPages: total })
  report('Starting OCR...', 0, 0)
  const results = []
  for (let i = 0; i < total; i++) {
    throwIfAborted(signal)
    const n = pageNumbers[i]
    report(`Processing page ${n}...`, (i / total) * 100, n)
    const image = await getPageImage(n)
    if (!image) continue
    throwIfAborted(signal)
    results.push({ ...(await ocrPageImage(image, languages, invoke)), pageNumber: n })
  }
  report('OCR complete', 100, total ? pageNumbers[total - 1] : 0)
  return results
}
