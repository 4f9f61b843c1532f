// Save and Save As of a document, and the note about what the file could not take.
import { bytesToWrite, isProtected, keptRestrictionsNote } from '../services/pdf/protection.js'
import { cannotAppend, signedSaveMode } from '../services/pdf/signedSave.js'
import { loadEditing } from '../services/pdf/editingLoader.js'
import { errorText } from '../services/messages.js'
import { revisionOf } from '../services/revisions.js'
import { fileStamp, isChangedOnDisk } from '../services/fileStamp.js'
import { savedAs } from '../services/pdf/freshlyWritten.js'
import { measured } from '../services/timings.js'
import { needsThePages } from '../services/pdf/pagesUnread.js'
import { toRaw } from 'vue'

// Designer fields become real fields on saving: the document then reads them from the file.
// Read from the plain records, as every check of a save is: a long document has thousands.
export const needsReload = (d) => toRaw(d).pages.some((p) => p.annotations?.some((a) => a.type === 'formfield') || p.designerFields?.length)

// An XFA form's typed values are held by the viewer that shows it: its bytes
// with them, or null when it is no XFA form or nothing was typed.
export async function filledXfa(ctx, d) {
  return d.isXfa ? ((await ctx.viewer?.()?.saveFilledXfa?.(d.id)) ?? null) : null
}

/** @typedef {'saved'|'cancelled'|'skipped'} SaveResult */

