// The program's own dialogs: signatures and the signature waiting to be
// placed, About, preferences, the problem report, the undo history and the
// document properties.
import { reactive, ref, watch } from 'vue'
import { errorText } from '../services/messages.js'
import { loadEditing } from '../services/pdf/editingLoader.js'
import { REPORT_FILE_NAME, SUPPORT_PAGE, summaryLine, systemName } from '../services/problemReport.js'

// The system clipboard, with the editing command as the fallback of a web view without the clipboard interface.
export async function copyText(text, { clipboard = globalThis.navigator?.clipboard, doc = globalThis.document } = {}) {
  if (clipboard?.writeText) {
    try {
      await clipboard.writeText(text)
      return
    } catch {
      // try the editing command below
    }
  }
  const area = doc.createElement('textarea')
  area.value = text
  area.setAttribute('readonly', '')
  area.style.position = 'fixed'
  area.style.opacity = '0'
  doc.body.appendChild(area)
  area.select()
  try {
    if (!doc.execCommand('copy')) throw new Error('The clipboard refused the text')
  } finally {
    area.remove()
  }
}

/**
 * @param {import('./context.js').FlowContext & {refuseForXfa: Function, dropRendered: Function, openWithSystem: Function}} ctx
 */
export function createSettingsFlow(ctx) {
  const { store, dialogs, messages, invoke, t } = ctx

  // The signature the next click on a page places.
  const pendingSignature = ref(null)
  let signatureDialogOpen = false

  async function openSignatures({ manageOnly = false, defaultTab = null } = {}) {
    if (signatureDialogOpen) return
    signatureDialogOpen = true
    const props = reactive({
      existingSignatures: store.signatures,
      manageOnly,
      defaultTab,
      onDelete: (id) => {
        store.deleteSignature(id)
        props.existingSignatures = store.signatures
        if (pendingSignature.value?.id === id) pendingSignature.value = null
      },
    })
    let answer
    try {
      answer = await dialogs.open('signature', props)
    } finally {
      signatureDialogOpen = false
    }
    if (answer?.event === 'save') {
      store.addSignature(answer.signature)
      if (!manageOnly) pendingSignature.value = store.signatures[store.signatures.length - 1]
    } else if (answer?.event === 'selectExisting' && !manageOnly) {
      pendingSignature.value = answer.signature
    }
    if (!manageOnly && !pendingSignature.value && store.currentTool === 'signature') store.setTool('select')
  }

  // Choosing the signature tool: the waiting signature stays, a single saved one waits, otherwise the dialog asks.
  function signatureToolChosen() {
    if (pendingSignature.value) return
    if (store.signatures.length === 1) {
      pendingSignature.value = store.signatures[0]
      return
    }
    return openSignatures({ defaultTab: store.signatures.length ? 'saved' : 'draw' })
  }

  function manageSignatures() {
    const d = store.activeDocument
    if (d && ctx.refuseForXfa(d)) return
    return openSignatures({ manageOnly: true })
  }

  const signaturePlaced = () => (pendingSignature.value = null)

  const stopWatch = watch(
    () => store.currentTool,
    (tool) => {
      if (tool === 'signature') signatureToolChosen()
    },
  )

  const openAbout = () => dialogs.open('about')

  /** The preferences; answers "measure-scale" when the person asks for the scale dialog. */
  const openPreferences = (section = 'appearance') => dialogs.open('preferences', { section })

  const reportDraft = { text: '' }
  function problemReport() {
    const gather = async () => {
      const [version, details] = await Promise.all([
        invoke('get_app_version').then(String, () => 'unknown'),
        invoke('problem_report').then(
          (text) => String(text ?? ''),
          () => '',
        ),
      ])
      return { summary: summaryLine(version, systemName(), store.isFlatpak), details }
    }
    const save = async (text) => {
      const data = new TextEncoder().encode(text)
      let base64 = ''
      for (let i = 0; i < data.length; i += 0x8000) base64 += String.fromCharCode(...data.subarray(i, i + 0x8000))
      return invoke('save_file_dialog', { defaultName: REPORT_FILE_NAME, filterName: 'Text', extensions: ['txt'], data: btoa(base64) })
    }
    const mail = async (link) => {
      try {
        await ctx.openWithSystem(link)
      } catch {
        await ctx.openWithSystem(SUPPORT_PAGE).catch((err) => console.error('Could not open the support page:', err))
      }
    }
    return dialogs.open('problemReport', { gather, copy: (text) => copyText(text), save, mail, draft: reportDraft })
  }

  const openUndoHistory = () => (store.activeDocument ? dialogs.open('undoHistory') : undefined)

  // The document properties go into the document's bytes as one undo step.
  async function editMetadata() {
    const d = store.activeDocument
    if (!d?.data || ctx.refuseForXfa(d)) return
    let metadata
    try {
      const { extractPDFMetadata, rawDates } = await loadEditing()
      // The dates as written: the dialog shows them in local time without their offset.
      metadata = { ...(await extractPDFMetadata(d.data)), ...(await rawDates(d.data)) }
    } catch (err) {
      return messages.showError(t('app.errors.loadMetadata', { error: errorText(err) }))
    }
    const answer = await dialogs.open('metadata', { metadata })
    if (!answer || typeof answer !== 'object') return
    try {
      const before = store.snapshotDocument(d.id)
      const bytes = await (await loadEditing()).updatePDFMetadata(d.data, answer)
      ctx.dropRendered(d.id)
      store.updateDocument(d.id, { data: bytes, isModified: true })
      store.recordContentChange(d.id, before, 'metadata.title')
    } catch (err) {
      messages.showError(t('app.errors.saveMetadata', { error: errorText(err) }))
    }
  }

  return {
    pendingSignature,
    signaturePlaced,
    signatureToolChosen,
    openSignatures,
    manageSignatures,
    openAbout,
    openPreferences,
    problemReport,
    openUndoHistory,
    editMetadata,
    stop: stopWatch,
  }
}
