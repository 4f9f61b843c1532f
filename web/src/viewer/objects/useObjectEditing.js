// The viewer's page-object editing: marks of the current page read through
// the edit session, the selection, moves, resizes, deletes, duplicates,
// replaced pictures and copies to another page as edits of the page content,
// and the session's own undo. A failed call leaves the document and the undo
// stack as they were and says why.
import { reactive, ref, toRaw, watch } from 'vue'
import { invoke as bridgeInvoke } from '../../services/bridge.js'
import { toBytes } from '../../services/bytes.js'
import { openImageFile } from '../../services/fileService.js'
import { t as translate } from '../../i18n/index.js'
import {
  applyEdits,
  canvasPixels,
  createEditSession,
  decodeReplacementPicture,
  deleteEdit,
  deletable,
  DUPLICATE_OFFSET,
  groupByStream,
  imageArgument,
  markMoveEdit,
  markResizeEdit,
  marksTouching,
  movable,
  pushUndo,
  replaceablePicture,
  reselectIndex,
  transformBox,
} from './markEdits.js'

const errorText = (err) => String(err?.message ?? err)

/**
 * @param {{app: object, document: () => object, frameOf?: (page: object) => object|null, dropRendered: (id: string) => void,
 *   invoke?: Function, chooseImage?: () => Promise<{data: Uint8Array}|null>, pixels?: Function, t?: (key: string) => string}} ctx
 */
