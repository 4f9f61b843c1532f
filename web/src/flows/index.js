// The root's context as the window runs it: the real bridge, files, PDF
// service and dialogs, and the flows built on them.
import { toRaw } from 'vue'
import { invoke } from '../services/bridge.js'
import { toBytes } from '../services/bytes.js'
import * as fileService from '../services/fileService.js'
import { diagnosticsPath } from '../services/diagnostics.js'
import { discardLoaded, loadPDFDocument, pagesReadBehind, parseOfRecordMadeAhead, startEarlyParse } from '../services/pdf/pdfService.js'
import { beginFirstPage, beginPreview, drawAhead, openingArea } from '../viewer/openingPreview.js'
import { loadEditing } from '../services/pdf/editingLoader.js'
import { writeRepairing } from '../services/pdf/saveRepair.js'
import { getDocumentText } from '../services/pdf/textExtraction.js'
import { bindDocument } from '../services/pdf/protection.js'
import { noteSignatures } from '../services/pdf/signedSave.js'
import { ask, message } from '../services/dialogs.js'
import * as settings from '../services/settings.js'
import { renderCache } from '../services/view.js'
import { t } from '../i18n/index.js'
import { openWithSystem, refuseForXfa } from '../chrome/uiHelpers.js'
import { showError, showInfo } from '../services/messages.js'
import { dialogService } from '../dialogs/index.js'
import { createSaveFlow } from './save.js'
import { createClosing } from './closing.js'
import { createCropFlow } from './crop.js'
import { createRecoveryFlow } from './recovery.js'
import { createDefaultAppFlow } from './defaultApp.js'
import { createUpdateFlow } from './updates.js'
import { createOpening } from './opening.js'
import { createRedactionFlow } from './redaction.js'
import { createOcrFlow } from './ocr.js'
import { createPageNumberingFlow } from './headersAndBates.js'
import { createSigningFlow } from './signing.js'
import { createPagesFlow } from './pages.js'
import { createOutputFlow } from './output.js'
import { createFormsFlow } from './forms.js'
import { createXfaSectionsFlow } from './xfaSections.js'
import { createSettingsFlow } from './settings.js'
import { createAnalysisFlow } from './analysis.js'
import { createConvertFlow } from './convert.js'
import { createRepairFlow } from './repair.js'
import { newId } from '../services/ids.js'
import { createShareFlow } from './share.js'
import { finishTypingFirst } from './finishEditing.js'

/**
 * @param {{store: object, share: object, tools: object, win: object, now: () => number, viewer: () => object|null, header: () => object|null, version: () => string}} root
 * @returns {import('./context.js').FlowContext & {flows: object}}
 */
export function createRootContext(root) {
  const ctx = {
    ...root,
    invoke,
    t,
    dialogs: dialogService,
    messages: { showError, showInfo, message, ask },
    files: fileService,
    settings,
    diagnosticsPath,
    openWithSystem,
    refuseForXfa,
    dropRendered: (id) => renderCache.drop(id),
    every: (fn, ms) => {
      const timer = setInterval(fn, ms)
      return () => clearInterval(timer)
    },
    pdf: {
      // behind: a long document's other pages are read behind its view.
      load: (bytes, name, path, { behind = false } = {}) => loadPDFDocument(bytes, name, path, { behind }),
      // A record made before pdf.js read its bytes: that reading, or null.
      parsed: (id) => parseOfRecordMadeAhead(id),
      // Page 1 shown read-only while an opened document is checked and loaded.
      // A file already open in a tab is shown by its own view.
      // pdf.js reads a file handed over at start while the window is built.
      parseAhead: (bytes) => startEarlyParse(bytes),
      preview: (bytes, path) =>
        path && root.store.documents.some((d) => d.path === path) ? null : beginPreview(bytes, root.store, () => openingArea(root.store)),
      // Page 1 of a merge drawn while the merged document is read and its view built;
      // ahead: drawn from the first file while the files were merged (drawAhead).
      firstPage: (bytes, ahead) => beginFirstPage(bytes, root.store, () => openingArea(root.store), ahead),
      drawAhead: (bytes) => drawAhead(bytes, root.store, () => openingArea(root.store)),
      // Opened documents keep the password they were opened with, and whether they were signed, for saving.
      loadForOpen: (bytes, name, path) => {
        const data = toBytes(bytes)
        // A long document's other pages are read behind its view.
        return loadPDFDocument(data, name, path, { behind: true }).then((record) => noteSignatures(bindDocument(record, data), data))
      },
      // A loaded record that will not be shown lets go of its parse and its reading behind.
      discard: discardLoaded,
      // The pages of a long document read behind its view, for what needs them all.
      pagesRead: async (d) => {
        const bytes = toRaw(d.data)
        return { bytes, rest: await (pagesReadBehind(bytes) ?? null) }
      },
      // A document the writing library cannot read is written from the native repair.
      write: writeRepairing(
        // Read from the plain records: a long document's pages are gone over many times.
        async (d, options) => (await loadEditing()).savedBytesReport(toRaw(d), { ...options, native: invoke }),
        async (bytes) => toBytes(await invoke('repair_pdf', { data: toBytes(bytes) })),
      ),
      crop: async (...args) => (await loadEditing()).cropPDFPages(...args),
      // The native side swaps the redacted pages and passes every other object through as it is.
      redact: async (bytes, marks, options) => {
        const editing = await loadEditing()
        return editing.applyRedactions(bytes, marks, { ...options, rewrite: (data, plan) => editing.rewriteNatively(invoke, data, plan) })
      },
      flatten: async (...args) => (await loadEditing()).saveFlattenedPDF(...args),
      pageImage: async (...args) => (await loadEditing()).exportPageToImage(...args),
      text: getDocumentText,
    },
  }
  const redaction = createRedactionFlow(ctx)
  const save = createSaveFlow({ ...ctx, redaction })
  ctx.flows = {
    save,
    redaction,
    closing: createClosing({ ...ctx, save }),
    crop: createCropFlow(ctx),
    recovery: createRecoveryFlow(ctx),
    defaultApp: createDefaultAppFlow(ctx),
    updates: createUpdateFlow(ctx),
    opening: createOpening(ctx),
    ocr: createOcrFlow(ctx),
    pageNumbering: createPageNumberingFlow(ctx),
    signing: createSigningFlow(ctx),
    pages: createPagesFlow(ctx),
    output: createOutputFlow(ctx),
    forms: createFormsFlow({ ...ctx, uuid: newId }),
    xfaSections: createXfaSectionsFlow(ctx),
    settings: createSettingsFlow(ctx),
    analysis: createAnalysisFlow({ ...ctx, openOcr: () => ctx.flows.ocr.open() }),
    convert: createConvertFlow(ctx),
    repair: createRepairFlow(ctx),
  }
  ctx.flows.share = createShareFlow(ctx)
  finishTypingFirst(ctx.flows, () => ctx.viewer?.()?.flushTextEditing?.())
  return ctx
}
