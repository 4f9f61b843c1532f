// The window's dialogs. openDialog shows a dialog component on top of the
// others and answers a promise of its answer; the message and question
// dialogs (message, ask) queue up and are shown one at a time, oldest first,
// above everything else. chrome/DialogHost.vue draws both.
import { markRaw, reactive, shallowReactive } from 'vue'

/**
 * @typedef {object} MessageEntry
 * @property {number} id
 * @property {'message'|'ask'} type
 * @property {string} text
 * @property {string} title
 * @property {'info'|'warning'|'error'} kind
 * @property {string} [okLabel]
 * @property {string} [cancelLabel]
 * @property {(value: boolean) => void} resolve
 */

/**
 * A dialog on the stack. The dialog answers by emitting one of its declared
 * events: the answer is the event's name, or what the component's `answer`
 * option makes of the event and its arguments.
 * @typedef {object} DialogEntry
 * @property {number} id
 * @property {object} component
 * @property {Record<string, any>} props
 * @property {(value: any) => void} resolve
 * @property {((value: any) => void)|null} onAnswer
 */

/** @type {MessageEntry[]} */
export const dialogQueue = reactive([])
/** @type {DialogEntry[]} */
export const dialogStack = shallowReactive([])
let nextId = 1

/**
 * @template T
 * @param {object} component a dialog component (props isOpen and the dialog's own, events that answer)
 * @param {Record<string, any>} [props]
 * @param {(answer: T) => void} [onAnswer] runs within the person's answering event,
 *   before the promise settles (for what must not wait a turn)
 * @returns {Promise<T>}
 */
export function openDialog(component, props = {}, onAnswer = null) {
  return new Promise((resolve) => {
    dialogStack.push(markRaw({ id: nextId++, component: markRaw(component), props, resolve, onAnswer }))
  })
}

// The answer a dialog entry gives for one of its events.
export function answerOf(component, event, args) {
  return typeof component.answer === 'function' ? component.answer(event, args) : event
}

export function settleDialog(id, value) {
  const i = dialogStack.findIndex((d) => d.id === id)
  if (i < 0) return
  const [entry] = dialogStack.splice(i, 1)
  try {
    entry.onAnswer?.(value)
  } finally {
    entry.resolve(value)
  }
}

export const isShowing = (component) => dialogStack.some((d) => d.component === component)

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
