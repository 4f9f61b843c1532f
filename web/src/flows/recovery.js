// Crash-recovery copies at start: the listing, the recovery dialog and its
// answer, and the writer that keeps copies of unsaved work.
import { nativeRecoveryWriter, restoreCopies } from '../services/recovery.js'
import { errorText } from '../services/messages.js'

export const RECOVERY_SYNC_MS = 15000

/** @param {import('./context.js').FlowContext & {every?: (fn: () => void, ms: number) => () => void}} ctx */
export function createRecoveryFlow(ctx) {
  const { store, invoke, dialogs, messages, pdf, t } = ctx
  let writer = null

  // Answers the function that stops the timer.
  function startWriter() {
    // Work that could not be copied would be lost in a crash: the person hears it once.
    const tell = (err) => messages.showError(t('recovery.writeFailed', { error: errorText(err) }))
    writer = nativeRecoveryWriter(invoke, () => store.documents, ctx.now, tell)
    return ctx.every(() => writer.sync(), RECOVERY_SYNC_MS)
  }

  async function list() {
    try {
      return (await invoke('recovery_list')) ?? []
    } catch (err) {
      console.error('Could not list recovery copies:', err)
      return []
    }
  }

  async function discard(entries) {
    for (const e of entries) {
      try {
        await invoke('recovery_discard', { session: e.session, docId: e.doc_id })
      } catch (err) {
        console.error('Could not discard recovery copy:', err)
      }
    }
  }

  async function restore(chosen, others) {
    const failed = await restoreCopies(chosen, {
      invoke,
      load: (bytes, name, path) => pdf.load(bytes, name, path),
      app: store,
      writer,
      recoveredName: (name) => t('recovery.recoveredName', { name }),
    })
    for (const { entry, error } of failed) await messages.showError(t('recovery.restoreFailed', { name: entry.name, error: errorText(error) }))
    await discard(others)
  }

  /**
   * The dialog for the listed entries, answered in turn.
   * @param {object[]} entries
   */
  async function ask(entries) {
    if (!entries.length) return
    /** @type {import('../dialogs/RecoveryModal.vue').RecoveryAnswer} */
    const answer = await dialogs.open('recovery', { entries })
    if (answer?.kind === 'restore') await restore(answer.chosen, answer.others)
    else if (answer?.kind === 'discard') await discard(entries)
    // "later": the copies stay for the next start.
  }

  return { startWriter, list, ask, sync: () => writer?.sync() }
}
