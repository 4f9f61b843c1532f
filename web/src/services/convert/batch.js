// One action over many PDF files: each read from disk, worked on its own and
// written into the output folder by the back end, which never overwrites but
// numbers a clashing name. A failing file does not stop the others; a stop
// asked for ends the run between files. The documents never open in the editor.
import { toBytes } from '../bytes.js'

/**
 * @typedef {{name: string, outputPath?: string, bytesIn?: number, bytesOut?: number, detail?: object|null, error?: string}} FileResult
 * @typedef {{path: string, name: string}} BatchFile
 */

/** value -> label key, output extension; the work is in WORKS. */
export const ACTIONS = [
  { value: 'docx', label: 'batch.opWord', ext: 'docx' },
  { value: 'odt', label: 'batch.opWriter', ext: 'odt' },
  { value: 'xlsx', label: 'batch.opExcel', ext: 'xlsx' },
  { value: 'ods', label: 'batch.opCalc', ext: 'ods' },
  { value: 'txt', label: 'batch.opText', ext: 'txt' },
  { value: 'compress', label: 'batch.opCompress', ext: 'pdf' },
  { value: 'ocr', label: 'batch.opOcr', ext: 'pdf' },
  { value: 'redact', label: 'batch.opRedact', ext: 'pdf' },
  { value: 'bates', label: 'batch.opBates', ext: 'pdf' },
  { value: 'pdfa', label: 'batch.opPdfa', ext: 'pdf' },
]
export const DEFAULT_ACTION = 'docx'
export const PRESETS = ['screen', 'ebook', 'printer', 'prepress']
export const CONFORMANCES = ['1b', '2b', '3b']

/** The input name without its last extension (the whole name when that leaves nothing), then the extension. */
export function outputName(name, ext) {
  const text = String(name ?? '')
  const dot = text.lastIndexOf('.')
  const base = dot > 0 ? text.slice(0, dot) : text
  return `${base}.${ext}`
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' })
/** Natural number order, without regard to case or accents. */
export const byName = (files) => [...files].sort((a, b) => collator.compare(a.name, b.name))

/** The works, each (bytes, options, state) -> {bytes, detail}. deps are the services they call. */
export function createWorks(deps) {
  // The office exports load their writers only when a run uses them.
  const office = async (pick, bytes) => pick(await deps.exporters.office(), await deps.exporters.sheets())(bytes, deps.invoke)
  return {
    async docx(bytes) {
      return { bytes: (await office((o) => o.exportPdfToWord, bytes)).bytes, detail: null }
    },
    async odt(bytes) {
      return { bytes: (await office((o) => o.exportPdfToOpenDocumentText, bytes)).bytes, detail: null }
    },
    async xlsx(bytes) {
      return { bytes: await office((_, s) => s.exportPdfToExcel, bytes), detail: null }
    },
    async ods(bytes) {
      return { bytes: await office((_, s) => s.exportPdfToOpenDocumentSpreadsheet, bytes), detail: null }
    },
    async txt(bytes) {
      return { bytes: new TextEncoder().encode(await deps.getDocumentText(bytes)), detail: null }
    },
    async compress(bytes, options) {
      const answer = await deps.invoke('compress_pdf', { data: toBytes(bytes), options: { preset: options.compressionPreset ?? 'ebook' } })
      const out = toBytes(answer.data)
      // A copy that is not smaller is not worth having: the original goes out instead, and the result says so.
      if (out.length >= bytes.length) return { bytes, detail: { kind: 'notSmaller', original: bytes.length, compressed: out.length } }
      return { bytes: out, detail: null }
    },
    async pdfa(bytes, options) {
      const answer = await deps.invoke('convert_to_pdfa', { data: toBytes(bytes), options: { conformance: options.pdfaConformance ?? '2b' } })
      return { bytes: toBytes(answer.data), detail: null }
    },
    async ocr(bytes, options) {
      const out = await deps.addSearchableText(bytes, { languages: [options.ocrLanguages ?? 'eng'] })
      return { bytes: out.bytes, detail: { kind: 'ocr', recognised: out.recognised, alreadyText: out.alreadyText } }
    },
    async redact(bytes, options) {
      const r = options.redact
      if (!r || (!r.kinds?.length && !r.terms?.length)) throw new Error('Nothing was chosen to redact.')
      const out = await deps.redactDocument(bytes, { kinds: r.kinds ?? [], terms: r.terms ?? [], wholeWords: r.wholeWords !== false })
      return { bytes: out.bytes, detail: { kind: 'redact', found: out.found, pagesWithoutText: (out.pagesWithoutText ?? []).map((i) => i + 1) } }
    },
    async bates(bytes, options, state) {
      if (!options.bates) throw new Error('No Bates numbering was set up.')
      const settings = { ...options.bates, start: state.nextBates, fontSize: 10 }
      const out = await deps.applyBatesNumbers(bytes, settings)
      const detail = { kind: 'bates', first: deps.formatBatesLabel(settings, state.nextBates), last: deps.formatBatesLabel(settings, out.lastNumber) }
      state.nextBates = out.lastNumber + 1
      return { bytes: out.bytes, detail }
    },
  }
}

/**
 * @param {BatchFile[]} files
 * @param {string} action
 * @param {string} folder
 * @param {{onProgress?: Function, shouldStop?: () => boolean} & object} options
 * @param {{read: (path: string) => Promise<Uint8Array>, write: (folder: string, name: string, bytes: Uint8Array) => Promise<string>, works: object}} steps
 * @returns {Promise<FileResult[]>}
 */
export async function runBatch(files, action, folder, options, steps) {
  const meta = ACTIONS.find((a) => a.value === action)
  const work = steps.works[action]
  const state = { nextBates: Number.isFinite(options.bates?.start) ? options.bates.start : 1 }
  const results = []
  const total = files.length
  for (const [index, file] of files.entries()) {
    if (options.shouldStop?.()) break
    options.onProgress?.({ done: index, total, current: file.name })
    try {
      if (!meta || !work) throw new Error(`Unknown action ${action}`)
      const bytes = await steps.read(file.path)
      const out = await work(bytes, options, state)
      const outputPath = await steps.write(folder, outputName(file.name, meta.ext), out.bytes)
      results.push({ name: file.name, outputPath, bytesIn: bytes.length, bytesOut: out.bytes.length, detail: out.detail })
    } catch (err) {
      results.push({ name: file.name, error: err?.message ?? String(err) })
    }
  }
  options.onProgress?.({ done: results.length, total, current: '' })
  return results
}

export const summary = (results) => ({ done: results.filter((r) => !r.error), failed: results.filter((r) => r.error) })
