// Adding and removing the repeatable sections of an XFA form, each change one undo step.
import { reactive } from 'vue'
import { errorText } from '../services/messages.js'

const sectionsModule = () => import('../viewer/xfa/xfaSections.js')

/** @param {import('./context.js').FlowContext & {dropRendered: (id: string) => void, sections?: () => Promise<object>}} ctx */
export function createXfaSectionsFlow(ctx) {
  const { store, t } = ctx
  const load = ctx.sections ?? sectionsModule

  async function openSections() {
    const d = store.activeDocument
    if (!d?.isXfa || !d.data) return
    const xfa = await load()
    const state = reactive({ sections: [], busy: false, error: '' })
    const read = async () => {
      const packets = await xfa.readXfaPackets(store.activeDocument.data)
      state.sections = packets ? xfa.listSections(packets.template, packets.datasets) : []
      if (!packets) state.error = t('xfaSections.noData')
      else state.error = xfa.dataProblem(packets.template, packets.datasets) ?? state.error
    }
    async function change(kind, id, index) {
      if (state.busy) return
      state.busy = true
      state.error = ''
      try {
        const doc = store.activeDocument
        const before = store.snapshotDocument(doc.id)
        const filled = (await ctx.viewer()?.saveFilledXfa?.(doc.id)) ?? doc.data
        const packets = await xfa.readXfaPackets(filled)
        if (!packets) {
          state.error = t('xfaSections.noData')
          return
        }
        const datasets =
          kind === 'add' ? xfa.addInstance(packets.template, packets.datasets, id) : xfa.removeInstance(packets.template, packets.datasets, id, index)
        const bytes = await xfa.writeXfaDatasets(filled, datasets)
        ctx.dropRendered(doc.id)
        store.updateDocument(doc.id, { data: bytes })
        store.recordContentChange(doc.id, before, 'history.xfaSections')
        await read()
      } catch (err) {
        state.error = errorText(err)
      } finally {
        state.busy = false
      }
    }
    await read().catch((err) => (state.error = errorText(err)))
    // The dialog shows the state as it changes.
    state.onChange = change
    return ctx.dialogs.open('xfaSections', state)
  }

  return { openSections }
}
