// Batch actions over many files, and scanned pages into documents.
import { errorText } from '../services/messages.js'
import { toBytes } from '../services/bytes.js'
import { loadEditing } from '../services/pdf/editingLoader.js'
import { carryAnnotations } from './pages.js'
import { createWorks, runBatch } from '../services/convert/batch.js'
import { formatBatesLabel } from '../services/batesLabel.js'

export const SCANNED_NAME = 'Scanned Document.pdf'

// The services the batch works call, loaded when a run needs them.
async function batchServices(invoke) {
  const [{ getDocumentText }, { addSearchableText }, { redactDocument }, { applyBatesNumbers }] = await Promise.all([
    import('../services/pdf/textExtraction.js'),
    import('../services/pdf/ocrLayer.js'),
    import('../services/pdf/redaction.js'),
    loadEditing(),
  ])
  const exporters = { office: () => import('../services/export/pdfToOffice.js'), sheets: () => import('../services/export/spreadsheet.js') }
  return { invoke, exporters, getDocumentText, addSearchableText, redactDocument, applyBatesNumbers, formatBatesLabel }
}

/** @param {import('./context.js').FlowContext & {settings: object}} ctx */
export function createConvertFlow(ctx) {
  const { store, dialogs, files, pdf, messages, t, invoke, settings } = ctx

  function batch(services = batchServices) {
    return dialogs.open('batch', {
      chooseFiles: () => files.chooseMultiplePDFPaths(),
      chooseFolder: (title) => files.chooseFolder(title),
      listFolder: async (folder) => (await files.listPdfsInFolder(folder)) ?? [],
      checkOcr: () =>
        invoke('is_ocr_available').then(
          (v) => v === true,
          () => false,
        ),
      listLanguages: () =>
        invoke('list_ocr_languages').then(
          (v) => (Array.isArray(v) ? v : []),
          () => [],
        ),
      checkGhostscript: () =>
        invoke('is_ghostscript_available').then(
          (v) => v === true,
          () => false,
        ),
      batesLabel: formatBatesLabel,
      run: async (list, action, folder, options) =>
        runBatch(list, action, folder, options, {
          read: (path) => files.readFileBytes(path),
          write: (dir, filename, bytes) => invoke('write_batch_output', { folder: dir, filename, data: toBytes(bytes) }),
          works: createWorks(await services(invoke)),
        }),
    })
  }

  // Each scanned page is a one-page PDF: added to the open document, or opened on its own.
  async function addScan(image, addToCurrent) {
    const { addPagesToDocument, imageToPDF } = await loadEditing()
    const page = await imageToPDF(toBytes(image), 'scan.png')
    const d = store.activeDocument
    if (addToCurrent && d?.data) {
      const before = store.snapshotDocument(d.id)
      const bytes = (await pdf.write(d)).bytes
      const merged = await addPagesToDocument(bytes, [{ name: 'scan.pdf', data: page, type: 'pdf' }])
      const record = await pdf.load(merged, d.name, d.path)
      const pages = carryAnnotations(d.pages, record.pages, d.pageCount, record.pageCount - d.pageCount)
      ctx.dropRendered?.(d.id)
      store.updateDocument(d.id, { data: record.data, pages, pageCount: record.pageCount, outline: record.outline, isModified: true })
      store.recordContentChange(d.id, before, 'history.addPages')
      return
    }
    const record = await pdf.load(page, SCANNED_NAME, null)
    const opened = store.openDocument(record, store.defaultZoom)
    store.updateDocument(opened.id, { isModified: true })
  }

  async function scan() {
    const d = store.activeDocument
    if (d && ctx.refuseForXfa?.(d)) return
    const answer = await dialogs.open('scanner', {
      hasDocument: !!d?.data,
      invoke,
      readPreferred: () => settings.readText(settings.KEYS.preferredScanner),
      storePreferred: (device) => settings.writeText(settings.KEYS.preferredScanner, device),
    })
    if (!answer?.pages?.length) return
    for (const image of answer.pages) {
      try {
        await addScan(image, answer.addToCurrent)
      } catch (err) {
        messages.showError(t('app.errors.scanToPdf', { error: errorText(err) }))
        return
      }
    }
  }

  return { batch, scan }
}
