// What the two find dialogs share: one search at a time with its failure
// line, and the set of ticked findings.
import { ref } from 'vue'
import { errorText } from '../../services/messages.js'

export function useFindings(what) {
  const searching = ref(false)
  const failed = ref('')
  const ticked = ref(new Set())

  // search() answers the findings and the ids to tick; a failure stays in the dialog.
  async function run(search) {
    searching.value = true
    failed.value = ''
    try {
      const { ids } = await search()
      ticked.value = new Set(ids)
    } catch (err) {
      console.error(`${what} failed:`, err)
      failed.value = errorText(err)
    } finally {
      searching.value = false
    }
  }

  function toggle(id, on) {
    const next = new Set(ticked.value)
    if (on) next.add(id)
    else next.delete(id)
    ticked.value = next
  }
  const tickOnly = (ids) => (ticked.value = new Set(ids))

  return { searching, failed, ticked, run, toggle, tickOnly }
}
