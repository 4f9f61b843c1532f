// A dialog's button that hands work to its flow: one piece of work at a time,
// and the dialog answers `event` once the work says it is done.
import { ref } from 'vue'

export function useBusy(emit, event) {
  const busy = ref(false)
  async function submit(work) {
    if (busy.value) return
    busy.value = true
    try {
      if (await work()) emit(event)
    } finally {
      busy.value = false
    }
  }
  return { busy, submit }
}
