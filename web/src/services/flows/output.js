// Writing copies of the document in other forms: password protected,
// compressed, PDF/A. The open document itself never changes; each copy goes
// through the save dialog under a derived name.
import { errorText } from '../../chrome/uiHelpers.js'
import { toByteArray, toBytes } from '../bytes.js'
import { withoutPdf } from './pageNumbering.js'

export const encryptedName = (name) => `${withoutPdf(name)}_encrypted.pdf`
export const compressedName = (name) => `${withoutPdf(name)}_compressed.pdf`
export const pdfaName = (name, level) => `${withoutPdf(name)}_PDFA-${String(level).toUpperCase()}.pdf`

/** "n B", kilobytes with one decimal, or megabytes with two. */
export function formatSize(bytes) {
  const n = Number(bytes) || 0
  if (n < 1024) return `${n} B`
  if (n < 1048576) return `${(n / 1024).toFixed(1)} KB`
  return `${(n / 1048576).toFixed(2)} MB`
}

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
        data: toByteArray(bytes),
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
      checkQpdf: () => invoke('is_qpdf_available').then((v) => v === true, () => false),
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
    checkGhostscript: () => invoke('is_ghostscript_available').then((v) => v === true, () => false),
    checkFlatpak: () => invoke('is_flatpak').then((v) => v === true, () => false),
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
      compress: (bytes, options) => invoke('compress_pdf', { data: files.uint8ArrayToBase64(bytes), options }),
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
        const out = await invoke('convert_to_pdfa', { data: toByteArray(bytes), options: { conformance } })
        return files.savePDFFile(toBytes(out.data), pdfaName(d.name, conformance))
      },
    })
  }

  return { openEncrypt, openCompress, openPdfa, encrypt }
}
