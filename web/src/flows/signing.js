// Signing a copy of the document with a PKCS#12 certificate, and checking the
// signatures the document already carries. Signing is the last step: the
// document is written with all its edits, signed, and offered as a new file.
import { errorText } from '../services/messages.js'
import { withoutPdf } from '../services/fileNames.js'
// Their cryptography (node-forge) loads on first use only.
import { loadEditing } from '../services/pdf/editingLoader.js'

export const signedName = (name) => `${withoutPdf(name)}_signed.pdf`

/** @param {import('./context.js').FlowContext & {refuseForXfa: Function}} ctx */
export function createSigningFlow(ctx) {
  const { store, dialogs, messages, pdf, files, t } = ctx

  // The records of the bytes' signatures; an empty list when they cannot be read.
  async function validate(bytes) {
    try {
      return await (await loadEditing()).validateSignatures(bytes)
    } catch (err) {
      console.error('Could not check the signatures:', err)
      return []
    }
  }

  /**
   * @param {object} d the document
   * @param {import('../services/signing/sign.js').SignOptions} request
   * @returns {Promise<boolean>} whether a signed copy was saved; a failure has been shown
   */
  async function sign(d, request) {
    let result
    try {
      const { bytes } = await pdf.write(d)
      result = await (await loadEditing()).signPdf(bytes, request, { now: new Date(ctx.now()) })
    } catch (err) {
      messages.showError(t('sign.error', { error: errorText(err) }))
      return false
    }
    let path
    try {
      path = await files.savePDFFile(result.bytes, signedName(d.name))
    } catch (err) {
      messages.showError(t('app.errors.saveFile', { error: errorText(err) }))
      return false
    }
    if (!path) return false
    // A certificate outside its validity still signs; the person hears that others may refuse it.
    const notes = [t('sign.success')]
    if (result.expired) notes.push(t('docTools.certificateExpired', { date: result.validNotAfter }))
    if (result.notYetValid) notes.push(t('docTools.certificateNotYetValid', { date: result.validNotBefore }))
    messages.message(notes.join('\n\n'), { kind: notes.length > 1 ? 'warning' : 'info', okLabel: t('common.ok') })
    return true
  }

  function open() {
    const d = store.activeDocument
    if (!d?.data || ctx.refuseForXfa(d)) return undefined
    return dialogs.open('digitalSignature', {
      pageCount: d.pageCount,
      currentPage: d.currentPage,
      validate: () => validate(d.data),
      chooseCertificate: () => files.openCertificateFile(),
      sign: (request) => sign(d, request),
    })
  }

  return { open, sign, validate }
}