export function useObjectEditing(ctx) {
  const invoke = ctx.invoke ?? bridgeInvoke
  const chooseImage = ctx.chooseImage ?? openImageFile
  const pixels = ctx.pixels ?? canvasPixels
  const t = ctx.t ?? translate
  const { app } = ctx
  const session = createEditSession(invoke)
  const marks = reactive(new Map())
  const selection = reactive({ page: null, items: new Set() })
  const busy = ref(false)
  const notice = ref('')
  const undoStack = []
  const undoCount = ref(0)
  let hint = null
  let failedPage = null
  const active = () => app.currentTool === 'edit-object' && !ctx.document()?.isXfa
  const doc = () => ctx.document()
  const data = () => toRaw(doc()?.data)
  const currentPage = () => doc()?.pages?.find((p) => p.pageNumber === doc().currentPage)
  const pageAt = (opi) => doc()?.pages?.find((p) => p.originalPageIndex === opi)

  async function read(page) {
    if (!page || busy.value) return
    const bytes = data()
    busy.value = true
    notice.value = ''
    try {
      const answer = await session.run(bytes, (id) => invoke('read_page_marks', { session: id, pageIndex: page.originalPageIndex }))
      // The document changed meanwhile: this answer is of the old bytes, and the page is read again.
      if (data() !== bytes) return
      marks.set(page.originalPageIndex, answer)
      if (hint?.page === page.originalPageIndex) {
        const i = reselectIndex(answer?.objects ?? [], hint)
        hint = null
        if (i >= 0) select(page.originalPageIndex, i)
      }
    } catch (err) {
      if (data() !== bytes) return
      console.error('Could not read page marks:', err)
      failedPage = page.originalPageIndex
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
    notice.value = ''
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
  // The marks a marquee on the page touches join (or, when adding, toggle in) the selection.
  function selectTouching(opi, rect, frame, add = false) {
    const found = marksTouching(marks.get(opi)?.objects ?? [], rect, frame)
    notice.value = ''
    if (!add || selection.page !== opi) {
      clearSelection()
      selection.page = opi
    }
    for (const i of found) select(opi, i, true)
  }
  function selectAll() {
    const page = currentPage()
    const objects = page && marks.get(page.originalPageIndex)?.objects
    if (!objects?.length) return false
    clearSelection()
    selection.page = page.originalPageIndex
    objects.forEach((_, i) => selection.items.add(i))
    return true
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

  // One native call (or a few in a row) whose answer is the whole new document.
  async function change(label, call) {
    if (busy.value || !data()) return false
    const before = data()
    busy.value = true
    notice.value = ''
    try {
      takeResult(before, await call(before))
      return true
    } catch (err) {
      console.error(label, err)
      hint = null
      notice.value = errorText(err)
      return false
    } finally {
      busy.value = false
    }
  }

  async function edit(pairs) {
    const page = pageAt(selection.page)
    const groups = groupByStream(pairs)
    if (busy.value || !data() || !page || !groups.length) return
    const edits = pairs.filter((p) => p.edit)
    hint =
      edits.length === 1 && edits[0].edit.kind === 'transform'
        ? { page: page.originalPageIndex, kind: edits[0].mark.kind, bbox: transformBox(edits[0].mark.bbox, edits[0].edit.matrix) }
        : null
    await change('Could not edit page marks:', (before) => applyEdits(session, invoke, before, page.originalPageIndex, groups))
  }

  const move = (dx, dy, frame) =>
    edit(
      selected()
        .filter(movable)
        .map((mark) => ({ mark, edit: markMoveEdit(mark, dx, dy, frame) })),
    )
  const remove = () =>
    edit(
      selected()
        .filter(deletable)
        .map((mark) => ({ mark, edit: deleteEdit(mark) })),
    )
  const duplicate = (frame) =>
    edit(
      selected()
        .filter(movable)
        .map((mark) => ({ mark, edit: markMoveEdit(mark, DUPLICATE_OFFSET, DUPLICATE_OFFSET, frame, true) })),
    )
  function resize(handle, dx, dy, frame, keepAspect = true) {
    const list = selected()
    if (list.length !== 1) return undefined
    return edit([{ mark: list[0], edit: markResizeEdit(list[0], handle, dx, dy, frame, keepAspect) }])
  }

  async function replacePicture() {
    const list = selected()
    const page = pageAt(selection.page)
    if (busy.value || !page || list.length !== 1 || list[0].kind !== 'image' || !movable(list[0])) return
    const [mark] = list
    if (!replaceablePicture(list)) {
      notice.value = 'This picture cannot be replaced: it is drawn inline.'
      return
    }
    let image
    try {
      const file = await chooseImage()
      if (!file) return
      image = imageArgument(await decodeReplacementPicture(toBytes(file.data), pixels))
    } catch (err) {
      console.error('Could not read the picture:', err)
      notice.value = t('objectEdit.imageReadFailed')
      return
    }
    await change('Could not edit page marks:', (before) =>
      session.run(before, async (id) =>
        toBytes(
          await invoke('replace_page_image', {
            session: id,
            pageIndex: page.originalPageIndex,
            streamId: mark.stream_id ?? null,
            name: mark.xobject,
            opStart: mark.op_start,
            opEnd: mark.op_end,
            bbox: mark.bbox,
            ctm: mark.ctm,
            keepAspect: true,
            image,
          }),
        ),
      ),
    )
  }

  // Copies the selection to the page shown as number target; answers true when done.
  async function copyToPage(target) {
    const d = doc()
    const list = [...selection.items].map((i) => [i, marks.get(selection.page)?.objects?.[i]]).filter(([, m]) => m)
    const source = pageAt(selection.page)
    const n = Number(target)
    if (busy.value || !source || !list.length || !Number.isInteger(n) || n < 1 || n > (d?.pages?.length ?? 0)) return false
    const destination = d.pages[n - 1]
    if (destination.originalPageIndex === source.originalPageIndex) {
      notice.value = t('objectEdit.samePage')
      return false
    }
    const streams = new Set(list.map(([, m]) => (m.stream_id ? m.stream_id.join(':') : 'page')))
    if (streams.size > 1) {
      notice.value = t('objectEdit.mixedStreams')
      return false
    }
    hint = null
    return change('Could not copy to another page:', (before) =>
      session.run(before, async (id) =>
        toBytes(
          await invoke('copy_marks_to_page', {
            session: id,
            sourcePageIndex: source.originalPageIndex,
            streamId: list[0][1].stream_id ?? null,
            marks: list.map(([, m]) => [m.op_start, m.op_end]),
            destinationPageIndex: destination.originalPageIndex,
            offset: [1, 0, 0, 1, 0, 0],
          }),
        ),
      ),
    )
  }

  async function undo() {
    if (!undoStack.length || busy.value) return
    const bytes = undoStack.pop()
    undoCount.value = undoStack.length
    clearSelection()
    hint = null
    const d = doc()
    ctx.dropRendered(d.id)
    busy.value = true
    try {
      if (session.id)
        await invoke('restore_mark_session', { session: session.id, data: toBytes(bytes) }).catch(async (err) => {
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
    const letter = String(e.key).toLowerCase()
    if (mod && !e.shiftKey && letter === 'z') {
      if (!undoStack.length) return false
      e.preventDefault()
      undo()
      return true
    }
    if (mod && !e.shiftKey && letter === 'a') {
      if (!selectAll()) return false
      e.preventDefault()
      return true
    }
    if (!selection.items.size) return false
    if (mod && !e.shiftKey && letter === 'd') {
      const frame = ctx.frameOf?.(pageAt(selection.page))
      if (!frame) return false
      e.preventDefault()
      duplicate(frame)
      return true
    }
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

  // The page in view is read once nothing else runs: one reached while another
  // page was read, or an edit ran, is read when that ends. A page whose read
  // failed is tried again when the person comes back to it.
  watch(
    () => [active(), doc()?.currentPage, busy.value],
    (now, before) => {
      if (before && now[1] !== before[1]) failedPage = null
      const page = currentPage()
      if (active() && page && !busy.value && !marks.has(page.originalPageIndex) && failedPage !== page.originalPageIndex) read(page)
    },
  )
  watch(active, (on) => {
    if (on) return
    session.close()
    marks.clear()
    clearSelection()
    notice.value = ''
  })
  watch(data, (bytes) => {
    failedPage = null
    if (bytes && bytes === session.bytes) {
      // One read at a time, the page in view first.
      const shown = currentPage()?.originalPageIndex
      const pages = [...marks.keys()].sort((a, b) => (b === shown) - (a === shown))
      marks.clear()
      ;(async () => {
        for (const opi of pages) await read(pageAt(opi))
      })()
      return
    }
    session.close()
    marks.clear()
    clearSelection()
    notice.value = ''
    if (active()) read(currentPage())
  })

  return {
    marks,
    selection,
    busy,
    notice,
    undoCount,
    select,
    selectTouching,
    selectAll,
    clearSelection,
    selected,
    move,
    resize,
    remove,
    duplicate,
    replacePicture,
    copyToPage,
    undo,
    key,
    stop: () => session.close(),
  }
}
