// Message and question dialogs of the window, drawn by the page itself
// (chrome/MessageDialogs.vue shows the queue). Each resolves when answered.
import { reactive } from 'vue'

export const dialogQueue = reactive([])
let nextId = 1

function open(entry) {
  return new Promise((resolve) => {
    dialogQueue.push({ id: nextId++, ...entry, resolve })
  })
}

// kind: "info", "warning" or "error".
export function message(text, { title = 'Brevane', kind = 'info', okLabel } = {}) {
  return open({ type: 'message', text: String(text), title, kind, okLabel }).then(() => undefined)
}

export function ask(text, { title = 'Brevane', kind = 'info', okLabel, cancelLabel } = {}) {
  return open({ type: 'ask', text: String(text), title, kind, okLabel, cancelLabel })
}

export function answer(id, value) {
  const i = dialogQueue.findIndex((d) => d.id === id)
  if (i < 0) return
  const [entry] = dialogQueue.splice(i, 1)
  entry.resolve(value)
}
