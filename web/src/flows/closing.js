// The close guard of the window and closing one document: documents with
// unsaved work are asked about, one at a time, in store order.
/** @param {import('./context.js').FlowContext & {save: ReturnType<typeof import('./save.js').createSaveFlow>}} ctx */
export function createClosing(ctx) {
  const { store, win, dialogs, messages, t, save } = ctx
  // Without the sharing store (a flow under test) nobody is signed in: an Editor.
  const signedInRole = () => ctx.share?.role ?? 'editor'
  let closing = false

  const needsAttention = (d) => d.isModified || (store.markupNotInFile[d.id] && signedInRole() === 'editor')
  const askToSave = (d) => dialogs.open('saveQuestion', { documentName: d.name })

  const closeAnyway = (name) =>
    messages.ask(t('app.saveFailed.message', { name }), {
      title: t('app.saveFailed.title'),
      kind: 'error',
      okLabel: t('app.saveFailed.closeAnyway'),
      cancelLabel: t('common.cancel'),
    })

  // Saves after the question; answers whether the caller may go on.
  async function saveForClose(d) {
    try {
      const result = await save.saveDocument(d)
      if (result === 'cancelled') return false
      if (result === 'skipped') console.error('Nothing to save for', d.name)
      return true
    } catch (err) {
      console.error('Save before closing failed:', err)
      // Closing anyway loses the changes: the person decides.
      return closeAnyway(d.name)
    }
  }

  // The window's close-requested hook.
  async function closeGuard(event) {
    if (closing) return
    store.clearClipboard()
    try {
      const pending = store.documents.filter(needsAttention)
      if (!pending.length) {
        closing = true
        return
      }
      event.preventDefault()
      for (const d of pending) {
        const choice = await askToSave(d)
        if (choice === 'cancel') return
        if (choice === 'dontSave') {
          store.updateDocument(d.id, { isModified: false })
          store.markupInFile(d.id)
          continue
        }
        if (!(await saveForClose(d))) return
      }
      closing = true
      win.close()
    } catch (err) {
      console.error('The close guard failed:', err)
      // Never leave the window unclosable, but never close over unsaved work
      // without the person's word.
      const go = await closeAnyway(store.activeDocument?.name ?? 'Brevane').catch(() => true)
      if (go) {
        closing = true
        win.close()
      }
    }
  }

  async function closeDocument(id = store.activeDocument?.id) {
    const d = store.documentById(id)
    if (!d) return
    if (!needsAttention(d)) return store.closeDocument(id)
    const choice = await askToSave(d)
    if (choice === 'cancel') return
    if (choice === 'dontSave') {
      store.markupInFile(id)
      return store.closeDocument(id)
    }
    if (!d.data) return
    try {
      const result = await save.saveDocument(d)
      if (result === 'cancelled') return
    } catch {
      if (!(await closeAnyway(d.name))) return
    }
    store.closeDocument(id)
  }

  return { closeGuard, closeDocument, needsAttention, isClosing: () => closing }
}
