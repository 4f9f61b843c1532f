// Page organisation across files: split, merge, add pages, new blank
// documents and PDFs from pictures. The dialogs gather the choices; the work
// and what happens to the open documents is here.
import { errorText } from '../services/messages.js'
import { toBytes } from '../services/bytes.js'
import { measured } from '../services/timings.js'
import { loadEditing } from '../services/pdf/editingLoader.js'
import { builtinConversion } from '../services/convert/index.js'
import { followPages, mapInsert } from '../services/outlineFollow.js'

/** Annotations of the old pages on the new page list after `added` pages went in at `at`. */
export function carryAnnotations(oldPages, newPages, at, added) {
  return newPages.map((page, k) => {
    const from = k < at ? oldPages[k] : k >= at + added ? oldPages[k - added] : null
    const annotations = (from?.annotations ?? []).map((a) => ({ ...a, pageNumber: k + 1 }))
    return { ...page, annotations }
  })
}

/** @param {import('./context.js').FlowContext} ctx */
export function createPagesFlow(ctx) {
  const { store, dialogs, files, pdf, messages, t, invoke } = ctx
  let placement = null

  // picture: page 1 drawn ahead ({handTo(id)}), for the document's view to take.
  async function openNew(bytes, name, { modified = false, behind = false, picture = null } = {}) {
    const record = await pdf.load(bytes, name, null, { behind })
    picture?.handTo(record.id)
    const d = store.openDocument(record, store.defaultZoom)
    if (modified) store.updateDocument(d.id, { isModified: true })
    return d
  }

  // The active document and its bytes with every edit written, or null
  // (nothing open, an XFA form, or the writing failed and was shown under `errorKey`).
  async function activeWritten(errorKey) {
    const d = store.activeDocument
    if (!d?.data || ctx.refuseForXfa?.(d)) return null
    try {
      return { d, bytes: (await pdf.write(d)).bytes }
    } catch (err) {
      messages.showError(t(errorKey, { error: errorText(err) }))
      return null
    }
  }

  async function newDocument() {
    const request = await dialogs.open('newDocument')
    if (!request || typeof request !== 'object') return
    try {
      await openNew(await (await loadEditing()).createBlankPDF(request), t('newDoc.untitledName'), { modified: true })
    } catch (err) {
      messages.showError(t('newDoc.error', { error: errorText(err) }))
    }
  }

  // The active document steps aside while the merge dialog is up. The
  // merge's page 1 is drawn while its record is read and its view is built:
  // when the first file listed is a PDF, drawn from it while the files are
  // listed and merged.
  async function merge() {
    const before = store.activeDocument?.id ?? null
    store.setActiveDocument(null)
    let picture = null
    let over = false
    let ahead = null
    // The first file listed, drawn ahead; a file no longer first lets its picture go.
    const prepare = (item) => {
      const source = !over && item?.type === 'pdf' ? item.data : null
      if (ahead?.source === source) return
      ahead?.drawing?.end()
      ahead = source ? { source, drawing: pdf.drawAhead?.(source) ?? null } : null
    }
    // A run the dialog no longer waits for (it was cancelled) draws nothing.
    const run = async (items) => {
      prepare(items[0])
      const drawn = ahead?.drawing ?? null
      const bytes = await (await loadEditing()).mergeFiles(items, { convert: converter(), native: invoke })
      picture?.end()
      picture = over ? null : (pdf.firstPage?.(bytes, drawn) ?? null)
      if (picture && ahead?.drawing === drawn) ahead = null
      return bytes
    }
    try {
      const answer = await dialogs.open('merge', {
        merge: run,
        prepare,
        cancelWork: () => files.cancelDocumentConversion?.(),
      })
      if (answer?.bytes) {
        try {
          // Shown from its first page as an opened document is: two long
          // files make a longer one.
          const d = await measured('merge/open', () => openNew(answer.bytes, answer.name, { behind: true, picture }))
          // Its view was built before pdf.js read the merged file: if it
          // cannot, the merge failed after all and the tab goes.
          pdf.parsed?.(d.id)?.catch((err) => {
            store.closeDocument(d.id)
            if (before) store.setActiveDocument(before)
            messages.showError(t('merge.mergeFailed', { message: errorText(err) }))
          })
          return
        } catch (err) {
          messages.showError(t('merge.mergeFailed', { message: errorText(err) }))
        }
      }
    } finally {
      over = true
      picture?.end()
      ahead?.drawing?.end()
    }
    if (before) store.setActiveDocument(before)
  }

  const converter = () => ({
    ...builtinConversion,
    check: () => files.checkDocumentConverter?.(),
    convert: (bytes, name) => files.convertDocumentToPdf(bytes, name),
  })

  // Split parts go into one chosen folder; a name already there gets the next free "(n)" name.
  async function split() {
    const active = await activeWritten('app.errors.openFile')
    if (!active) return
    const { d, bytes } = active
    const answer = await dialogs.open('split', {
      document: { name: d.name, pageCount: d.pageCount },
      run: async (parts) => {
        const { extractPages, splitPDF } = await loadEditing()
        const made = []
        for (const part of parts)
          made.push({ name: part.name, data: part.pages ? await extractPages(bytes, part.pages) : (await splitPDF(bytes, [part.range]))[0] })
        const folder = await files.chooseFolder()
        if (!folder) return []
        const out = []
        for (const m of made) {
          const path = await invoke('write_batch_output', { folder, filename: m.name, data: toBytes(m.data) })
          out.push({ ...m, path, name: files.getFileName(path) })
        }
        return out
      },
    })
    for (const part of answer?.parts ?? []) {
      try {
        const record = await pdf.load(part.data, part.name, part.path)
        store.openDocument(record, store.defaultZoom)
      } catch (err) {
        messages.showError(t('app.errors.openFile', { error: `${part.name}: ${errorText(err)}` }))
      }
    }
  }

  function insertPages(where) {
    placement = where
    return addPages()
  }

  async function addPages() {
    const active = await activeWritten('app.errors.addPages')
    if (!active) return
    const { d, bytes } = active
    const answer = await dialogs.open('addPages', {
      documentName: d.name,
      pageCount: d.pageCount,
      currentPage: d.currentPage,
      placement,
      isFlatpak: !!store.isFlatpak,
      checkConverter: () => files.checkDocumentConverter(),
      addFiles: async (items, at) => (await loadEditing()).addPagesToDocument(bytes, items, at, { convert: converter() }),
      addBlank: async (at) => (await loadEditing()).insertBlankPage(bytes, at),
      cancelWork: () => files.cancelDocumentConversion?.(),
    })
    if (!answer?.bytes) return
    // Nothing changes until the new bytes have loaded.
    try {
      const before = store.snapshotDocument(d.id)
      const record = await pdf.load(answer.bytes, d.name, d.path)
      const added = Math.max(0, answer.count || record.pageCount - d.pageCount)
      const pages = carryAnnotations(d.pages, record.pages, answer.index, added)
      const current = Math.min(d.currentPage > answer.index ? d.currentPage + added : d.currentPage, record.pageCount)
      ctx.dropRendered?.(d.id)
      // The bookmarks are the store's own, moved past the new pages.
      const outline = followPages(d.outline, mapInsert(d.pages.length, answer.index, added))
      store.updateDocument(d.id, { data: record.data, pages, pageCount: record.pageCount, outline, currentPage: current })
      store.recordContentChange(d.id, before, 'history.addPages')
    } catch (err) {
      messages.showError(t('app.errors.addPages', { error: errorText(err) }))
    }
  }

  async function imagesToPdf(initial = []) {
    const answer = await dialogs.open('imagesToPdf', {
      initial,
      build: async (entries, options) => (await loadEditing()).buildImagesPdf(entries, options),
      chooseImages: () => files.openMultipleImageFiles(),
    })
    if (!answer?.bytes) return
    try {
      await openNew(answer.bytes, answer.name, { modified: true })
      if (answer.skipped?.length) messages.showInfo(t('imagesToPdf.skipped', { names: answer.skipped.join(', ') }))
    } catch (err) {
      messages.showError(t('imagesToPdf.failed', { error: errorText(err) }))
    }
  }

  return { newDocument, merge, split, addPages, insertPages, imagesToPdf }
}
