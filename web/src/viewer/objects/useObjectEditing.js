// The viewer's page-object editing: marks of the current page read through
// the edit session, the selection, moves and deletes as edits of the page
// content, and the session's own undo. A failed call leaves the document and
// the undo stack as they were and says why.
import { reactive, ref, toRaw, watch } from 'vue'
import { invoke as bridgeInvoke } from '../../services/bridge.js'
import { applyEdits, createEditSession, deleteEdit, deletable, groupByStream, markMoveEdit, movable, pushUndo } from './markEdits.js'

const errorText = (err) => String(err?.message ?? err)

/** @param {{app: object, document: () => object, frameOf: (page: object) => object|null, dropRendered: (id: string) => void, invoke?: Function}} ctx */
export function useObjectEditing(ctx) {
  const invoke = ctx.invoke ?? bridgeInvoke
  const { app } = ctx
  const session = createEditSession(invoke)
  const marks = reactive(new Map())
  const selection = reactive({ page: null, items: new Set() })
  const busy = ref(false)
  const notice = ref('')
  const undoStack = []
  const undoCount = ref(0)
  const active = () => app.currentTool === 'edit-object' && !ctx.document()?.isXfa
  const doc = () => ctx.document()
  const data = () => toRaw(doc()?.data)
  const currentPage = () => doc()?.pages?.find((p) => p.pageNumber === doc().currentPage)

  async function read(page) {
    if (!page || busy.value) return
    busy.value = true
    notice.value = ''
    try {
      const answer = await session.run(data(), (id) => invoke('read_page_marks', { session: id, pageIndex: page.originalPageIndex }))
      marks.set(page.originalPageIndex, answer)
    } catch (err) {
      console.error('Could not read page marks:', err)
      notice.value = errorText(err)
    } finally {
      busy.value = false
    }
  }

  function clearSelection() {
    selection.page = null
    selection.items.clear()
  }
  function select(opi, index, add = false) {
    if (selection.page !== opi) {
      clearSelection()
      selection.page = opi
    }
    if (add) {
      if (selection.items.has(index)) selection.items.delete(index)
      else selection.items.add(index)
    } else if (!selection.items.has(index)) {
      selection.items.clear()
      selection.items.add(index)
    }
  }
  const selected = () => [...selection.items].map((i) => marks.get(selection.page)?.objects?.[i]).filter(Boolean)

  function takeResult(before, bytes) {
    const d = doc()
    pushUndo(undoStack, before)
    undoCount.value = undoStack.length
    clearSelection()
    ctx.dropRendered(d.id)
    session.bytes = bytes
    app.updateDocument(d.id, { data: bytes })
  }

  async function edit(pairs) {
    const page = doc()?.pages?.find((p) => p.originalPageIndex === selection.page)
    const groups = groupByStream(pairs)
    if (busy.value || !data() || !page || !groups.length) return
    const before = data()
    busy.value = true
    notice.value = ''
    try {
      takeResult(before, await applyEdits(session, invoke, before, page.originalPageIndex, groups))
    } catch (err) {
      console.error('Could not edit page marks:', err)
      notice.value = errorText(err)
    } finally {
      busy.value = false
    }
  }

  const move = (dx, dy, frame) => edit(selected().filter(movable).map((mark) => ({ mark, edit: markMoveEdit(mark, dx, dy, frame) })))
  const remove = () => edit(selected().filter(deletable).map((mark) => ({ mark, edit: deleteEdit(mark) })))
  const duplicate = (frame) => edit(selected().filter(movable).map((mark) => ({ mark, edit: markMoveEdit(mark, 12, 12, frame, true) })))

  async function undo() {
    if (!undoStack.length || busy.value) return
    const bytes = undoStack.pop()
    undoCount.value = undoStack.length
    clearSelection()
    const d = doc()
    ctx.dropRendered(d.id)
    busy.value = true
    try {
      if (session.id) await invoke('restore_mark_session', { session: session.id, data: bytes }).catch(async (err) => {
        console.error('Could not step the session back:', err)
        await session.close()
      })
    } finally {
      busy.value = false
    }
    if (session.id) session.bytes = bytes
    app.updateDocument(d.id, { data: bytes })
  }

  // Keys under the tool: Ctrl+Z undoes one step of the session only.
  function key(e) {
    if (!active()) return false
    const mod = e.ctrlKey || e.metaKey
    if (mod && !e.shiftKey && (e.key === 'z' || e.key === 'Z')) {
      if (!undoStack.length) return false
      e.preventDefault()
      undo()
      return true
    }
    if (!selection.items.size) return false
    if (e.key === 'Delete' || e.key === 'Backspace') {
      e.preventDefault()
      remove()
      return true
    }
    if (e.key === 'Escape') {
      clearSelection()
      return true
    }
    return false
  }

  watch(() => [active(), doc()?.currentPage], () => {
    const page = currentPage()
    if (active() && page && !marks.has(page.originalPageIndex)) read(page)
  })
  watch(active, (on) => {
    if (on) return
    session.close()
    marks.clear()
    clearSelection()
    notice.value = ''
  })
  watch(data, (bytes) => {
    if (bytes && bytes === session.bytes) {
      const pages = [...marks.keys()]
      marks.clear()
      for (const opi of pages) read(doc().pages.find((p) => p.originalPageIndex === opi))
      return
    }
    session.close()
    marks.clear()
    clearSelection()
    notice.value = ''
    if (active()) read(currentPage())
  })

  return { marks, selection, busy, notice, undoCount, select, clearSelection, selected, move, remove, duplicate, undo, key, stop: () => session.close() }
}
