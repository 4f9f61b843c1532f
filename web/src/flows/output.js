// Writing copies of the document in other forms: password protected,
// compressed, PDF/A. The open document itself never changes; each copy goes
// through the save dialog under a derived name.
import { errorText } from '../services/messages.js'
import { formatSize, toBytes } from '../services/bytes.js'
import { withoutPdf } from '../services/fileNames.js'
import { isWholeDocument } from '../services/export/pageRanges.js'
import { loadEditing } from '../services/pdf/editingLoader.js'

export const encryptedName = (name) => `${withoutPdf(name)}_encrypted.pdf`
export const compressedName = (name) => `${withoutPdf(name)}_compressed.pdf`
export const flattenedName = (name) => `${withoutPdf(name)}_flattened.pdf`
export const pdfaName = (name, level) => `${withoutPdf(name)}_PDFA-${String(level).toUpperCase()}.pdf`

/** The saving in percent with one decimal, never below 0. */
export const savings = (original, compressed) => (original > 0 ? Math.max(0, ((original - compressed) / original) * 100) : 0).toFixed(1)

/**
 * The native side replaces an owner password that would let anyone who opens
 * the file lift its restrictions; the person is told.
 * @param {{userPassword: string, ownerPassword: string, allowPrinting: boolean, allowCopying: boolean, allowModification: boolean}} a
 */
export function ownerPasswordGenerated(a) {
  const restricted = !a.allowPrinting || !a.allowCopying || !a.allowModification
  if (!a.ownerPassword && a.userPassword) return true
  return restricted && (!a.ownerPassword || a.ownerPassword === a.userPassword)
}

