// The one text box being edited in the viewer, so that the rest of the window
// can commit it at once (tool changes, saving).
let active = null

export function setActiveEditor(editor) {
  active = editor
}
export function clearActiveEditor(editor) {
  if (active === editor) active = null
}
export function flushEditing() {
  active?.flush()
}
