// The viewer's keys for marks: Delete removes the selected one, [ and ] step
// the stroke width of the drawing tools.
import { strokeStep } from './transform.js'
import { toolNamed } from './catalog.js'
import { isTyping } from '../../services/keys.js'

// Returns true when the key was taken.
export function annotationKey(e, app, tools, doc) {
  if (!doc || isTyping(e.target, { lists: true }) || e.ctrlKey || e.metaKey || e.altKey) return false
  if ((e.key === 'Delete' || e.key === 'Backspace') && tools.selected?.documentId === doc.id) {
    e.preventDefault()
    const id = tools.selected.id
    const a = doc.pages?.flatMap((p) => p.annotations ?? []).find((x) => x.id === id)
    if (!a || a.locked || app.heldByOther(doc.id, id) || app.checkedOutBy[doc.id]) return true
    app.deleteAnnotation(doc.id, id)
    tools.select(null)
    return true
  }
  if ((e.key === '[' || e.key === ']') && toolNamed(app.currentTool).stroke) {
    e.preventDefault()
    app.setToolSettings({ strokeWidth: strokeStep(Number(app.toolSettings?.strokeWidth) || 2, e.key === ']') })
    return true
  }
  return false
}
