// Recovery copies of documents with unsaved changes, kept in the native
// crash-recovery store, and the state text read back when restoring.
import { toBytes } from './bytes.js'

const eligible = (doc) => Boolean(doc?.isModified && !doc.isXfa && doc.data)

// The body without the version prefix; thumbnails are left out of every page.
function recoveryStateText(doc) {
  const pages = (doc.pages ?? []).map((p) => {
    const { thumbnail, ...rest } = p
    void thumbnail
    return rest
  })
  return JSON.stringify({ name: doc.name, path: doc.path, pages, outline: doc.outline, currentPage: doc.currentPage })
}

const prefixed = (body, savedAt) => `{"version":1,"savedAt":${savedAt},${body.slice(1)}`

export function parseRecoveryState(text) {
  const state = JSON.parse(text)
  if (!state || state.version !== 1 || !Array.isArray(state.pages)) throw new Error('Unrecognised recovery copy')
  for (const page of state.pages) {
    for (const a of page?.annotations ?? []) {
      if (a.createdAt) a.createdAt = new Date(a.createdAt)
      if (a.updatedAt) a.updatedAt = new Date(a.updatedAt)
    }
  }
  return state
}

export class RecoveryWriter {
  // onTrouble(err): told once when copies cannot be written, again only after a write went
  // through; the writer keeps trying at every pass.
  constructor({ writeData, writeState, remove }, listDocuments, now = Date.now, onTrouble = () => {}) {
    this.io = { writeData, writeState, remove }
    this.listDocuments = listDocuments
    this.now = now
    this.onTrouble = onTrouble
    this.told = false
    this.written = new Map()
    this.running = false
  }

  sync() {
    if (this.running) return Promise.resolve()
    this.running = true
    this.current = this.pass()
    return this.current
  }

  // Resolves when no pass is running.
  whenIdle() {
    return this.running ? this.current : Promise.resolve()
  }

  async pass() {
    try {
      const seen = new Set()
      for (const doc of this.listDocuments()) {
        if (!eligible(doc)) continue
        seen.add(doc.id)
        const body = recoveryStateText(doc)
        const last = this.written.get(doc.id)
        try {
          const newData = last?.data !== doc.data
          if (newData) await this.io.writeData(doc.id, doc.data)
          if (newData || last.body !== body) await this.io.writeState(doc.id, prefixed(body, this.now()))
          this.written.set(doc.id, { data: doc.data, body })
          this.told = false
        } catch (err) {
          console.error('Could not write recovery copy:', err)
          if (!this.told) {
            this.told = true
            this.onTrouble(err)
          }
        }
      }
      for (const id of [...this.written.keys()]) {
        if (seen.has(id)) continue
        try {
          await this.io.remove(id)
          this.written.delete(id)
        } catch (err) {
          console.error('Could not remove recovery copy:', err)
        }
      }
    } finally {
      this.running = false
    }
  }
}

// The writer as the window runs it, through the native store.
export function nativeRecoveryWriter(invoke, listDocuments, now, onTrouble) {
  return new RecoveryWriter(
    {
      writeData: (docId, bytes) => invoke('recovery_write_data', { docId, data: toBytes(bytes) }),
      writeState: (docId, state) => invoke('recovery_write_state', { docId, state }),
      remove: (docId) => invoke('recovery_remove', { docId }),
    },
    listDocuments,
    now,
    onTrouble,
  )
}

// Opens each chosen copy as a modified document. The old copy is discarded
// only once the restored document has its own copy, so a failure in between
// never loses the only one. Answers the entries that failed, with their error.
export async function restoreCopies(entries, { invoke, load, app, writer, recoveredName }) {
  const failed = []
  for (const entry of entries) {
    try {
      const bytes = toBytes(await invoke('recovery_read_data', { session: entry.session, docId: entry.doc_id }))
      const state = parseRecoveryState(await invoke('recovery_read_state', { session: entry.session, docId: entry.doc_id }))
      let name = state.name ?? entry.name
      let path = state.path ?? null
      if (path != null && app.documents.some((d) => d.path === path)) {
        name = recoveredName(name)
        path = null
      }
      const doc = await load(bytes, name, path)
      Object.assign(doc, {
        pages: state.pages,
        pageCount: state.pages.length,
        outline: state.outline ?? doc.outline,
        currentPage: Math.min(Math.max(1, state.currentPage ?? 1), Math.max(1, state.pages.length)),
        isModified: true,
      })
      const opened = app.openDocument(doc)
      await writer.sync()
      if (!writer.written.has(opened.id)) {
        // A timed pass was already under way and began before this document.
        await writer.whenIdle()
        await writer.sync()
      }
      if (!writer.written.has(opened.id)) throw new Error('Could not write recovery copy')
      await invoke('recovery_discard', { session: entry.session, docId: entry.doc_id })
    } catch (err) {
      failed.push({ entry, error: err })
    }
  }
  return failed
}
