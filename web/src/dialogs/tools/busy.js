// A dialog's button that hands work to its flow: one piece of work at a time,
// and the dialog answers `event` once the work says it is done. The work gets
// a report(done, total) for dialogs that show how far it has come.
import { ref } from 'vue'

export function useBusy(emit, event) {
  const busy = ref(false)
  const done = ref(0)
  const total = ref(0)
  const report = (d, n) => {
    done.value = d
    total.value = n
  }
  async function submit(work) {
    if (busy.value) return
    busy.value = true
    report(0, 0)
    try {
      if (await work(report)) emit(event)
    } finally {
      busy.value = false
    }
  }
  return { busy, submit, done, total }
}
