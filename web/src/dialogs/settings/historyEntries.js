// The rows of the undo history, top to bottom: the undone steps from the
// farthest to the next to redo, the done steps from the newest, then the
// start. Each row says what clicking it does.

/**
 * @param {{undo: (object|null)[], redo: (object|null)[]}} history labels, oldest first / next-to-redo last
 * @returns {{kind: 'undone'|'done'|'start', label: object|null, redo?: number, undo?: number, current: boolean}[]}
 */
export function historyRows(history) {
  const { undo, redo } = history
  const rows = []
  // The redo stack's last entry is the next to redo: the farthest is its first.
  redo.forEach((label, i) => rows.push({ kind: 'undone', label, redo: redo.length - i, current: false }))
  for (let i = undo.length - 1; i >= 0; i--) rows.push({ kind: 'done', label: undo[i], undo: undo.length - 1 - i, current: i === undo.length - 1 })
  rows.push({ kind: 'start', label: null, undo: undo.length, current: undo.length === 0 })
  return rows
}
