// The one store of documents and the workspace: tabs, pages, annotations,
// tools, per-document undo and redo, and the remembered lists and settings.
import { toRaw } from 'vue'
import { defineStore } from 'pinia'
import { invoke } from '../services/bridge.js'
import * as settings from '../services/settings.js'
import { KEYS } from '../services/settings.js'
import { clampZoom, renderCache } from '../services/view.js'
import { carryFormValues, fieldHoldId, fieldKey, setKeyValue } from '../services/formValues.js'
import { followPages, mapBetween } from '../services/outlineFollow.js'
import { countRevisions, revisionOf } from '../services/revisions.js'
import { newId } from '../services/ids.js'

export const UNDO_LIMIT = 50
export const UNDO_BYTES_LIMIT = 268435456
export const CLIPBOARD_LIMIT = 20

// A copy of a per-document map with the document's entry set, or removed for undefined: observers see a new map.
function withEntry(map, id, value) {
  const next = { ...map }
  if (value === undefined) delete next[id]
  else next[id] = value
  return next
}

const withDates = (list, field) => list.map((item) => ({ ...item, [field]: item[field] ? new Date(item[field]) : new Date() }))

function readList(key, field, what) {
  const stored = settings.readJson(key, (err) => console.error(`Error loading ${what}:`, err))
  return Array.isArray(stored)
    ? withDates(
        stored.filter((x) => x && typeof x === 'object'),
        field,
      )
    : []
}

function storeList(key, list, what) {
  try {
    settings.writeJson(key, list)
  } catch (err) {
    console.error(`Error saving ${what}:`, err)
  }
}

const byteSize = (data) => data?.byteLength ?? data?.length ?? 0
const segments = (n) => (n > 1 ? ` (${n} segments)` : '')
const copy = (a) => ({ ...a })

function renumber(pages) {
  pages.forEach((page, i) => {
    page.pageNumber = i + 1
    for (const a of page.annotations ?? []) a.pageNumber = i + 1
  })
}