/** @param {import('./context.js').FlowContext & {redaction?: ReturnType<typeof import('./redaction.js').createRedactionFlow>}} ctx */
export function createSaveFlow(ctx) {
  const { store, invoke, dialogs, files, pdf, messages, t, redaction } = ctx

  // The file was written, but without some parts: the person hears which.
  async function tellUnwritten(d, unwritten) {
    if ((await loadEditing()).nothingUnwritten(unwritten)) return
    const parts = []
    if (unwritten.outline) parts.push(t('app.saveGaps.outline'))
    if (unwritten.fields.length) parts.push(t('app.saveGaps.fields', { names: unwritten.fields.join(', ') }))
    if (unwritten.annotations.length) parts.push(t('app.saveGaps.annotations', { count: unwritten.annotations.length }))
    await messages.message(t('app.saveGaps.message', { name: d.name, parts: parts.join('; ') }), { kind: 'warning' })
  }

  // Written only over what the document last saw of its file; another program's change is
  // asked about. Answers the new stamp, 'copy' or 'cancel'.
  async function writeOver(d, out, path) {
    try {
      return await files.saveToPath(out, path, d.file ?? null)
    } catch (err) {
      if (!isChangedOnDisk(err)) throw err
    }
    const answer = await dialogs.open('fileChanged', { documentName: d.name })
    if (answer === 'overwrite') return files.saveToPath(out, path, null)
    return answer === 'copy' ? 'copy' : 'cancel'
  }

  // A long document's pages are read behind its view: a save asked meanwhile
  // waits for them rather than being dropped, as the whole document is written.
  async function pagesRead(d) {
    if (!d.pagesPending || !pdf.pagesRead) return
    const { bytes, rest } = await pdf.pagesRead(d)
    store.completePages(d.id, bytes, rest)
  }

  // What needs only the first page goes without waiting for the others: the
  // pages pass through the native writer, each with the turn its file gives it.
  // A signed file, a form's typed values, redaction marks, an office document
  // and whatever the native writer cannot take wait for them.
  const savesUnread = (d) =>
    !!d.pagesPending &&
    !d.isXfa &&
    !d.shared &&
    signedSaveMode(d, { protectedFile: isProtected(d.id) }) === 'rewrite' &&
    !toRaw(d).pages?.some((p) => p.annotations?.some((a) => a.type === 'redaction'))

  /**
   * @param {import('./context.js').DocumentRecord} d
   * @param {{forceDialog?: boolean, unread?: boolean}} [options] Save As: always the save dialog, and the
   * office link goes; unread: false when the pages must be read first
   * @returns {Promise<SaveResult>}
   */
  async function saveDocument(d, { forceDialog = false, unread = true } = {}) {
    if (!d?.data) return 'skipped'
    const early = unread && savesUnread(d)
    if (!early) await measured('save/pages read', () => pagesRead(d))
    // Redaction marks not applied yet are asked about first.
    if (redaction && !(await measured('save/redactions asked', () => redaction.beforeSave(d)))) return 'cancelled'
    // What is written is this version: a change made while the save runs is left for the next.
    const wrote = revisionOf(d)
    const filled = await filledXfa(ctx, d)
    const signed = filled ? null : await measured('save/signatures', () => keepingSignatures(d))
    if (signed === 'cancelled') return 'cancelled'
    if (signed === 'copy') forceDialog = true
    // Saved over its own file, unprotected: the native writer may write the file
    // itself (checking it is as last seen), so the bytes need not come back here.
    const direct = !forceDialog && !!d.path && !d.shared?.docId && !isProtected(d.id) && !needsReload(d)
    const writing = { ...(early ? { pagesUnread: true } : {}), ...(direct ? { file: { path: d.path, expected: d.file ?? null } } : {}) }
    const saved = filled
      ? { bytes: filled, unwritten: { outline: false, fields: [], annotations: [] } }
      : signed?.bytes
        ? signed
        : savedAs(d, wrote)
          ? // Bytes just written whole for this version (a burn-in's) go as they are.
            { bytes: d.data, unwritten: { outline: false, fields: [], annotations: [] } }
          : await measured('save/written', () => (early || direct ? pdf.write(d, writing) : pdf.write(d))).catch((err) => {
              if (early && needsThePages(err)) return null
              throw err
            })
    if (!saved) {
      await measured('save/pages read', () => pagesRead(d))
      return saveDocument(d, { forceDialog, unread: false })
    }
    const { bytes, unwritten } = saved
    // A document of the office library goes back to the office.
    if (d.shared?.docId && !forceDialog && flow.office) return flow.office(d, bytes, needsReload(d))
    let path = d.path
    const changes = {}
    let choosePath = forceDialog || !path
    let out = null
    if (saved.written) changes.file = saved.written
    else {
      out = await measured('save/protection', () =>
        bytesToWrite(d, bytes, { invoke, choose: (name) => dialogs.open('saveProtection', { documentName: name }) }),
      )
      if (!out) return 'cancelled'
      if (!choosePath) {
        const written = await measured('save/on disk', () => writeOver(d, out, path))
        if (written === 'cancel') return 'cancelled'
        if (written === 'copy') choosePath = true
        else changes.file = written ?? undefined
      }
    }
    if (choosePath) {
      path = await files.savePDFFile(out, d.name)
      if (!path) return 'cancelled'
      const name = files.getFileName(path)
      Object.assign(changes, forceDialog ? { path, name, shared: undefined } : { path, name }, { file: (await fileStamp(invoke, path)) ?? undefined })
      store.addToRecentFiles(path, name)
    }
    // Pages changed meanwhile are kept as they are: the next save writes them again.
    if (needsReload(d) && revisionOf(d) === wrote) {
      const record = await pdf.load(bytes, d.name, path)
      if (revisionOf(d) === wrote) Object.assign(changes, { data: record.data, pageCount: record.pageCount, pages: record.pages })
    }
    store.documentSaved(d.id, wrote, changes)
    store.markupInFile(d.id)
    if (keptRestrictionsNote(d.id)) await messages.showInfo(t('saveProtection.ownerReplaced', { name: d.name }))
    await tellUnwritten(d, unwritten)
    return 'saved'
  }

  // A signed document is appended to; when its changes cannot be, the person
  // chooses: a copy (Save As), the signed file rewritten anyway, or nothing.
  // Answers the appended save, "copy", "anyway", "cancelled", or null for an unsigned document.
  async function keepingSignatures(d) {
    const mode = signedSaveMode(d, { protectedFile: isProtected(d.id) })
    if (mode === 'rewrite') return null
    if (mode === 'append') {
      try {
        return await pdf.write(d, { append: true })
      } catch (err) {
        // One the writer cannot append is asked about like any rewrite.
        if (!cannotAppend(err)) throw err
      }
    }
    /** @type {import('../dialogs/SignedSaveModal.vue').SignedSaveAnswer} */
    const answer = await dialogs.open('signedSave', { documentName: d.name })
    return answer === 'copy' || answer === 'anyway' ? answer : 'cancelled'
  }

  async function saveActive(forceDialog) {
    const d = store.activeDocument
    if (!d) return
    try {
      await measured('save/whole', () => saveDocument(d, { forceDialog }))
    } catch (err) {
      messages.showError(t('app.errors.saveFile', { error: errorText(err) }))
    }
  }

  const flow = { saveDocument, save: () => saveActive(false), saveAs: () => saveActive(true), office: null }
  return flow
}
