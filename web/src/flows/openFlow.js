// Every document that enters the editor passes here: encryption check and
// password, active-content scan and its warning, XFA check, loading with the
// repair offer. The file itself is only read.
//
// deps: invoke, load(bytes, name, path), ask(text, opts), showInfo(text),
// showError(text), t(key, params), store ({openDocument, addToRecentFiles,
// skipSecurityWarnings, setSkipSecurityWarnings, defaultZoom}), optionally
// beginPreview(bytes, path) (the early picture of page 1: {handTo(id), end()}),
// optionally discard(record) (lets go of a loaded record that will not be shown), and
// dialogs (the dialog service: the flow awaits the password, security and
// form questions, one at a time in the order they were asked).
import { toBytes } from '../services/bytes.js'
import { errorText } from '../services/messages.js'
import { carryPassword, rememberPassword, rememberRestrictions } from '../services/pdf/protection.js'
import { documentOfFile, fileStamp } from '../services/fileStamp.js'
import { noteSpan } from '../services/timings.js'

export const DEFAULT_LAYOUT = Object.freeze({ has_xfa: false, is_dynamic: false, acroform_field_count: 0, computes_values: false })
const XFA_THREAT = 'XFA Form'
const PICTURE = /\.(png|jpe?g|gif|bmp|webp|tiff?|hei[cf])$/i

// The warning's record for a document whose scan could not finish: the reader that cleans
// a copy is the one that could not read it, so no cleaned copy is offered.
export function uncheckedScan(err) {
  return {
    is_safe: false,
    risk_level: 'medium',
    threats: [{ code: 'unchecked', threat_type: 'Unchecked Content', severity: 'medium', description: errorText(err), location: 'Document', count: 1 }],
    summary: 'The document could not be checked for active content.',
    sanitizable: false,
  }
}

export const isHybridWithFields = (l) => l.has_xfa === true && l.is_dynamic === false && l.acroform_field_count > 0
const mentionsPassword = (text) => /password|Password|encrypted|Encrypted/.test(text)

// Bytes that do not start like a PDF within their first 1024 bytes, named like a picture.
export function isPictureNotPdf(bytes, name) {
  const head = toBytes(bytes).subarray(0, 1024)
  let latin = ''
  for (const b of head) latin += String.fromCharCode(b)
  return !latin.includes('%PDF') && PICTURE.test(String(name ?? ''))
}

