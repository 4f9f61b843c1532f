// Text recognition of the chosen pages: a hidden text layer written into the
// document as one undo step, or the recognised text as editable boxes.
// Pages that already carry text are never sent for recognition.
import { isOcrAvailable, listAvailableOcrLanguages, NO_WORDS, ocrPages, throwIfAborted } from '../services/ocrService.js'
import { loadEditing } from '../services/pdf/editingLoader.js'
import { hasText, pageRuns, withPdf } from '../services/pdf/textExtraction.js'
import { errorText } from '../services/messages.js'
import { normalRotation } from '../services/pageFrame.js'
import { boxToStored } from '../viewer/tools/transform.js'

/**
 * @typedef {{languages: string[], customPages: number[], mode: 'searchable'|'editable'}} OcrRequest
 * @typedef {{status: string, progress: number, currentPage: number, totalPages: number}} OcrProgress
 * @typedef {{results: import('../services/ocrService.js').PageOcrResult[], alreadyText: number[]} | {stopped: true} | null} OcrOutcome
 *   null when it failed (the failure has been shown)
 */

const FAIL_AS_IS = /^(Could not download|Failed to initialize)/

// --- Recognised text as annotations ----------------------------------------

const GAP_LINES = 1.5
const SIDE_SLACK = 50

// Paragraphs close under each other become one box, so a column reads as one text.
export function groupParagraphs(paragraphs) {
  const lines = paragraphs.flatMap((p) => p.lines ?? [])
  const lineHeight = lines.length ? lines.reduce((s, l) => s + (l.bbox.y1 - l.bbox.y0), 0) / lines.length : 30
  const items = paragraphs
    .filter((p) => String(p.text ?? '').trim())
    .map((p) => ({
      box: { ...p.bbox },
      text: p.lines?.length ? p.lines.map((l) => l.text).join('\n') : p.text,
      lines: p.lines?.length || 1,
    }))
    .sort((a, b) => a.box.y0 - b.box.y0)
  const groups = []
  let group = null
  for (const p of items) {
    const joins = group && p.box.y0 - group.box.y1 < GAP_LINES * lineHeight && p.box.x0 < group.box.x1 + SIDE_SLACK && p.box.x1 > group.box.x0 - SIDE_SLACK
    if (joins) {
      group.text += `\n${p.text}`
      group.box.x0 = Math.min(group.box.x0, p.box.x0)
      group.box.x1 = Math.max(group.box.x1, p.box.x1)
      group.box.y1 = p.box.y1
      group.lines += p.lines
    } else {
      group = { box: { ...p.box }, text: p.text, lines: p.lines }
      groups.push(group)
    }
  }
  return groups
}

const randomPart = (random) => Array.from({ length: 7 }, () => Math.floor(random() * 36).toString(36)).join('')

/**
 * A white cover and a text box per group of paragraphs, in page units. The
 * words are read off the page as shown (pages: their size as shown and their
 * turn); the boxes are laid out there and kept, as every mark is, in the
 * page's unturned frame.
 * @param {import('../services/ocrService.js').PageOcrResult[]} results
 * @param {{pageNumber: number, width: number, height: number, rotation?: number}[]} pages
 */
export function ocrAnnotations(results, pages, { now = () => Date.now(), random = Math.random } = {}) {
  const out = []
  for (const r of results) {
    const page = pages.find((p) => p.pageNumber === r.pageNumber)
    if (!page?.width || !page?.height || !r.canvasWidth || !r.canvasHeight) {
      console.warn('No page dimensions found for page', r.pageNumber)
      continue
    }
    const sx = page.width / r.canvasWidth
    const sy = page.height / r.canvasHeight
    const turn = normalRotation(page.rotation)
    const [W, H] = turn % 180 ? [page.height, page.width] : [page.width, page.height]
    const stored = (box) => boxToStored(box, turn, W, H)
    for (const g of groupParagraphs(r.paragraphs ?? [])) {
      const x = g.box.x0 * sx
      const y = g.box.y0 * sy
      const w = (g.box.x1 - g.box.x0) * sx
      const h = (g.box.y1 - g.box.y0) * sy
      const stamp = new Date(now())
      const id = () => `ocr-${now()}-${randomPart(random)}`
      const cx = Math.max(0, x - 10)
      const cy = Math.max(0, y - 6)
      const common = { pageNumber: r.pageNumber, opacity: 1, createdAt: stamp, updatedAt: stamp }
      out.push({
        ...common,
        id: id(),
        type: 'rectangle',
        ...stored({ x: cx, y: cy, width: Math.min(page.width - cx, w + 20), height: Math.min(page.height - cy, h + 12) }),
        color: '#FFFFFF',
        fillStyle: 'solid',
        locked: true,
      })
      out.push({
        ...common,
        id: id(),
        type: 'text',
        ...stored({ x, y, width: w, height: h }),
        color: '#000000',
        content: g.text,
        fontSize: Math.max(8, Math.min(24, (h / g.lines) * 0.75)),
        fontFamily: 'Helvetica',
      })
    }
  }
  return out
}

