// Save and Save As of a document, and the note about what the file could not take.
import { bytesToWrite } from '../pdf/protection.js'
import { loadEditing } from '../pdf/editingLoader.js'
import { errorText } from '../../chrome/uiHelpers.js'
import { revisionOf } from '../revisions.js'
import { fileStamp, isChangedOnDisk } from '../fileStamp.js'

// Designer fields become real fields on saving: the document then reads them from the file.
export const needsReload = (d) => d.pages.some((p) => p.annotations?.some((a) => a.type === 'formfield') || p.designerFields?.length)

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

  /**
   * @param {import('./context.js').DocumentRecord} d
   * @param {{forceDialog?: boolean}} [options] Save As: always the save dialog, and the office link goes
   * @returns {Promise<SaveResult>}
   */
  async function saveDocument(d, { forceDialog = false } = {}) {
    if (!d?.data) return 'skipped'
    // Redaction marks not applied yet are asked about first.
    if (redaction && !(await redaction.beforeSave(d))) return 'cancelled'
    // An XFA form's typed values are held by the viewer that shows it.
    // What is written is this version: a change made while the save runs is left for the next.
    const wrote = revisionOf(d)
    const filled = d.isXfa ? await ctx.viewer?.()?.saveFilledXfa?.(d.id) : null
    const { bytes, unwritten } = filled ? { bytes: filled, unwritten: { outline: false, fields: [], annotations: [] } } : await pdf.write(d)
    // A document of the office library goes back to the office.
    if (d.shared?.docId && !forceDialog && flow.office) return flow.office(d, bytes, needsReload(d))
    const out = await bytesToWrite(d, bytes, { invoke, choose: (name) => dialogs.open('saveProtection', { documentName: name }) })
    if (!out) return 'cancelled'
    let path = d.path
    const changes = {}
    let choosePath = forceDialog || !path
    if (!choosePath) {
      const written = await writeOver(d, out, path)
      if (written === 'cancel') return 'cancelled'
      if (written === 'copy') choosePath = true
      else changes.file = written ?? undefined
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
    await tellUnwritten(d, unwritten)
    return 'saved'
  }

  async function saveActive(forceDialog) {
    const d = store.activeDocument
    if (!d) return
    try {
      await saveDocument(d, { forceDialog })
    } catch (err) {
      messages.showError(t('app.errors.saveFile', { error: errorText(err) }))
    }
  }

  const flow = { saveDocument, save: () => saveActive(false), saveAs: () => saveActive(true), office: null }
  return flow
}