export function createOpenFlow(deps) {
  const { invoke, load, ask, showInfo, t, store, dialogs } = deps
  const warn = deps.warn ?? ((...a) => console.warn(...a))
  const showError = deps.showError ?? ((text) => console.error(text))
  // A load started ahead whose record will not be shown lets go of its parse
  // and its reading behind the view once it is done.
  const discard = (loading) =>
    loading?.then(
      (record) => deps.discard?.(record),
      () => {},
    )

  // One question at a time, in the order the documents asked.
  let turn = Promise.resolve()
  function inTurn(question) {
    const asked = turn.then(question)
    turn = asked.catch(() => {})
    return asked
  }

  async function needPassword(request) {
    let done = null
    const verify = async (password) => {
      const answer = await submitPassword(request, password)
      if (answer.error) return answer.error
      done = answer.done
      done.catch(() => {})
      return null
    }
    /** @type {import('../dialogs/PasswordPromptModal.vue').PasswordPromptAnswer} */
    const answer = await inTurn(() => dialogs.open('password', { fileName: request.name, verify }))
    if (answer === 'submit' && done) await done
    return true
  }

  async function needSecurityAnswer(request) {
    /** @type {import('../dialogs/SecurityWarningModal.vue').SecurityWarningAnswer} */
    const answer = await inTurn(() => dialogs.open('securityWarning', { scanResult: request.scan, fileName: request.name }))
    if (answer?.kind !== 'proceed') discard(request.ahead)
    if (!answer) return true
    if (answer.remember) store.setSkipSecurityWarnings?.(true)
    try {
      await (answer.kind === 'sanitize' ? sanitizeAndOpen(request) : proceed(request))
    } catch (err) {
      showError(t(answer.kind === 'sanitize' ? 'app.errors.sanitize' : 'app.errors.loadPdf', { error: errorText(err) }))
    }
    return true
  }

  async function needFormAnswer(request) {
    /** @type {import('../dialogs/XfaFormModal.vue').XfaFormAnswer} */
    const answer = await inTurn(() => dialogs.open('xfaForm', { layout: request.layout, fileName: request.name }))
    if (answer !== 'openForms' && answer !== 'openAsIs') return true
    try {
      await (answer === 'openForms' ? sanitizeAndOpen(request) : openAsIs(request))
    } catch (err) {
      showError(t(answer === 'openForms' ? 'app.errors.sanitize' : 'app.errors.openFile', { error: errorText(err) }))
    }
    return true
  }

  async function layoutOf(bytes) {
    try {
      return { ...DEFAULT_LAYOUT, ...(await invoke('inspect_pdf_forms', { data: toBytes(bytes) })) }
    } catch (err) {
      warn('Could not inspect document forms:', err)
      return { ...DEFAULT_LAYOUT }
    }
  }

  // ahead: a load of these same bytes already under way.
  async function loadWithRepair(bytes, name, path, ahead = null) {
    try {
      return await (ahead ?? load(bytes, name, path))
    } catch (err) {
      warn('Could not open document, offering repair:', err)
      let available
      try {
        available = (await invoke('is_qpdf_available')) === true
      } catch {
        available = false
      }
      if (!available) throw err
      const yes = await ask(t('app.repair.offerMessage', { name }), {
        title: t('app.repair.offerTitle'),
        kind: 'warning',
        okLabel: t('app.repair.repairAndOpen'),
        cancelLabel: t('common.cancel'),
      })
      if (!yes) throw err
      const repaired = toBytes(await invoke('repair_pdf', { data: toBytes(bytes) }))
      carryPassword(bytes, repaired)
      const record = await load(repaired, name, path)
      showInfo(t('app.repair.openedRepaired', { pages: record.pageCount, count: record.pageCount }))
      return record
    }
  }

  // The stamps of the files being opened (or their reading), by path: the record takes its own when it is shown.
  const stamps = new Map()

  // opening: the early picture of page 1, handed to the document's view.
  async function show(record, path, name, opening = null) {
    const stamp = path ? await stamps.get(path) : null
    if (stamp) record.file = stamp
    const opened = store.openDocument(record, store.defaultZoom)
    noteSpan('open/shown', globalThis.performance?.now() ?? 0)
    // A document already open in a tab is shown by the view it has.
    if (opened?.id === record.id) opening?.handTo(opened.id)
    if (path) store.addToRecentFiles(path, name)
  }

  // started: a scan of these same bytes already under way; loading: their load.
  async function securityStep(bytes, name, path, skipXfaNotice = false, started = null, opening = null, loading = null) {
    let scan
    // Parsing reads the file and runs nothing in it: it goes on while the
    // scan runs, and its result is used only once the scan allows it.
    let ahead = loading
    if (started && !ahead) {
      ahead = load(bytes, name, path)
      ahead.catch(() => {})
    }
    try {
      scan = await (started ?? invoke('scan_pdf_security', { data: toBytes(bytes) }))
    } catch (err) {
      // A document the scan could not read may still hold scripts: the person is told so
      // and chooses, as for a document with active content.
      warn('Security scan failed:', err)
      if (store.skipSecurityWarnings) {
        await show(await loadWithRepair(bytes, name, path, ahead), path, name, opening)
        return true
      }
      // Parsing runs nothing: a document that needs its password is asked for it first.
      const parsed = ahead ?? load(bytes, name, path)
      try {
        await parsed
      } catch (loadErr) {
        if (mentionsPassword(errorText(loadErr))) throw loadErr
      }
      parsed.catch(() => {})
      return needSecurityAnswer({ bytes, name, path, scan: uncheckedScan(err), opening, ahead: parsed, unchecked: true })
    }
    scan = { ...scan, threats: Array.isArray(scan?.threats) ? scan.threats : [] }
    const hasXfa = scan.threats.some((th) => th?.threat_type === XFA_THREAT)
    if (hasXfa && !skipXfaNotice) {
      const layout = await layoutOf(bytes)
      if (isHybridWithFields(layout)) {
        discard(ahead)
        return needFormAnswer({ bytes, name, path, layout, opening })
      }
    }
    if (skipXfaNotice) {
      scan.threats = scan.threats.filter((th) => th?.threat_type !== XFA_THREAT)
      scan.is_safe = !scan.threats.some((th) => th?.severity === 'high' || th?.severity === 'medium')
    }
    if (scan.is_safe === false && !store.skipSecurityWarnings) {
      discard(ahead)
      return needSecurityAnswer({ bytes, name, path, scan, opening })
    }
    const record = await loadWithRepair(bytes, name, path, ahead)
    if (hasXfa && !skipXfaNotice && !record.isXfa) {
      const layout = await layoutOf(bytes)
      if (layout.is_dynamic === true) {
        discard(Promise.resolve(record))
        return needFormAnswer({ bytes, name, path, layout, opening })
      }
    }
    if (record.isXfa) record.xfaComputesValues = (await layoutOf(bytes)).computes_values === true
    await show(record, path, name, opening)
    return true
  }

  // Page 1 is drawn read-only from the first parse while the checks run.
  async function openFlow(input, name, path = null) {
    // A file already open, under this spelling or another, shows its tab. With
    // none open (the files handed over at start) the open goes on while the
    // file's identity is read, and the record takes it when shown.
    const asked = globalThis.performance?.now() ?? 0
    const stamping = path ? fileStamp(invoke, path) : null
    stamping?.then(() => noteSpan('open/file status', asked))
    if (stamping && store.documents?.length) {
      const open = documentOfFile(store.documents, await stamping)
      if (open) {
        store.setActiveDocument(open.id)
        return true
      }
    }
    if (stamping) stamps.set(path, stamping)
    const bytes = toBytes(input)
    const opening = deps.beginPreview?.(bytes, path) ?? null
    try {
      return await checkedOpen(bytes, name, path, opening)
    } finally {
      opening?.end()
    }
  }

  async function checkedOpen(input, name, path, opening) {
    let bytes = input
    let checked = false
    let locked = false
    const data = toBytes(bytes)
    // Most documents are not encrypted: their scan and their load run beside
    // the check. An encrypted one's load is dropped, as it reads the bytes
    // the check did not open; pdf.js asks nothing of anyone meanwhile.
    let early = invoke('scan_pdf_security', { data })
    early.catch(() => {})
    let ahead = load(bytes, name, path)
    ahead.catch(() => {})
    const asked = globalThis.performance?.now() ?? 0
    try {
      const status = await invoke('is_pdf_encrypted', { data })
      noteSpan('open/encryption checked', asked)
      if (status?.needs_password) {
        locked = true
      } else if (status?.encrypted) {
        discard(ahead)
        ahead = null
        bytes = toBytes(await invoke('decrypt_pdf', { data: toBytes(bytes), password: '' }))
        // Printing or copying forbidden without a password: saving keeps that.
        rememberRestrictions(bytes, status)
        early = null
      }
      checked = true
    } catch (err) {
      warn('Encryption check failed, trying direct load:', err)
    }
    if (locked) {
      discard(ahead)
      return needPassword({ bytes, name, path: path ?? '' })
    }
    if (checked) return securityStep(bytes, name, path, false, early, opening, ahead)
    try {
      return await securityStep(bytes, name, path, false, early, opening, ahead)
    } catch (err) {
      if (mentionsPassword(errorText(err))) {
        return needPassword({ bytes, name, path: path ?? '' })
      }
      throw err
    }
  }

  // Answers of the dialogs; each takes the request it answers.
  async function submitPassword(request, password) {
    let bytes
    try {
      bytes = toBytes(await invoke('decrypt_pdf', { data: toBytes(request.bytes), password }))
    } catch (err) {
      const text = errorText(err)
      return { error: text.includes('Incorrect password') ? t('app.password.incorrect') : t('app.password.decryptFailed', { error: text }) }
    }
    // Saving asks before writing this document back without its password.
    rememberPassword(bytes, password, request.bytes)
    return { done: securityStep(bytes, request.name, request.path || null) }
  }

  async function proceed(request) {
    // A document the scan could not read is offered the repair as any damaged one.
    const record = request.unchecked
      ? await loadWithRepair(request.bytes, request.name, request.path, request.ahead)
      : await load(request.bytes, request.name, request.path)
    await show(record, request.path, request.name, request.opening)
  }

  async function sanitizeAndOpen(request) {
    const clean = toBytes(await invoke('sanitize_pdf', { data: toBytes(request.bytes) }))
    carryPassword(request.bytes, clean)
    const record = await load(clean, request.name, request.path)
    record.isModified = true
    await show(record, request.path, request.name, request.opening)
  }

  const openAsIs = (request) => securityStep(request.bytes, request.name, request.path, true, null, request.opening)

  return { openFlow, securityStep, loadWithRepair, submitPassword, proceed, sanitizeAndOpen, openAsIs }
}