export const useAppStore = defineStore('app', {
  state: () => {
    const recentFilesLimit = settings.readRecentLimit()
    return {
      documents: [],
      tabs: [],
      activeTabId: null,
      heldBy: {},
      heldRefusal: null,
      liveMarkup: {},
      markupNotInFile: {},
      checkedOutBy: {},
      formTouched: {},
      formLive: {},
      pageEnhance: {},
      // Document id -> how many times its pages' turns or sizes changed in place.
      pageShapes: {},
      formRemoteTick: 0,
      lastEnhancement: settings.readLastEnhancement(),
      currentTool: 'select',
      toolSettings: settings.readToolSettings(),
      signatures: readList(KEYS.signatures, 'createdAt', 'signatures'),
      sidebarVisible: true,
      pageAppearance: settings.readPageAppearance(),
      printAsImage: settings.readPrintAsImage(),
      uiScale: settings.readUiScale(),
      themePreference: settings.readThemePreference(),
      defaultZoom: settings.readDefaultZoom(),
      defaultFitMode: settings.readDefaultFitMode(),
      skipSecurityWarnings: settings.readSkipSecurityWarnings(),
      sidebarWidth: settings.readSidebarWidth(),
      sidebarTab: 'pages',
      pageViewMode: settings.readPageViewMode(),
      spreadView: settings.readSpreadView(),
      savedStamps: settings.readSavedStamps(),
      clipboardItems: readList(KEYS.clipboard, 'createdAt', 'clipboard').slice(0, CLIPBOARD_LIMIT),
      recentFiles: readList(KEYS.recentFiles, 'openedAt', 'recent files').slice(0, recentFilesLimit),
      recentFilesLimit,
      searchQuery: '',
      searchResults: [],
      currentSearchIndex: 0,
      // A point of a page to bring into the middle of the view: {documentId, pageNumber, x, y, seq}.
      viewTarget: null,
      history: {},
      editingTextAnnotationId: null,
      isFlatpak: false,
    }
  },

  getters: {
    activeTab: (state) => state.tabs.find((t) => t.isActive) ?? null,
    // What the menus ask of the results: read through this, a growing list
    // changes nothing for them until it is emptied.
    hasSearchResults: (state) => state.searchResults.length > 0,
    activeDocument() {
      const tab = this.activeTab
      return tab ? (this.documents.find((d) => d.id === tab.documentId) ?? null) : null
    },
    canUndo() {
      const doc = this.activeDocument
      return !!doc && (this.history[doc.id]?.undoStack.length ?? 0) > 0
    },
    canRedo() {
      const doc = this.activeDocument
      return !!doc && (this.history[doc.id]?.redoStack.length ?? 0) > 0
    },
    historyFor() {
      const doc = this.activeDocument
      if (!doc) return { undo: [], redo: [] }
      const h = this.history[doc.id]
      return {
        undo: (h?.undoStack ?? []).map((e) => e.label ?? null),
        redo: (h?.redoStack ?? []).map((e) => e.label ?? null),
      }
    },
  },

  actions: {
    async initFlatpak() {
      try {
        this.isFlatpak = (await invoke('is_flatpak')) === true
      } catch (err) {
        console.error('Failed to detect Flatpak:', err)
        this.isFlatpak = false
      }
      return this.isFlatpak
    },

    documentById(id) {
      return this.documents.find((d) => d.id === id) ?? null
    },

    // Undo and redo.
    getDocumentHistory(id) {
      if (!this.history[id]) this.history[id] = { undoStack: [], redoStack: [] }
      return this.history[id]
    },
    pushHistory(id, entry) {
      const h = this.getDocumentHistory(id)
      h.undoStack.push(entry)
      h.redoStack = []
      while (h.undoStack.length > UNDO_LIMIT) h.undoStack.shift()
      const total = () => h.undoStack.reduce((sum, e) => sum + (e.bytes ?? 0), 0)
      while (h.undoStack.length > 1 && total() > UNDO_BYTES_LIMIT) h.undoStack.shift()
    },
    snapshotDocument(id) {
      const doc = this.documentById(id)
      if (!doc) return null
      return { data: doc.data, pages: doc.pages, pageCount: doc.pageCount, outline: doc.outline, currentPage: doc.currentPage }
    },
    restoreSnapshot(id, snapshot) {
      const doc = this.documentById(id)
      if (!doc || !snapshot) return
      carryFormValues(doc.pages, snapshot.pages)
      renderCache.drop(id)
      doc.data = snapshot.data
      doc.pages = snapshot.pages
      doc.pageCount = snapshot.pageCount
      doc.outline = snapshot.outline
      doc.currentPage = Math.min(snapshot.currentPage ?? 1, doc.pageCount || 1)
      doc.isModified = true
    },
    recordContentChange(id, before, label) {
      const doc = this.documentById(id)
      if (!before || !doc) return
      const after = this.snapshotDocument(id)
      if (before.data === after.data && before.pages === after.pages) return
      this.pushHistory(id, {
        type: 'content',
        description: label?.key ?? label ?? '',
        label: typeof label === 'string' ? { key: label } : label,
        bytes: byteSize(before.data) + byteSize(after.data),
        undo: () => this.restoreSnapshot(id, before),
        redo: () => this.restoreSnapshot(id, after),
      })
    },
    undo() {
      const doc = this.activeDocument
      if (!doc) return
      const h = this.getDocumentHistory(doc.id)
      const entry = h.undoStack.pop()
      if (!entry) return
      entry.undo()
      h.redoStack.push(entry)
    },
    redo() {
      const doc = this.activeDocument
      if (!doc) return
      const h = this.getDocumentHistory(doc.id)
      const entry = h.redoStack.pop()
      if (!entry) return
      entry.redo()
      h.undoStack.push(entry)
    },
    undoSteps(n) {
      for (let i = 0; i < n && this.canUndo; i++) this.undo()
    },
    redoSteps(n) {
      for (let i = 0; i < n && this.canRedo; i++) this.redo()
    },
    clearHistory(id) {
      delete this.history[id]
    },

    // Tabs and documents.
    openDocument(document, zoom) {
      if (document.path != null) {
        const id = document.file?.id
        const open = this.documents.find((d) => d.path === document.path || (id && d.file?.id === id))
        const tab = open && this.tabs.find((t) => t.documentId === open.id)
        if (tab) {
          this.setActiveTab(tab.id)
          return open
        }
      }
      if (zoom > 0) {
        document.zoom = zoom
        if (this.defaultFitMode) document.fitMode = this.defaultFitMode
      }
      const tab = { id: newId(), documentId: document.id, title: document.name, isActive: true }
      for (const t of this.tabs) t.isActive = false
      this.tabs.push(tab)
      this.documents.push(countRevisions(document))
      this.activeTabId = tab.id
      return this.documents[this.documents.length - 1]
    },
    closeDocument(id) {
      this.setPageEnhance(id, null)
      this.markupInFile(id)
      const index = this.tabs.findIndex((t) => t.documentId === id)
      if (index < 0) return
      const wasActive = this.tabs[index].isActive
      this.tabs.splice(index, 1)
      this.documents = this.documents.filter((d) => d.id !== id)
      this.clearHistory(id)
      delete this.pageShapes[id]
      renderCache.drop(id)
      if (!this.tabs.length) {
        this.activeTabId = null
      } else if (wasActive) {
        this.setActiveTab(this.tabs[Math.min(index, this.tabs.length - 1)].id)
      }
    },
    setActiveTab(tabId) {
      for (const t of this.tabs) t.isActive = t.id === tabId
      this.activeTabId = this.tabs.some((t) => t.id === tabId) ? tabId : null
    },
    setActiveDocument(id) {
      if (id == null) {
        for (const t of this.tabs) t.isActive = false
        this.activeTabId = null
        return
      }
      const tab = this.tabs.find((t) => t.documentId === id)
      if (tab) this.setActiveTab(tab.id)
    },
    updateDocument(id, changes) {
      const doc = this.documentById(id)
      if (!doc) return
      Object.assign(doc, changes)
      if (!('isModified' in changes)) doc.isModified = true
      if ('name' in changes) this.retitle(id, changes.name)
    },
    // The pages of a long document read behind its view: each page its own
    // size and turn and the marks earlier saves wrote into it. Till then pages
    // are neither turned nor deleted (an undo would bring back the stand-in);
    // they may be moved. Not an edit.
    completePages(id, bytes, rest) {
      const doc = this.documentById(id)
      if (!doc?.pagesPending) return
      doc.pagesPending = false
      if (!rest || toRaw(doc.data) !== bytes) return
      const placeholder = rest.shapes[0]
      for (const page of doc.pages ?? []) {
        const shape = rest.shapes[page.originalPageIndex]
        if (!shape) continue
        const turned = ((((page.rotation ?? 0) - placeholder.rotation) % 360) + 360) % 360
        const swap = turned % 180 !== 0
        page.width = swap ? shape.height : shape.width
        page.height = swap ? shape.width : shape.height
        page.rotation = (shape.rotation + turned) % 360
        const found = rest.found[page.originalPageIndex + 1]
        // Found by the page's place in the file; a page moved meanwhile holds them where it is now.
        if (found?.length) page.annotations = [...(page.annotations ?? []), ...found.map((a) => ({ ...a, pageNumber: page.pageNumber }))]
      }
      this.pageShapesChanged(id)
    },
    retitle(id, name) {
      const tab = this.tabs.find((t) => t.documentId === id)
      if (tab) tab.title = name
    },
    // A save of the version `revision` has ended: changes that came with it (its new path and
    // name, the reloaded pages) are not edits, and the document is unmodified only when
    // nothing changed while the save ran.
    documentSaved(id, revision, changes = {}) {
      const doc = this.documentById(id)
      if (!doc) return
      Object.assign(doc, changes)
      if ('name' in changes) this.retitle(id, changes.name)
      if (revisionOf(doc) === revision) doc.isModified = false
    },
    setCurrentPage(id, page) {
      const doc = this.documentById(id)
      if (doc) doc.currentPage = page
    },
    // Goes to a point of a page (a search hit, a bookmark's destination); x and y in the page's own space.
    showPoint(id, page, { x = 0, y } = {}) {
      const doc = this.documentById(id)
      if (!doc) return
      if (Number.isFinite(y)) this.viewTarget = { documentId: id, pageNumber: page, x, y, seq: (this.viewTarget?.seq ?? 0) + 1 }
      doc.currentPage = page
    },
    setOutline(id, outline) {
      const doc = this.documentById(id)
      if (!doc) return
      doc.outline = outline
      doc.isModified = true
    },
    setZoom(id, zoom, keepFit = false) {
      const doc = this.documentById(id)
      if (!doc || !Number.isFinite(zoom)) return
      doc.zoom = clampZoom(zoom)
      if (!keepFit) delete doc.fitMode
    },
    setFitMode(id, mode) {
      const doc = this.documentById(id)
      if (doc) doc.fitMode = mode
    },
    setTool(tool) {
      this.currentTool = tool
    },
    setEditingTextAnnotation(id) {
      this.editingTextAnnotationId = id
    },
    setToolSettings(partial) {
      this.toolSettings = { ...this.toolSettings, ...partial }
      try {
        settings.writeJson(KEYS.toolSettings, this.toolSettings)
      } catch {
        // kept for this session
      }
    },

    // Shared documents.
    heldByOther(id, itemId) {
      return this.heldBy[id]?.[itemId] ?? null
    },
    refuseHeld(id, itemIds) {
      const ids = itemIds ?? []
      const tick = (this.heldRefusal?.tick ?? 0) + 1
      const checkedOut = this.checkedOutBy[id]
      if (checkedOut && ids.length) {
        this.heldRefusal = { name: checkedOut, tick, checkedOut: true }
        return true
      }
      for (const item of ids) {
        const name = this.heldByOther(id, item)
        if (name) {
          this.heldRefusal = { name, tick }
          return true
        }
      }
      return false
    },
    markupChanged(document) {
      if (!document) return
      if (!document.shared || !this.liveMarkup[document.id]) {
        document.isModified = true
        return
      }
      this.markupNotInFile = { ...this.markupNotInFile, [document.id]: true }
    },
    markupInFile(id) {
      if (!(id in this.markupNotInFile)) return
      const next = { ...this.markupNotInFile }
      delete next[id]
      this.markupNotInFile = next
    },

    // What the office holds for a shared document, as its synchronisation learns it. None of
    // this is an edit made here: no undo step, and no change to `isModified` unless named.
    officeState(id, { heldBy, checkedOutBy }) {
      this.heldBy = withEntry(this.heldBy, id, heldBy)
      this.checkedOutBy = withEntry(this.checkedOutBy, id, checkedOutBy)
    },
    setLiveMarkup(id, live) {
      this.liveMarkup = withEntry(this.liveMarkup, id, live ? true : undefined)
    },
    // Live markup ended; forgetting also drops the form values touched and received.
    endOfficeState(id, forget) {
      for (const field of ['heldBy', 'liveMarkup', 'checkedOutBy', ...(forget ? ['formTouched', 'formLive'] : [])]) {
        this[field] = withEntry(this[field], id, undefined)
      }
    },
    takeFromOffice(id, changes) {
      const doc = this.documentById(id)
      if (doc) Object.assign(doc, changes)
    },
    // A mark as the office has it replaces the one with its id, wherever that was.
    putOfficeMark(id, mark) {
      const doc = this.documentById(id)
      if (!doc) return
      this.removeOfficeMark(id, mark.id)
      const page = this.pageOf(doc, mark.pageNumber)
      if (page) {
        page.annotations = page.annotations ?? []
        page.annotations.push(mark)
      }
    },
    removeOfficeMark(id, markId) {
      for (const page of this.documentById(id)?.pages ?? []) {
        const i = (page.annotations ?? []).findIndex((a) => a.id === markId)
        if (i >= 0) page.annotations.splice(i, 1)
      }
    },
    keepOnlyMarks(id, keep) {
      for (const page of this.documentById(id)?.pages ?? []) page.annotations = (page.annotations ?? []).filter((a) => keep.has(a.id))
    },
    putOfficeFieldValue(id, key, value) {
      const doc = this.documentById(id)
      if (!doc) return
      for (const page of doc.pages ?? []) setKeyValue(page.formFields, key, value)
      this.formLive = withEntry(this.formLive, id, { ...(this.formLive[id] ?? {}), [key]: value })
    },
    officeFieldsChanged() {
      this.formRemoteTick++
    },

    // Annotations.
    pageOf(doc, pageNumber) {
      return doc?.pages?.find((p) => p.pageNumber === pageNumber) ?? null
    },
    putAnnotations(id, list) {
      const doc = this.documentById(id)
      const added = []
      for (const a of list) {
        const page = this.pageOf(doc, a.pageNumber)
        if (!page) continue
        page.annotations = page.annotations ?? []
        page.annotations.push(a)
        added.push(a)
      }
      if (added.length) this.markupChanged(doc)
      return added
    },
    removeAnnotationIds(id, ids, everyPage = false) {
      const doc = this.documentById(id)
      const removed = []
      for (const annotationId of ids) {
        for (const page of doc?.pages ?? []) {
          const i = (page.annotations ?? []).findIndex((a) => a.id === annotationId)
          if (i < 0) continue
          removed.push(page.annotations.splice(i, 1)[0])
          if (!everyPage) break
        }
      }
      if (removed.length) this.markupChanged(doc)
      return removed
    },
    addAnnotation(id, annotation, record = true) {
      const doc = this.documentById(id)
      if (!doc) return
      if (this.checkedOutBy[id] && this.refuseHeld(id, [annotation.id])) return
      if (!this.putAnnotations(id, [annotation]).length) return
      if (record) this.pushAdded(id, annotation)
    },
    // A mark added without a step while it was being made (a new text box
    // while it is typed into) is recorded as added once it is finished, so
    // that one undo takes the whole of it away.
    recordAdded(id, annotation) {
      if (this.refuseHeld(id, [annotation.id])) return
      if (this.replaceAnnotation(id, annotation)) this.pushAdded(id, annotation)
    },
    pushAdded(id, annotation) {
      const kept = copy(annotation)
      this.pushHistory(id, {
        type: 'annotation',
        description: 'Add ' + annotation.type,
        label: { key: 'history.add', annotation: annotation.type },
        undo: () => this.removeAnnotationIds(id, [kept.id], true),
        redo: () => this.putAnnotations(id, [copy(kept)]),
      })
    },
    addAnnotations(id, list, record = true) {
      const doc = this.documentById(id)
      if (!doc || !list?.length) return
      if (
        this.checkedOutBy[id] &&
        this.refuseHeld(
          id,
          list.map((a) => a.id),
        )
      )
        return
      const added = this.putAnnotations(id, list)
      const n = added.length
      if (!n || !record) return
      const kept = added.map(copy)
      const type = added[0].type
      this.pushHistory(id, {
        type: 'annotation',
        description: 'Add ' + type + segments(n),
        label: { key: n > 1 ? 'history.addMany' : 'history.add', params: { count: n }, annotation: type },
        undo: () =>
          this.removeAnnotationIds(
            id,
            kept.map((a) => a.id),
            true,
          ),
        redo: () => this.putAnnotations(id, kept.map(copy)),
      })
    },
    replaceAnnotation(id, annotation) {
      const doc = this.documentById(id)
      const page = this.pageOf(doc, annotation.pageNumber)
      const i = page?.annotations?.findIndex((a) => a.id === annotation.id) ?? -1
      if (i < 0) return null
      const old = page.annotations[i]
      page.annotations.splice(i, 1, annotation)
      this.markupChanged(doc)
      return old
    },
    updateAnnotation(id, annotation, record = true) {
      if (this.refuseHeld(id, [annotation.id])) return
      const old = this.replaceAnnotation(id, annotation)
      if (!old || !record) return
      const before = copy(old)
      const after = copy(annotation)
      this.pushHistory(id, {
        type: 'annotation',
        description: 'Update ' + annotation.type,
        label: { key: 'history.update', annotation: annotation.type },
        undo: () => this.replaceAnnotation(id, copy(before)),
        redo: () => this.replaceAnnotation(id, copy(after)),
      })
    },
    updateAnnotations(id, list, record = true) {
      if (
        !list?.length ||
        this.refuseHeld(
          id,
          list.map((a) => a.id),
        )
      )
        return
      const pairs = []
      for (const a of list) {
        const old = this.replaceAnnotation(id, a)
        if (old) pairs.push([copy(old), copy(a)])
      }
      if (!pairs.length || !record) return
      this.pushHistory(id, {
        type: 'annotation',
        description: 'Update ' + list[0].type + segments(list.length),
        undo: () => pairs.forEach(([before]) => this.replaceAnnotation(id, copy(before))),
        redo: () => pairs.forEach(([, after]) => this.replaceAnnotation(id, copy(after))),
      })
    },
    deleteAnnotation(id, annotationId, record = true) {
      if (this.refuseHeld(id, [annotationId])) return
      const removed = this.removeAnnotationIds(id, [annotationId], true)
      if (!removed.length || !record) return
      const kept = removed.map(copy)
      const type = kept[0].type
      this.pushHistory(id, {
        type: 'annotation',
        description: 'Delete ' + type,
        label: { key: 'history.delete', annotation: type },
        undo: () => this.putAnnotations(id, kept.map(copy)),
        redo: () => this.removeAnnotationIds(id, [annotationId], true),
      })
    },
    deleteAnnotations(id, ids, record = true, label) {
      if (!ids?.length || this.refuseHeld(id, ids)) return
      const removed = this.removeAnnotationIds(id, ids)
      const n = removed.length
      if (!n || !record) return
      const kept = removed.map(copy)
      const type = kept[0].type
      this.pushHistory(id, {
        type: 'annotation',
        description: 'Delete ' + type + segments(n),
        label: label ?? { key: n > 1 ? 'history.deleteMany' : 'history.delete', params: { count: n }, annotation: type },
        undo: () => this.putAnnotations(id, kept.map(copy)),
        redo: () =>
          this.removeAnnotationIds(
            id,
            kept.map((a) => a.id),
          ),
      })
    },

    // Pages.
    rotatePage(id, page, degrees, record = true) {
      this.rotatePages(id, [page], degrees, record)
    },
    rotatePages(id, pageNumbers, degrees, record = true) {
      const doc = this.documentById(id)
      // A page's turn is known once the pages are read.
      if (!doc || doc.pagesPending) return
      // A page's width and height are its size as shown: a quarter turn swaps them.
      const shapeOf = (page) => ({ rotation: page.rotation ?? 0, width: page.width, height: page.height })
      const old = new Map()
      const targets = new Set(pageNumbers)
      const quarter = degrees % 180 !== 0
      // Read from the plain records, written through the store's: of every
      // page, only the writes need to be seen.
      const list = doc.pages ?? []
      const plain = toRaw(list)
      for (let i = 0; i < plain.length; i++) {
        const was = plain[i]
        if (!targets.has(was.pageNumber)) continue
        const page = list[i]
        const shape = shapeOf(was)
        old.set(page, shape)
        page.rotation = ((((shape.rotation ?? 0) + degrees) % 360) + 360) % 360
        if (quarter) {
          page.width = shape.height
          page.height = shape.width
        }
      }
      if (!old.size) return
      this.pageShapesChanged(id)
      doc.isModified = true
      if (!record) return
      const n = old.size
      const after = new Map([...old.keys()].map((p) => [p, shapeOf(toRaw(p))]))
      const put = (shapes) => {
        for (const [page, shape] of shapes) Object.assign(page, shape)
        this.pageShapesChanged(id)
        doc.isModified = true
      }
      this.pushHistory(id, {
        type: 'page',
        description: n === 1 ? 'Rotate page ' + pageNumbers[0] : 'Rotate ' + n + ' pages',
        label: { key: 'history.rotate', params: { count: n } },
        undo: () => put(old),
        redo: () => put(after),
      })
    },
    // What lays out every page of a document (the view's column, the turn
    // watchers) follows this one count and the page list, not each page's
    // turn and size: a turn of 2,000 pages would otherwise wake it three
    // times a page. Every change of them in place counts.
    pageShapesChanged(id) {
      this.pageShapes[id] = (this.pageShapes[id] ?? 0) + 1
    },
    // Runs a change of doc.pages and moves the bookmarks with their pages;
    // answers both trees, which undo and redo put back as they were.
    followOutline(doc, change) {
      const before = doc.outline
      const pages = [...(doc.pages ?? [])]
      change()
      doc.outline = followPages(before, mapBetween(pages, doc.pages ?? []))
      return { before, after: doc.outline }
    },
    movePageIndex(doc, from, to) {
      const [page] = doc.pages.splice(from, 1)
      doc.pages.splice(to, 0, page)
      const lo = Math.min(from, to)
      const hi = Math.max(from, to)
      for (let i = lo; i <= hi; i++) {
        doc.pages[i].pageNumber = i + 1
        for (const a of doc.pages[i].annotations ?? []) a.pageNumber = i + 1
      }
      doc.isModified = true
    },
    reorderPages(id, from, to, record = true) {
      const doc = this.documentById(id)
      const count = doc?.pages?.length ?? 0
      if (!doc || from === to || from < 0 || to < 0 || from >= count || to >= count) return
      const outline = this.followOutline(doc, () => this.movePageIndex(doc, from, to))
      if (!record) return
      this.pushHistory(id, {
        type: 'page',
        description: 'Reorder pages',
        label: { key: 'history.reorder' },
        undo: () => {
          this.movePageIndex(doc, to, from)
          doc.outline = outline.before
        },
        redo: () => {
          this.movePageIndex(doc, from, to)
          doc.outline = outline.after
        },
      })
    },
    setPageOrder(id, pages) {
      const doc = this.documentById(id)
      if (!doc || pages?.length !== doc.pages.length) return
      doc.pages = [...pages]
      renumber(doc.pages)
      doc.isModified = true
    },
    movePages(id, indexes, target, record = true) {
      const doc = this.documentById(id)
      if (!doc || !indexes?.length) return
      const chosen = new Set(indexes.filter((i) => i >= 0 && i < doc.pages.length))
      if (!chosen.size || chosen.size === doc.pages.length) return
      const before = [...doc.pages]
      const selected = before.filter((_, i) => chosen.has(i))
      const rest = before.filter((_, i) => !chosen.has(i))
      let at = 0
      for (let i = 0; i < Math.min(target, before.length); i++) if (!chosen.has(i)) at++
      const order = [...rest.slice(0, at), ...selected, ...rest.slice(at)]
      const outline = this.followOutline(doc, () => this.setPageOrder(id, order))
      if (!record) return
      this.pushHistory(id, {
        type: 'page',
        description: 'Move pages',
        label: { key: 'history.movePages' },
        undo: () => {
          this.setPageOrder(id, before)
          doc.outline = outline.before
        },
        redo: () => {
          this.setPageOrder(id, order)
          doc.outline = outline.after
        },
      })
    },
    deletePage(id, pageNumber, record = true) {
      const doc = this.documentById(id)
      const index = doc?.pages?.findIndex((p) => p.pageNumber === pageNumber) ?? -1
      if (index < 0 || doc.pagesPending) return
      const kept = structuredCloneKeepingBytes(doc.pages[index])
      const removePage = () => {
        doc.pages.splice(index, 1)
        renumber(doc.pages)
        doc.pageCount = doc.pages.length
        doc.currentPage = Math.min(doc.currentPage, doc.pageCount)
        doc.isModified = true
      }
      const outline = this.followOutline(doc, removePage)
      if (!record) return
      this.pushHistory(id, {
        type: 'page',
        description: 'Delete page ' + pageNumber,
        label: { key: 'history.deletePage', params: { page: pageNumber } },
        undo: () => {
          doc.pages.splice(index, 0, structuredCloneKeepingBytes(kept))
          renumber(doc.pages)
          doc.pageCount = doc.pages.length
          doc.outline = outline.before
          doc.isModified = true
        },
        redo: () => {
          removePage()
          doc.outline = outline.after
        },
      })
    },

    // Several pages as one step: removed from the last, put back from the first.
    deletePages(id, pageNumbers, record = true) {
      const doc = this.documentById(id)
      if (!doc?.pages || doc.pagesPending) return
      const indexes = [...new Set(pageNumbers)]
        .map((n) => doc.pages.findIndex((p) => p.pageNumber === n))
        .filter((i) => i >= 0)
        .sort((a, b) => a - b)
      if (!indexes.length || indexes.length >= doc.pages.length) return
      const kept = indexes.map((i) => structuredCloneKeepingBytes(doc.pages[i]))
      const shown = indexes.map((i) => i + 1)
      const settle = () => {
        renumber(doc.pages)
        doc.pageCount = doc.pages.length
        doc.currentPage = Math.min(doc.currentPage, doc.pageCount)
        doc.isModified = true
      }
      const removePages = () => {
        for (const i of [...indexes].reverse()) doc.pages.splice(i, 1)
        settle()
      }
      const outline = this.followOutline(doc, removePages)
      if (!record) return
      this.pushHistory(id, {
        type: 'page',
        description: 'Delete pages ' + shown.join(', '),
        label: { key: 'history.deletePages', params: { pages: shown.join(', ') } },
        undo: () => {
          indexes.forEach((i, k) => doc.pages.splice(i, 0, structuredCloneKeepingBytes(kept[k])))
          settle()
          doc.outline = outline.before
        },
        redo: () => {
          removePages()
          doc.outline = outline.after
        },
      })
    },

    // Signatures.
    addSignature(signature) {
      this.signatures.push({ ...signature, id: signature.id ?? newId(), createdAt: signature.createdAt ?? new Date() })
      storeList(KEYS.signatures, this.signatures, 'signatures')
    },
    deleteSignature(signatureId) {
      this.signatures = this.signatures.filter((s) => s.id !== signatureId)
      storeList(KEYS.signatures, this.signatures, 'signatures')
    },

    // Settings.
    setUiScale(value) {
      this.uiScale = settings.clampUiScale(value)
      settings.writeText(KEYS.uiScale, this.uiScale)
      settings.applyUiScale(this.uiScale)
    },
    setPageEnhance(id, params) {
      if (!params) {
        if (id in this.pageEnhance) {
          const next = { ...this.pageEnhance }
          delete next[id]
          this.pageEnhance = next
        }
        return
      }
      this.pageEnhance = { ...this.pageEnhance, [id]: { ...params } }
      this.lastEnhancement = { background: params.background, darken: params.darken }
      try {
        settings.writeJson(KEYS.lastEnhancement, this.lastEnhancement)
      } catch {
        // kept for this session
      }
    },
    setPageAppearance(value) {
      if (!['normal', 'invert', 'high-contrast'].includes(value)) return
      this.pageAppearance = value
      settings.writeText(KEYS.pageAppearance, value)
    },
    setThemePreference(value) {
      if (!['light', 'dark', 'system'].includes(value)) return
      this.themePreference = value
      settings.writeText(KEYS.theme, value)
    },
    setDefaultZoom(value) {
      if (!Number.isFinite(value) || value < 0.1 || value > 10) return
      this.defaultZoom = value
      settings.writeText(KEYS.defaultZoom, value)
      this.setDefaultFitMode(null)
    },
    setDefaultFitMode(mode) {
      if (mode !== null && mode !== 'width' && mode !== 'page') return
      this.defaultFitMode = mode
      if (mode === null) settings.removeKey(KEYS.defaultFit)
      else settings.writeText(KEYS.defaultFit, mode)
    },
    setSkipSecurityWarnings(value) {
      this.skipSecurityWarnings = !!value
      if (value) settings.writeText(KEYS.skipSecurityWarnings, 'true')
      else settings.removeKey(KEYS.skipSecurityWarnings)
    },
    setPrintAsImage(value) {
      this.printAsImage = !!value
      settings.writeText(KEYS.printAsImage, this.printAsImage ? 'true' : 'false')
    },
    setSidebarWidth(width) {
      const n = Math.max(200, Math.round(Number(width) || 200))
      this.sidebarWidth = n
      settings.writeText(KEYS.sidebarWidth, n)
    },
    setPageViewMode(mode) {
      if (mode !== 'grid' && mode !== 'list') return
      this.pageViewMode = mode
      settings.writeText(KEYS.pageViewMode, mode)
    },
    setSpreadView(value) {
      this.spreadView = !!value
      settings.writeText(KEYS.spreadView, this.spreadView ? 'true' : 'false')
    },
    toggleSidebar() {
      this.sidebarVisible = !this.sidebarVisible
    },
    togglePageViewMode() {
      this.setPageViewMode(this.pageViewMode === 'grid' ? 'list' : 'grid')
    },
    toggleSpreadView() {
      this.setSpreadView(!this.spreadView)
    },
    setSidebarTab(tab) {
      this.sidebarTab = tab
    },

    // Search.
    setSearchQuery(text) {
      this.searchQuery = text
      if (!text) this.searchResults = []
      this.currentSearchIndex = 0
    },
    setSearchResults(list) {
      this.searchResults = list ?? []
      this.currentSearchIndex = 0
    },
    setCurrentSearchIndex(i) {
      this.currentSearchIndex = i
    },

    // Form fields.
    // Fields made designer boxes leave the page's own fields: `fields` are those that stay.
    setDesignerFields(id, pageNumber, names, fields) {
      const page = this.pageOf(this.documentById(id), pageNumber)
      if (!page) return
      page.designerFields = names
      page.formFields = fields
    },
    setFormFields(id, pageNumber, fields) {
      const doc = this.documentById(id)
      const page = this.pageOf(doc, pageNumber)
      if (!page) return
      const designer = new Set(page.designerFields ?? [])
      page.formFields = (fields ?? []).filter((f) => !designer.has(f.name))
      for (const [key, value] of Object.entries(this.formLive[id] ?? {})) setKeyValue(page.formFields, key, value)
    },
    findField(doc, fieldId) {
      for (const page of doc?.pages ?? []) {
        const f = (page.formFields ?? []).find((x) => x.id === fieldId)
        if (f) return f
      }
      return null
    },
    updateFormFieldValue(id, fieldId, value, byUser = true) {
      const doc = this.documentById(id)
      const field = this.findField(doc, fieldId)
      if (!field) return
      if (byUser && this.refuseField(doc, field)) return
      field.value = value
      if (byUser) {
        field.edited = true
        this.formFilled(doc, field)
      }
    },
    refuseField(document, field) {
      if (!document?.shared || !fieldKey(field)) return false
      const refused = this.refuseHeld(document.id, [fieldHoldId(field)])
      if (refused) this.formRemoteTick++
      return refused
    },
    formFilled(document, field) {
      if (document?.shared) {
        const touched = { ...(this.formTouched[document.id] ?? {}), [fieldKey(field)]: true }
        this.formTouched = { ...this.formTouched, [document.id]: touched }
      }
      this.markupChanged(document)
    },
    updateRadioGroupValue(id, group, fieldId) {
      const doc = this.documentById(id)
      if (!doc) return
      const field = this.findField(doc, fieldId)
      if (field && this.refuseField(doc, field)) return
      for (const page of doc.pages ?? []) {
        for (const f of page.formFields ?? []) {
          if (f.type === 'radio' && f.radioGroup === group) {
            f.value = f.id === fieldId
            f.edited = true
          }
        }
      }
      if (field) this.formFilled(doc, field)
      else doc.isModified = true
    },

    // Stamps.
    addSavedStamp(stamp) {
      if (this.savedStamps.some((s) => s.text === stamp.text && s.color === stamp.color)) return
      this.savedStamps.push({ text: stamp.text, color: stamp.color })
      this.persistSavedStamps()
    },
    removeSavedStamp(index) {
      this.savedStamps.splice(index, 1)
      this.persistSavedStamps()
    },
    persistSavedStamps() {
      try {
        settings.writeJson(KEYS.savedStamps, this.savedStamps)
      } catch {
        // kept for this session
      }
    },

    // Clippings.
    addToClipboard(item) {
      this.clipboardItems = [{ ...item, id: newId(), createdAt: new Date() }, ...this.clipboardItems].slice(0, CLIPBOARD_LIMIT)
      storeList(KEYS.clipboard, this.clipboardItems, 'clipboard')
    },
    removeFromClipboard(id) {
      this.clipboardItems = this.clipboardItems.filter((c) => c.id !== id)
      storeList(KEYS.clipboard, this.clipboardItems, 'clipboard')
    },
    clearClipboard() {
      this.clipboardItems = []
      storeList(KEYS.clipboard, this.clipboardItems, 'clipboard')
    },

    // Recent files.
    addToRecentFiles(path, name) {
      this.recentFiles = [{ path, name, openedAt: new Date() }, ...this.recentFiles.filter((f) => f.path !== path)].slice(0, this.recentFilesLimit)
      storeList(KEYS.recentFiles, this.recentFiles, 'recent files')
    },
    setRecentFilesLimit(n) {
      if (!Number.isInteger(n) || n < 0 || n > 50) return
      this.recentFilesLimit = n
      settings.writeText(KEYS.recentLimit, n)
      if (this.recentFiles.length > n) {
        this.recentFiles = this.recentFiles.slice(0, n)
        storeList(KEYS.recentFiles, this.recentFiles, 'recent files')
      }
    },
    removeFromRecentFiles(path) {
      this.recentFiles = this.recentFiles.filter((f) => f.path !== path)
      storeList(KEYS.recentFiles, this.recentFiles, 'recent files')
    },
    clearRecentFiles() {
      this.recentFiles = []
      storeList(KEYS.recentFiles, this.recentFiles, 'recent files')
    },
  },
})

// A deep copy that shares byte arrays rather than copying them.
function structuredCloneKeepingBytes(value) {
  if (value instanceof Uint8Array) return value
  if (Array.isArray(value)) return value.map(structuredCloneKeepingBytes)
  if (value instanceof Date) return new Date(value)
  if (value && typeof value === 'object') {
    const out = {}
    for (const [k, v] of Object.entries(value)) out[k] = structuredCloneKeepingBytes(v)
    return out
  }
  return value
}
