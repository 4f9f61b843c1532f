// The root's office duties: opening, adding and saving library documents,
// someone else's saves, the lost link, and driving the share synchronisation.
import { watch } from 'vue'
import { createShareSync } from '../services/share/sync.js'
import { failureText } from '../services/share/failure.js'
import { fieldHoldId } from '../services/formValues.js'
import { filledXfa } from './save.js'

const linkOf = (row, office) => ({ docId: row.id, version: row.version, office, folder: row.folder ?? '', checkedOut: false })
const sharedIn = (store, office) => store.documents.filter((d) => d.shared && d.shared.office === office)
const pageShape = (d) => [d.data, (d.pages ?? []).map((p) => [p.originalPageIndex, p.rotation, p.width, p.height, p.designerFields]), d.outline]

/** @param {import('./context.js').FlowContext & {flows: object}} ctx */
export function createShareFlow(ctx) {
  const { store, share, tools, dialogs, messages, t } = ctx
  const load = (bytes, name) => ctx.pdf.load(bytes, name, null)
  const sync = createShareSync({ app: store, share, load })
  const savingHere = new Set()
  const watched = new Map()
  const text = (err) => failureText(err, { t })

  function startDocument(d) {
    return sync.start(d.id)
  }

  // Dialogs.
  async function openSharing() {
    await dialogs.open('sharing')
  }

  async function openLibrary() {
    const answer = await dialogs.open('officeLibrary', { activeDocument: store.activeDocument })
    if (!answer || typeof answer !== 'object') return
    if (answer.event === 'open') return openFromLibrary(answer.row)
    if (answer.event === 'addCurrent') return addCurrent()
    if (answer.event === 'history') return openHistory(answer.row)
    if (answer.event === 'sharing') return openSharing()
  }

  async function openHistory(row) {
    const answer = await dialogs.open('versionHistory', { document: row, session: sync.session })
    if (answer?.event === 'openCopy') return openCopy(answer.row, answer.version)
  }

  // The active shared document's history, from the menu.
  function historyOfActive() {
    const d = store.activeDocument
    if (!d?.shared) return undefined
    return openHistory({
      id: d.shared.docId,
      name: d.name,
      folder: d.shared.folder,
      size: d.data?.byteLength ?? 0,
      modified: null,
      version: d.shared.version,
      updated_by: null,
      checked_out_by: store.checkedOutBy[d.id] ?? null,
    })
  }

  async function openFromLibrary(row) {
    const office = share.libraryOffice
    const open = store.documents.find((d) => d.shared?.docId === row.id && d.shared.office === office)
    if (open) return store.setActiveDocument(open.id)
    try {
      const { document, bytes } = await share.openDocument(row.id)
      const record = await load(bytes, document.name)
      record.shared = linkOf(document, office)
      const d = store.openDocument(record, store.defaultZoom)
      await startDocument(d)
    } catch (err) {
      await messages.showError(t('share.library.openFailed', { error: text(err) }))
    }
  }

  async function openCopy(row, version) {
    try {
      const bytes = await share.openVersion(row.id, version)
      const name = t('share.history.copyName', { name: String(row.name).replace(/\.pdf$/i, ''), version })
      store.openDocument(await load(bytes, name), store.defaultZoom)
    } catch (err) {
      await messages.showError(t('share.library.openFailed', { error: text(err) }))
    }
  }

  async function addCurrent() {
    const d = store.activeDocument
    if (!d?.data || d.shared) return
    try {
      if (!d.isXfa && ctx.flows.redaction && !(await ctx.flows.redaction.beforeSave(d))) return
      const bytes = (await filledXfa(ctx, d)) ?? (await ctx.pdf.write(d)).bytes
      const row = await share.addDocument(d.name, bytes)
      store.updateDocument(d.id, { shared: linkOf(row, share.libraryOffice), name: row.name, path: null, isModified: false })
      await startDocument(d)
      await messages.showInfo(t('share.library.added', { name: row.name, office: share.libraryOffice }))
    } catch (err) {
      await messages.showError(t('share.library.addFailed', { error: text(err) }))
    }
  }

  // Save of a shared document: to the office, checked in when its pages are checked out here.
  async function saveToOffice(d, bytes, reload) {
    // A Reviewer's markup already reached the office as it was made: nothing to save.
    if (!d.isModified && store.liveMarkup[d.id] && share.role !== 'editor') {
      share.say({ message: 'the markup is already shared', key: 'share.markup.alreadyShared', params: {} })
      store.markupInFile(d.id)
      return 'saved'
    }
    const docId = d.shared.docId
    savingHere.add(docId)
    try {
      if (d.shared.checkedOut) {
        await sync.checkIn(d.id, bytes)
      } else {
        const row = await share.saveDocument(docId, d.shared.version, bytes)
        store.takeFromOffice(d.id, { shared: { ...d.shared, version: row.version }, isModified: false })
      }
      store.markupInFile(d.id)
      sync.markQuiet(d.id)
      if (reload) {
        const record = await load(bytes, d.name)
        store.takeFromOffice(d.id, { data: record.data, pageCount: record.pageCount, pages: record.pages })
      }
      await startDocument(d)
      return 'saved'
    } catch (err) {
      // The markup is still only in the office's live copy: a copy saved now takes it.
      const copy = await messages.ask(`${text(err)}\n\n${t('share.library.saveCopyInstead')}`, {
        title: t('share.library.saveFailedTitle'),
        kind: 'warning',
        okLabel: t('share.library.saveCopy'),
        cancelLabel: t('common.cancel'),
      })
      return copy ? ctx.flows.save.saveDocument(d, { forceDialog: true }) : 'cancelled'
    } finally {
      savingHere.delete(docId)
    }
  }

  // Someone else saved a library document that is open here.
  async function otherSave(change) {
    if (!change || savingHere.has(change.id)) return
    for (const d of sharedIn(store, share.libraryOffice)) {
      if (d.shared.docId !== change.id || !(d.shared.version < change.version)) continue
      if (d.isModified) {
        await messages.showInfo(
          change.by ? t('share.library.changedWhileEditingBy', { name: d.name, by: change.by }) : t('share.library.changedWhileEditing', { name: d.name }),
        )
        continue
      }
      try {
        const { document, bytes } = await share.openDocument(change.id)
        sync.markQuiet(d.id)
        const record = await load(bytes, d.name)
        store.takeFromOffice(d.id, {
          data: record.data,
          pageCount: record.pageCount,
          pages: record.pages,
          outline: record.outline,
          isModified: false,
          shared: { ...d.shared, version: document.version },
        })
        store.markupInFile(d.id)
        await startDocument(d)
      } catch (err) {
        // The library document went away while open here: the person keeps the copy.
        if (err?.key === 'share.library.notFound') await messages.showInfo(`${d.name}: ${text(err)}`)
      }
    }
  }

  // A library document removed by someone else while open here: the person is
  // told, and keeps the pages as a document of their own to save.
  async function checkStillThere() {
    const open = sharedIn(store, share.libraryOffice)
    if (!open.length || !share.hasLibrary) return
    let rows
    try {
      rows = await share.listDocuments()
    } catch {
      return
    }
    const ids = new Set((rows ?? []).map((r) => r.id))
    for (const d of open) {
      if (!d.shared || ids.has(d.shared.docId)) continue
      store.updateDocument(d.id, { shared: undefined, isModified: true })
      await messages.showInfo(`${d.name}: ${t('share.library.notFound')}`)
    }
  }

  // Watchers on each shared document: its marks and form values, and its pages.
  function follow(d) {
    const stops = [
      watch(
        () => [d.pages.map((p) => [p.annotations, (p.formFields ?? []).map((f) => f.value)]), store.formTouched[d.id]],
        () => sync.schedulePush(d.id),
        { deep: true },
      ),
      watch(
        () => pageShape(d),
        () => sync.pageChange([d.id]),
        { deep: true },
      ),
    ]
    watched.set(d.id, () => stops.forEach((s) => s()))
  }

  function start() {
    share.start()
    watch(
      () => store.documents.filter((d) => d.shared).map((d) => d.id),
      (ids) => {
        const now = new Set(ids)
        for (const [id, stop] of [...watched]) {
          if (now.has(id)) continue
          stop()
          watched.delete(id)
          sync.stop(id)
        }
        for (const id of ids) if (!watched.has(id)) follow(store.documentById(id))
      },
    )
    watch(
      () => share.markupNews,
      (news) => news && sync.pullLibrary(news.id),
    )
    watch(() => share.documentChange, otherSave)
    watch(() => share.libraryTick, checkStillThere)
    watch(
      () => share.isConnected,
      (on, was) => {
        if (was && !on) sync.stopAll()
        if (!was && on) for (const d of sharedIn(store, share.libraryOffice)) startDocument(d)
      },
    )
    watch(
      () => share.lostOffice,
      (office) => {
        if (office !== null) messages.showInfo(t(share.lostKey(), { office }), t('share.lost.title'))
      },
    )
    // A damaged sharing file was moved aside: said once, with where the copy is kept.
    const toldAside = new Set()
    watch(
      () => share.status?.set_aside ?? [],
      (list) => {
        for (const kept of list) {
          const key = { paired_hosts: 'share.damaged.pairedHosts', office_book: 'share.damaged.officeBook', host_key: 'share.damaged.hostKey' }[kept?.file]
          if (!key || toldAside.has(kept.path)) continue
          toldAside.add(kept.path)
          messages.showInfo(t(key, { path: kept.path }), t('share.damaged.title'))
        }
      },
      { immediate: true },
    )
    // Selecting a mark of a shared document holds it; a refused hold drops the selection.
    watch(
      () => tools.selected,
      async (sel, old) => {
        const id = sel?.documentId ?? old?.documentId
        if (!id || !store.documentById(id)?.shared) return
        const allowed = await sync.hold(id, sel?.documentId === id ? sel.id : null)
        if (!allowed && tools.selected?.id === sel?.id) tools.select(null)
      },
    )
    // A form field being filled in is held as well; a refused hold leaves the field.
    globalThis.document?.addEventListener('focusin', (e) => holdField(e.target, true))
    globalThis.document?.addEventListener('focusout', (e) => holdField(e.target, false))
    ctx.flows.save.office = (d, bytes, reload) => saveToOffice(d, bytes, reload)
  }

  async function holdField(el, entering) {
    const name = el?.closest?.('.form-field')?.dataset?.field
    const d = store.activeDocument
    if (!name || !d?.shared) return
    const field = d.pages.flatMap((p) => p.formFields ?? []).find((f) => f.name === name)
    if (!field) return
    const mark = tools.selected?.documentId === d.id ? tools.selected.id : null
    const allowed = await sync.hold(d.id, entering ? fieldHoldId(field) : mark)
    if (!allowed && entering && globalThis.document?.activeElement === el) el.blur()
  }

  return { start, sync, openSharing, openLibrary, openHistory, historyOfActive, openFromLibrary, addCurrent, saveToOffice, otherSave, openCopy }
}