// --- The flow ----------------------------------------------------------------

/** @param {import('./context.js').FlowContext & {dropRendered: (id: string) => void, refuseForXfa: Function}} ctx */
export function createOcrFlow(ctx) {
  const { store, dialogs, messages, pdf, t } = ctx

  // Whether recognition can run, and the languages installed for it.
  async function availability() {
    const available = await isOcrAvailable(ctx.invoke)
    return { available, installed: available ? await listAvailableOcrLanguages(ctx.invoke) : [] }
  }

  // Of the chosen (displayed) page numbers, those whose page already has text.
  async function pagesWithText(d, pageNumbers) {
    return withPdf(d.data, async (doc) => {
      const out = []
      for (const n of pageNumbers) {
        const record = d.pages.find((p) => p.pageNumber === n)
        if (!record) continue
        const page = await doc.getPage(record.originalPageIndex + 1)
        try {
          if (hasText((await pageRuns(page)).runs)) out.push(n)
        } finally {
          page.cleanup()
        }
      }
      return out
    })
  }

  async function writeLayer(d, results, before) {
    const { bytes } = await pdf.write(d)
    const out = await (await loadEditing()).addOCRTextLayer(bytes, results)
    const record = await pdf.load(out, d.name, d.path)
    ctx.dropRendered(d.id)
    store.updateDocument(d.id, { data: record.data, pageCount: record.pageCount, pages: record.pages, outline: record.outline })
    store.recordContentChange(d.id, before, 'history.ocr')
  }

  /**
   * @param {object} d the document
   * @param {OcrRequest} request
   * @param {{onProgress?: (p: OcrProgress) => void, signal?: AbortSignal}} [how]
   * @returns {Promise<OcrOutcome>}
   */
  async function recognise(d, { languages, customPages, mode }, { onProgress, signal } = {}) {
    const viewer = ctx.viewer()
    if (!viewer) {
      messages.showError(t('app.ocr.viewerUnavailable'))
      return null
    }
    try {
      const before = store.snapshotDocument(d.id)
      const alreadyText = await pagesWithText(d, customPages)
      const todo = customPages.filter((n) => !alreadyText.includes(n))
      const total = todo.length
      const report = (index, page) =>
        onProgress?.({ status: t('app.ocr.gettingPage', { page }), progress: (index / total) * 100, currentPage: index + 1, totalPages: total })
      const getImage = async (n) => {
        report(todo.indexOf(n), n)
        const image = await viewer.getRenderedPageForOCR(n)
        if (!image) messages.showError(t('app.ocr.pageDataError', { page: n }))
        return image
      }
      const results = total ? await ocrPages(getImage, { languages, pageNumbers: todo, signal, invoke: ctx.invoke }) : []
      throwIfAborted(signal)
      if (total) {
        onProgress?.({ status: t('ocrModal.processing'), progress: 100, currentPage: total, totalPages: total })
        if (!results.some((r) => r.words.some((w) => w.text.trim()))) throw new Error(NO_WORDS)
        if (mode === 'searchable') await writeLayer(d, results, before)
        else store.addAnnotations(d.id, ocrAnnotations(results, d.pages, { now: ctx.now }))
      }
      return { results, alreadyText }
    } catch (err) {
      if (err?.name === 'AbortError') return { stopped: true }
      const text = errorText(err)
      if (text === NO_WORDS) messages.showError(t('docTools.ocrNoWords'))
      else messages.showError(FAIL_AS_IS.test(text) ? text : t('app.ocr.failed', { error: text }))
      return null
    }
  }

  function open() {
    const d = store.activeDocument
    if (!d?.data || ctx.refuseForXfa(d)) return undefined
    return dialogs.open('ocr', {
      pageCount: d.pageCount,
      currentPage: d.currentPage,
      availability,
      recognise: (request, how) => recognise(d, request, how),
    })
  }

  return { open, recognise, availability }
}
