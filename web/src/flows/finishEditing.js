// Every flow starts by finishing the text being typed into a box: a save, a
// copy, a page operation or a close then works on what the person sees, and a
// document with unfinished typing counts as modified when closing asks. It is
// done here, once for all the flows, so that a new flow cannot forget it.

// Entries that run by themselves (timers, start-up, the office feed) or only
// answer a question: they leave the typing alone. `true` stands for the whole flow.
export const LEAVES_TYPING = {
  recovery: true,
  updates: true,
  defaultApp: true,
  share: ['start', 'sync'],
  closing: ['needsAttention', 'isClosing'],
  settings: ['stop'],
}

/**
 * Makes each entry of the flows finish the text being edited before it runs.
 * The flow objects are changed in place: flows keep hold of each other.
 * @param {Record<string, object>} flows
 * @param {() => void} finish
 * @param {Record<string, true|string[]>} [leaves]
 */
export function finishTypingFirst(flows, finish, leaves = LEAVES_TYPING) {
  for (const [name, flow] of Object.entries(flows)) {
    const left = leaves[name]
    if (left === true) continue
    for (const key of Object.keys(flow)) {
      const value = Object.getOwnPropertyDescriptor(flow, key).value
      if (typeof value !== 'function' || left?.includes(key)) continue
      flow[key] = (...args) => {
        finish()
        return value(...args)
      }
    }
  }
  return flows
}