/** @param {import('./context.js').FlowContext & {refuseForXfa: Function}} ctx */
export function createOutputFlow(ctx) {
  const { store, dialogs, messages, pdf, files, invoke, t } = ctx

  const target = () => {
    const d = store.activeDocument
    return d?.data && !ctx.refuseForXfa(d) ? d : null
  }

  /** The document's bytes with every edit written. */
  const written = async (d) => (await pdf.write(d)).bytes

  // Saves a copy; false when the dialog was cancelled, an error has been shown on failure.
  async function saveCopy(bytes, name, errorKey) {
    try {
      return await files.savePDFFile(bytes, name)
    } catch (err) {
      messages.showError(t(errorKey, { error: errorText(err) }))
      return null
    }
  }

  /**
   * Encrypts the written document; the encrypted bytes or null (the failure shown, the dialog stays).
   * The answer holds passwords: it is never logged.
   */
  async function encrypt(d, answer) {
    try {
      const bytes = await written(d)
      const out = await invoke('encrypt_pdf', {
        data: toBytes(bytes),
        userPassword: answer.userPassword,
        ownerPassword: answer.ownerPassword,
        allowPrinting: !!answer.allowPrinting,
        allowCopying: !!answer.allowCopying,
        allowModification: !!answer.allowModification,
      })
      return toBytes(out)
    } catch (err) {
      messages.showError(t('app.errors.encrypt', { error: errorText(err) }))
      return null
    }
  }

  async function openEncrypt() {
    const d = target()
    if (!d) return false
    let result = null
    const answer = await dialogs.open('encrypt', {
      documentName: d.name,
      checkQpdf: () =>
        invoke('is_qpdf_available').then(
          (v) => v === true,
          () => false,
        ),
      encrypt: async (a) => {
        const bytes = await encrypt(d, a)
        if (bytes) result = { bytes, generated: ownerPasswordGenerated(a) }
        return !!bytes
      },
    })
    if (answer !== 'encrypted' || !result) return false
    const path = await saveCopy(result.bytes, encryptedName(d.name), 'app.errors.saveFile')
    if (!path) return false
    const notes = [t('app.encrypt.success')]
    if (result.generated) notes.push(t('app.encrypt.ownerGenerated'))
    messages.showInfo(notes.join('\n\n'))
    return true
  }

  // The dialogs that take the written bytes open at once and get them when ready;
  // when they cannot be built the error shows and the dialog closes (it hears the rejection).
  function withBytes(d, errorKey) {
    let bytes = null
    return () =>
      (bytes ??= written(d).catch((err) => {
        messages.showError(t(errorKey, { error: errorText(err) }))
        throw err
      }))
  }

  const gsProbe = () => ({
    checkGhostscript: () =>
      invoke('is_ghostscript_available').then(
        (v) => v === true,
        () => false,
      ),
    checkFlatpak: () =>
      invoke('is_flatpak').then(
        (v) => v === true,
        () => false,
      ),
  })

  async function openCompress() {
    const d = target()
    if (!d) return false
    let result = null
    const answer = await dialogs.open('compress', {
      documentName: d.name,
      loadBytes: withBytes(d, 'compress.compressionFailed'),
      ...gsProbe(),
      readOptions: () => ctx.settings.readJson(ctx.settings.KEYS.compressOptions),
      storeOptions: (options) => {
        try {
          ctx.settings.writeJson(ctx.settings.KEYS.compressOptions, options)
        } catch (err) {
          console.warn('Could not store the compression options:', err)
        }
      },
      compress: (bytes, options) => invoke('compress_pdf', { data: toBytes(bytes), options }),
      onSave: (r) => (result = r),
    })
    if (answer !== 'compressed' || !result) return false
    const { bytes, original, compressed } = result
    const sizes = { original: formatSize(original), compressed: formatSize(compressed) }
    // A copy that is not smaller is not worth keeping: the original stays as it is.
    if (compressed >= original) {
      messages.showInfo(t('app.compression.noReduction', sizes))
      return false
    }
    const path = await saveCopy(bytes, compressedName(d.name), 'app.errors.saveCompressed')
    if (!path) return false
    messages.showInfo(t('app.compression.complete', { ...sizes, savings: `${savings(original, compressed)}%`, path }))
    return true
  }

  async function openPdfa() {
    const d = target()
    if (!d) return false
    return dialogs.open('pdfaExport', {
      documentName: d.name,
      loadBytes: withBytes(d, 'app.errors.openFile'),
      ...gsProbe(),
      convert: async (bytes, conformance) => {
        const out = await invoke('convert_to_pdfa', { data: toBytes(bytes), options: { conformance } })
        return files.savePDFFile(toBytes(out.data), pdfaName(d.name, conformance))
      },
    })
  }

  // --- Save Flattened, printing and export

  // The marks of the given page records by their page number as shown.
  const marksOf = (records) => Object.fromEntries(records.filter((p) => p.annotations?.length).map((p) => [p.pageNumber, p.annotations]))
  const current = (d) => store.documents?.find?.((x) => x.id === d.id) ?? d

  // Long work behind a dialog that shows how far it is; answers {ok, value} or {ok: false, error}.
  const withProgress = (title, run) => dialogs.open('exportProgress', { title, run })

  async function saveFlattened() {
    let d = target()
    if (!d) return false
    const redaction = ctx.redaction ?? ctx.flows?.redaction
    if (redaction && !(await redaction.beforeSave(d))) return false
    d = current(d)
    const done = await withProgress(t('menu.saveFlatten'), (report) => pdf.flatten(d.data, d.pages, marksOf(d.pages), { onProgress: report }))
    if (!done?.ok) {
      if (done?.error) messages.showError(t('app.errors.saveFlattened', { error: errorText(done.error) }))
      return false
    }
    const path = await saveCopy(done.value, flattenedName(d.name), 'app.errors.saveFlattened')
    if (!path) return false
    messages.showInfo(t('app.flatten.success'))
    return true
  }

  /** Printable bytes of the chosen page records: flattened, or the XFA form as laid out. */
  async function printable(d, records, report) {
    if (d.isXfa) {
      const out = await ctx.viewer?.()?.printableXfa?.(
        d.id,
        records.map((p) => p.originalPageIndex),
      )
      if (!out) throw new Error('This form produced no pages to print.')
      return toBytes(out)
    }
    return pdf.flatten(d.data, records, marksOf(records), { asImage: !!store.printAsImage, onProgress: report })
  }

  const recordsAt = (d, numbers) => numbers.map((n) => d.pages[n - 1]).filter(Boolean)

  // The desktop's print dialog chooses printer and pages; it may give back only
  // "print everything", when it cannot prepare a job of its own.
  async function printThroughPortal(d, prepared) {
    try {
      prepared ??= await invoke('prepare_print_portal')
      if (prepared?.cancelled) return false
      const records = prepared?.fallback || !prepared?.pages?.length ? d.pages : recordsAt(d, prepared.pages)
      if (!records.length) {
        await invoke('cancel_print_portal')
        return false
      }
      const done = await withProgress(t('menu.print'), (report) => printable(d, records, report))
      if (!done?.ok) throw done?.error ?? new Error('stopped')
      const data = toBytes(done.value)
      await invoke(prepared?.fallback ? 'print_pdf_portal' : 'finish_print_portal', { data })
      messages.showInfo(t('printModal.sent'))
      return true
    } catch (err) {
      console.error('Error printing:', err)
      invoke('cancel_print_portal').catch(() => {})
      messages.showError(t('app.errors.print', { error: errorText(err) }))
      return false
    }
  }

  // Our own dialog prints through CUPS, for desktops without a print portal.
  async function printWithDialog(d) {
    let printed = false
    await dialogs.open('print', {
      currentPage: d.currentPage ?? 1,
      pageCount: d.pageCount,
      listPrinters: () => invoke('list_printers'),
      // The dialog stays open on failure, for another printer or pages.
      print: async ({ printer, copies, pages }, report) => {
        try {
          const records = isWholeDocument(pages, d.pageCount) ? d.pages : recordsAt(d, pages)
          const bytes = await printable(current(d), records, report)
          await invoke('print_pdf', { data: toBytes(bytes), printer: printer ?? null, copies })
          printed = true
          return true
        } catch (err) {
          console.error('Error printing:', err)
          messages.showError(t('app.errors.print', { error: errorText(err) }))
          return false
        }
      },
    })
    if (printed) messages.showInfo(t('printModal.sent'))
    return printed
  }

  async function openPrint() {
    const d = store.activeDocument
    if (!d?.data) return false
    let prepared
    try {
      prepared = await invoke('prepare_print_portal')
    } catch (err) {
      messages.showError(t('app.errors.print', { error: errorText(err) }))
      return false
    }
    if (prepared?.unavailable) return printWithDialog(d)
    return printThroughPortal(current(d), prepared)
  }

  const exporters = ctx.exporters ?? {
    office: () => import('../services/export/pdfToOffice.js'),
    sheets: () => import('../services/export/spreadsheet.js'),
  }
  // The choices of the export dialog last from one opening to the next.
  let exportChoices = null

  // Offers one file; true when it was written.
  const offer = async (bytes, name, ending) => !!(await files.saveFileAs(bytes, name, [ending]))

  async function exportPictures(d, { format, pages, dpi }, base, report) {
    for (const [i, n] of pages.entries()) {
      report?.(i, pages.length)
      const record = d.pages[n - 1]
      if (!record) continue
      const url = await pdf.pageImage(d.data, record.originalPageIndex + 1, format, dpi, record.annotations ?? [], d.pages)
      const name = pages.length > 1 ? `${base}_page${n}.${format}` : `${base}.${format}`
      await offer((await loadEditing()).dataUrlBytes(url), name, format)
    }
  }

  async function exportDocument(d, choice, report) {
    const base = files.getFileNameWithoutExtension(d.name)
    const { format } = choice
    if (format === 'png' || format === 'jpg') return exportPictures(d, choice, base, report)
    if (format === 'txt') return offer(new TextEncoder().encode(await pdf.text(d.data)), `${base}.txt`, 'txt')
    if (format === 'docx' || format === 'odt') {
      const office = await exporters.office()
      const made = await (format === 'docx' ? office.exportPdfToWord : office.exportPdfToOpenDocumentText)(d.data, invoke)
      if (!(await offer(made.bytes, `${base}.${format}`, format)) || made.engine !== 'builtin') return undefined
      const key = store.isFlatpak ? 'exportModal.builtinFlatpakNote' : format === 'docx' ? 'exportModal.builtinWordNote' : 'exportModal.builtinOpenDocumentNote'
      return messages.showInfo(t(key))
    }
    if (format === 'xlsx' || format === 'ods') {
      const sheets = await exporters.sheets()
      const bytes = await (format === 'xlsx' ? sheets.exportPdfToExcel : sheets.exportPdfToOpenDocumentSpreadsheet)(d.data)
      return offer(bytes, `${base}.${format}`, format)
    }
    throw new Error(`Unknown export format ${format}`)
  }

  async function openExport() {
    const d = target()
    if (!d) return false
    let exported = false
    await dialogs.open('export', {
      documentName: d.name,
      currentPage: d.currentPage ?? 1,
      pageCount: d.pageCount,
      choices: exportChoices,
      keepChoices: (c) => (exportChoices = c),
      exportAs: async (choice, report) => {
        try {
          await exportDocument(current(d), choice, report)
          exported = true
          return true
        } catch (err) {
          console.error('Error exporting:', err)
          messages.showError(t('exportModal.exportFailed', { message: errorText(err) }))
          return false
        }
      },
    })
    return exported
  }

  return { openEncrypt, openCompress, openPdfa, encrypt, saveFlattened, openPrint, printThroughPortal, openExport, exportDocument }
}
