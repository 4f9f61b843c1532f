// Page changes of an office library document need it checked out: the first
// change checks it out, and one the office refuses puts the office's version back.
import { isShareFailure } from './failure.js'
import { canonical } from './canonical.js'

export const CHECKOUT_RENEWAL = 30000

/**
 * @param {{app: object, share: object, load: (bytes: Uint8Array, name: string) => Promise<object>, session: string,
 *   timers: {setInterval: Function, clearInterval: Function}, live: ReturnType<typeof import('./liveMarkup.js').createLiveMarkup>}} deps
 */
export function createPageCheckOut({ app, share, load, session, timers, live }) {
  const baselines = new Map()
  const checkingOut = new Set()
  const reverting = new Set()
  const quiet = new Set()
  const checkedOut = new Map()
  let renewTimer = null
  const buffers = new WeakMap()
  let nextBuffer = 1

  const doc = (id) => app.documentById(id)
  const say = (failure) => share.say(failure)

  function bufferId(data) {
    if (!data) return 0
    if (!buffers.has(data)) buffers.set(data, nextBuffer++)
    return buffers.get(data)
  }
  function signature(d) {
    return canonical({
      data: bufferId(d.data),
      pages: (d.pages ?? []).map((p) => [p.originalPageIndex, p.rotation, Math.round(p.width ?? 0), Math.round(p.height ?? 0), p.designerFields ?? null]),
      outline: d.outline ?? null,
    })
  }

  async function pageChange(ids) {
    for (const id of ids) {
      const d = doc(id)
      if (!d?.shared || d.shared.checkedOut || checkingOut.has(id) || reverting.has(id) || quiet.has(id) || !app.liveMarkup[id]) continue
      const now = signature(d)
      if (!baselines.has(id)) {
        baselines.set(id, now)
        continue
      }
      if (baselines.get(id) === now) continue
      if (share.role !== 'editor') {
        share.say({ message: 'only Editors can change the pages', key: 'share.checkout.editorsOnly', params: {} })
        await revert(id)
        continue
      }
      const other = app.checkedOutBy[id]
      if (other) {
        share.say({ message: other + ' is changing the pages', key: 'share.checkout.busy', params: { name: other } })
        await revert(id)
        continue
      }
      checkingOut.add(id)
      try {
        await share.checkOut(d.shared.docId, d.shared.version, session)
        app.updateDocument(id, { shared: { ...d.shared, checkedOut: true }, isModified: true })
        checkedOut.set(id, d.shared.docId)
        if (!renewTimer) renewTimer = timers.setInterval(renewCheckOuts, CHECKOUT_RENEWAL)
      } catch (err) {
        const key = isShareFailure(err) ? err.key : ''
        if (key === 'share.checkout.busy' || key.startsWith('share.checkout.newer') || key === 'share.library.editorsOnly') {
          say(err)
          checkingOut.delete(id)
          await revert(id)
        }
      } finally {
        checkingOut.delete(id)
      }
    }
  }

  async function revert(id) {
    const d = doc(id)
    if (!d?.shared) return
    reverting.add(id)
    try {
      const { document, bytes } = await share.openDocument(d.shared.docId)
      const record = await load(bytes, d.name)
      app.takeFromOffice(id, {
        data: record.data,
        pageCount: record.pageCount,
        pages: record.pages,
        outline: record.outline,
        isModified: false,
        shared: { ...d.shared, version: document.version, checkedOut: false },
      })
      await live.start(d)
      baselines.set(id, signature(d))
    } catch (err) {
      console.error('Could not reload the office version:', err)
    } finally {
      reverting.delete(id)
    }
  }

  async function renewCheckOuts() {
    if (!checkedOut.size) {
      timers.clearInterval(renewTimer)
      renewTimer = null
      return
    }
    for (const [id, docId] of [...checkedOut]) {
      await share.renewCheckOut(docId, session).catch((err) => {
        if (isShareFailure(err) && err.key === 'share.checkout.busy') checkedOut.delete(id)
      })
    }
  }

  async function checkIn(id, bytes) {
    const d = doc(id)
    const row = await share.checkIn(d.shared.docId, d.shared.version, bytes, live.markupList(d), session)
    baselines.set(id, signature(d))
    app.takeFromOffice(id, { shared: { ...d.shared, version: row.version, checkedOut: false }, isModified: false })
    checkedOut.delete(id)
    return row
  }

  // Changes made while this runs are the office's, not the person's.
  async function quietly(id, work) {
    quiet.add(id)
    try {
      await work()
    } finally {
      quiet.delete(id)
    }
  }

  return {
    pageChange,
    checkIn,
    signature,
    quietly,
    markQuiet: (id) => quiet.add(id),
    takeBaseline: (id, d) => baselines.set(id, signature(d)),
    checkedOutAs: (id) => checkedOut.get(id),
    forget: (id) => {
      checkedOut.delete(id)
      baselines.delete(id)
    },
  }
}
