// Editing a text box in place: the editor's text is written back when it
// loses the focus (unless the focus went to the toolbar's text settings),
// and the toolbar's font, size and colour restyle the selected text. A new
// box is added without an undo step and recorded as added once it is left
// with text in it, so that one undo takes it away; left empty, it goes
// without a trace.
import { watch } from 'vue'
import { plainText, richTextFromHtml } from './richText.js'
import { clearActiveEditor, setActiveEditor } from './editing.js'

export function useTextBoxEditing(ctx) {
  const { app } = ctx
  let pending = null
  let commitTimer = null
  const fresh = new Set()
  const editor = { flush: () => flushEditing() }
  function startEditing(a) {
    if (!a) return
    ctx.tools.select(ctx.docId(), a.id)
    if (app.editingTextAnnotationId === a.id) {
      ctx.layer.value?.querySelector('.text-annotation-editor')?.focus()
      return
    }
    app.setEditingTextAnnotation(a.id)
    setActiveEditor(editor)
  }
  function segmentsOf(a, html) {
    const segs = richTextFromHtml(
      html,
      ctx.props.zoom,
      a.fontSize || 14,
      a.color || '#000000',
      a.fontFamily || 'Arial',
      a.fontWeight === 'bold',
      a.fontStyle === 'italic',
    )
    return { segs, text: plainText(segs) }
  }
  // A box just added, not yet in the undo history.
  function adoptNew(id) {
    fresh.add(id)
  }
  // Writes the edited text back: a new box becomes one step, an emptied new box goes.
  function keep(rec, segs, text) {
    const isNew = fresh.delete(rec.id)
    if (isNew && !text && !segs.length) app.deleteAnnotation(ctx.docId(), rec.id, false)
    else if (isNew) app.recordAdded(ctx.docId(), withText(rec, segs, text))
    else if (text || segs.length) app.updateAnnotation(ctx.docId(), withText(rec, segs, text))
    return isNew
  }
  function stopEditing() {
    lastRange = null
    app.setEditingTextAnnotation(null)
    clearActiveEditor(editor)
  }
  function withText(a, segs, text) {
    const out = { ...a, content: text, updatedAt: ctx.stamp() }
    if (segs.length) out.richContent = segs
    else delete out.richContent
    return out
  }
  // The editor's last text range, put back when the toolbar restyles it.
  let lastRange = null
  function rememberRange() {
    const el = ctx.layer.value?.querySelector('.text-annotation-editor')
    const sel = window.getSelection()
    if (el && sel?.rangeCount && el.contains(sel.getRangeAt(0).commonAncestorContainer)) lastRange = sel.getRangeAt(0).cloneRange()
  }
  function restyle(change) {
    const id = app.editingTextAnnotationId
    const rec = id && ctx.find(id)
    const el = ctx.layer.value?.querySelector('.text-annotation-editor')
    // The toolbar's colour list leaves the focus in the editor: its selection is live.
    if (!lastRange) rememberRange()
    if (!rec || !el || !lastRange) return
    clearTimeout(commitTimer)
    pending = null
    el.focus()
    const sel = window.getSelection()
    sel.removeAllRanges()
    sel.addRange(lastRange)
    let next = rec
    if (change.fontFamily) {
      document.execCommand('fontName', false, change.fontFamily)
      next = { ...next, fontFamily: change.fontFamily }
    }
    if (change.fontSize) {
      const range = sel.getRangeAt(0)
      const span = document.createElement('span')
      span.style.fontSize = `${change.fontSize * ctx.props.zoom}px`
      span.appendChild(range.extractContents())
      span.querySelectorAll('span').forEach((inner) => (inner.style.fontSize = ''))
      range.insertNode(span)
      sel.selectAllChildren(span)
      next = { ...next, fontSize: change.fontSize }
    }
    if (change.color) {
      document.execCommand('foreColor', false, change.color)
      next = { ...next, color: change.color }
    }
    app.updateAnnotation(ctx.docId(), next, false)
    rememberRange()
  }
  watch(
    () => [ctx.settings.value.fontFamily, ctx.settings.value.fontSize, ctx.settings.value.textColor],
    ([f, z, c], [f0, z0, c0]) => {
      if (!app.editingTextAnnotationId || !ctx.find(app.editingTextAnnotationId)) return
      const change = {}
      if (f !== f0) change.fontFamily = f
      if (z !== z0) change.fontSize = z
      if (c !== c0) change.color = c
      restyle(change)
    },
  )
  function onEditorBlur(a, html) {
    if (app.editingTextAnnotationId !== a.id) return
    rememberRange()
    const { segs, text } = segmentsOf(a, html)
    pending = { id: a.id, segs, text }
    clearTimeout(commitTimer)
    commitTimer = setTimeout(() => {
      const p = pending
      pending = null
      if (!p || app.editingTextAnnotationId !== p.id) return
      const focus = document.activeElement
      if (focus?.closest?.('.rich-text-toolbar, .color-dropdown, .font-select, .size-select, .toolbar')) return
      const rec = ctx.find(p.id)
      stopEditing()
      if (!rec) return
      const empty = !p.text && !p.segs.length
      if (!keep(rec, p.segs, p.text) && empty) app.deleteAnnotation(ctx.docId(), p.id)
      if (empty) ctx.tools.select(null)
    }, 150)
  }
  function flushEditing() {
    clearTimeout(commitTimer)
    pending = null
    const id = app.editingTextAnnotationId
    const rec = id && ctx.find(id)
    if (!rec) return
    const el = ctx.layer.value?.querySelector('.text-annotation-editor')
    const { segs, text } = segmentsOf(rec, el?.innerHTML ?? '')
    stopEditing()
    if (keep(rec, segs, text) && !text && !segs.length) ctx.tools.select(null)
  }
  function onEditorCancel() {
    clearTimeout(commitTimer)
    pending = null
    const id = app.editingTextAnnotationId
    stopEditing()
    // Nothing of a new box was kept yet: it goes.
    if (id && fresh.delete(id)) {
      app.deleteAnnotation(ctx.docId(), id, false)
      ctx.tools.select(null)
    }
  }
  // A page whose box is being edited goes out of view: what was typed is kept.
  function dispose() {
    if (app.editingTextAnnotationId && ctx.find(app.editingTextAnnotationId)) flushEditing()
    clearTimeout(commitTimer)
    clearActiveEditor(editor)
  }
  return { startEditing, adoptNew, flushEditing, onEditorBlur, onEditorCancel, dispose }
}
