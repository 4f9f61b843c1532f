// Marks and form values of an office library document as office items,
// pushed and pulled live; an item the person edits is held.
import { reviveAnnotation } from '../pdf/annotationModel.js'
import { isFieldHold, valueOfKey } from '../formValues.js'
import { isShareFailure } from './failure.js'
import { canonical, plain } from './canonical.js'

export const PUSH_DELAY = 250
export const HOLD_RENEWAL = 20000

const fieldItem = (key, value) => ({ id: 'form:' + key, kind: 'field', value })

/**
 * @param {{app: object, share: object, session: string,
 *   timers: {setTimeout: Function, clearTimeout: Function, setInterval: Function, clearInterval: Function}}} deps
 */
export function createLiveMarkup({ app, share, session, timers }) {
  /** @type {Map<string, object>} local document id -> live-markup record */
  const records = new Map()
  const offline = new Map()
  let holdTimer = null

  const doc = (id) => app.documentById(id)
  const say = (failure, fallback) => share.say(isShareFailure(failure) ? failure : (fallback ?? String(failure)))

  // Items: annotations by id, and form values of touched or synced fields.
  function itemsOf(d, rec) {
    const items = new Map()
    for (const page of d.pages ?? []) for (const a of page.annotations ?? []) if (a?.id) items.set(a.id, plain(a))
    const keys = new Set(Object.keys(app.formTouched[d.id] ?? {}))
    for (const id of rec?.synced.keys() ?? []) if (isFieldHold(id)) keys.add(id.slice(5))
    for (const key of keys) {
      let value = valueOfKey(d.pages, key)
      if (value === undefined) value = app.formLive[d.id]?.[key]
      if (value !== undefined) items.set('form:' + key, fieldItem(key, value))
    }
    return items
  }

  // One received item into the document; answers its canonical text, or null.
  function applyItem(d, item) {
    const value = item.value
    if (isFieldHold(item.id)) {
      const key = item.id.slice(5)
      app.putOfficeFieldValue(d.id, key, value?.value)
      return canonical(fieldItem(key, value?.value))
    }
    const revived = reviveAnnotation(value, value?.pageNumber)
    if (!revived) return null
    app.removeOfficeMark(d.id, item.id)
    app.putOfficeMark(d.id, revived)
    return canonical(revived)
  }

  // An item changed here and not sent yet keeps the person's edit: the office's
  // value waits until the send is answered. A new record knows of no edits.
  function pendingItems(rec, local) {
    const pending = new Set()
    if (!rec.known) return pending
    for (const [id, value] of local) {
      if (rec.yielding.has(id)) continue
      const agreed = rec.synced.get(id)
      if (!agreed || canonical(value) !== agreed.text) pending.add(id)
    }
    return pending
  }

  function applyState(d, rec, state) {
    const pending = pendingItems(rec, itemsOf(d, rec))
    if (state.full) {
      const keep = new Set([...(state.items ?? []).map((i) => i.id), ...pending])
      app.keepOnlyMarks(d.id, keep)
      for (const id of [...rec.synced.keys()]) if (!pending.has(id)) rec.synced.delete(id)
    }
    let fields = false
    for (const item of state.items ?? []) {
      if (pending.has(item.id)) {
        rec.deferred.set(item.id, item)
        continue
      }
      const text = applyItem(d, item)
      if (text === null) continue
      rec.synced.set(item.id, { text, version: item.version })
      rec.deferred.delete(item.id)
      rec.yielding.delete(item.id)
      if (isFieldHold(item.id)) fields = true
    }
    for (const id of state.deleted ?? []) {
      if (isFieldHold(id)) continue
      if (!pending.has(id)) app.removeOfficeMark(d.id, id)
      rec.synced.delete(id)
    }
    if (fields) app.officeFieldsChanged()
    rec.rev = state.rev ?? rec.rev
    rec.known = true
    const held = {}
    for (const h of state.holds ?? []) if (h.session !== session) held[h.item] = h.holder
    app.officeState(d.id, { heldBy: held, checkedOutBy: state.checked_out_by && state.checked_out_session !== session ? state.checked_out_by : undefined })
  }

  // Live markup.
  async function startLive(d) {
    if (records.has(d.id)) dropRecord(d.id, false)
    // After a lost connection the items agreed before tell the edits made meanwhile.
    const before = offline.get(d.id)
    offline.delete(d.id)
    const rec = {
      docId: d.shared.docId,
      rev: 0,
      known: !!before,
      synced: before ?? new Map(),
      deferred: new Map(),
      yielding: new Set(),
      holding: new Set(),
      timer: null,
      sending: false,
      again: false,
      fetching: false,
      fetchAgain: false,
    }
    records.set(d.id, rec)
    try {
      let state = await share.markup(rec.docId, 0)
      if (!state.seeded) {
        const items = []
        for (const page of d.pages ?? []) for (const a of page.annotations ?? []) if (a?.id) items.push(plain(a))
        state = await share.seedMarkup(rec.docId, items)
      }
      if (records.get(d.id) !== rec) return
      applyState(d, rec, state)
      app.setLiveMarkup(d.id, true)
      if (!holdTimer) holdTimer = timers.setInterval(renewHolds, HOLD_RENEWAL)
    } catch (err) {
      if (records.get(d.id) === rec) records.delete(d.id)
      console.error('Live markup could not start:', err)
    }
  }

  function dropRecord(id, release) {
    const rec = records.get(id)
    if (!rec) return
    if (rec.timer) timers.clearTimeout(rec.timer)
    records.delete(id)
    if (release) for (const item of rec.holding) share.releaseMarkup(rec.docId, item, session).catch(() => {})
    app.endOfficeState(id, release)
  }

  // A mark the office has not seen yet goes at once, so others see it appear
  // as it is drawn; changes to known items wait for 250 ms of quiet.
  function hasNewMark(d, rec) {
    for (const page of d.pages ?? []) for (const a of page.annotations ?? []) if (a?.id && !rec.synced.has(a.id)) return true
    return false
  }

  function schedulePush(id) {
    const rec = records.get(id)
    const d = doc(id)
    if (!rec || !d) return
    if (rec.timer) timers.clearTimeout(rec.timer)
    rec.timer = null
    if (hasNewMark(d, rec)) {
      push(id)
      return
    }
    rec.timer = timers.setTimeout(() => {
      rec.timer = null
      push(id)
    }, PUSH_DELAY)
  }

  async function push(id) {
    const rec = records.get(id)
    const d = doc(id)
    if (!rec || !d || d.shared?.checkedOut) return
    if (rec.sending) {
      rec.again = true
      return
    }
    rec.sending = true
    try {
      do {
        rec.again = false
        await pushOnce(d, rec)
      } while (rec.again && records.get(id) === rec)
    } catch (err) {
      // Plain local editing from here: the person saves the file.
      console.error('Sending markup failed:', err)
      app.updateDocument(d.id, { isModified: true })
      dropRecord(id, false)
    } finally {
      rec.sending = false
    }
  }

  async function pushOnce(d, rec) {
    const local = itemsOf(d, rec)
    for (const [item, value] of local) {
      const text = canonical(value)
      const agreed = rec.synced.get(item)
      if (agreed?.text === text) continue
      try {
        const stored = await share.putMarkup(rec.docId, item, agreed?.version ?? 0, value, session)
        if (records.get(d.id) !== rec) return
        rec.synced.set(item, { text, version: stored?.version ?? 0 })
        rec.deferred.delete(item)
      } catch (err) {
        if (!(await conflict(d, rec, item, err))) throw err
      }
    }
    for (const [item, agreed] of [...rec.synced]) {
      if (local.has(item) || isFieldHold(item)) continue
      try {
        await share.deleteMarkup(rec.docId, item, agreed.version, session)
        rec.synced.delete(item)
      } catch (err) {
        if (!(await conflict(d, rec, item, err))) throw err
      }
    }
  }

  // Refusals the office gives for one item; answers whether it was handled.
  async function conflict(d, rec, item, err) {
    if (!isShareFailure(err)) return false
    const key = err.key
    if (key === 'share.markup.busy' || key === 'share.checkout.busy' || key === 'share.markup.viewersCannot') {
      putBack(d, rec, item)
      say(err)
      await pull(d.id)
      return true
    }
    if (key.startsWith('share.markup.stale')) {
      if (!isFieldHold(item)) say(err)
      // The office's version wins: the held-back value first, then whatever is newer.
      const deferred = rec.deferred.get(item)
      rec.deferred.delete(item)
      if (deferred) {
        const text = applyItem(d, deferred)
        if (text !== null) rec.synced.set(item, { text, version: deferred.version })
      } else {
        rec.yielding.add(item)
        rec.rev = 0
      }
      await pull(d.id)
      return true
    }
    if (key === 'share.markup.invalid' || key === 'share.markup.tooLarge') {
      say(err)
      if (!isFieldHold(item)) app.removeOfficeMark(d.id, item)
      return true
    }
    return false
  }

  function putBack(d, rec, item) {
    const agreed = rec.synced.get(item)
    if (agreed) {
      applyItem(d, { id: item, value: JSON.parse(agreed.text) })
    } else if (!isFieldHold(item)) {
      app.removeOfficeMark(d.id, item)
    }
    if (isFieldHold(item)) app.officeFieldsChanged()
  }

  async function pull(id) {
    const rec = records.get(id)
    if (!rec) return
    if (rec.fetching) {
      rec.fetchAgain = true
      return
    }
    rec.fetching = true
    try {
      do {
        rec.fetchAgain = false
        const state = await share.markup(rec.docId, rec.rev)
        const d = doc(id)
        if (records.get(id) !== rec || !d) return
        applyState(d, rec, state)
      } while (rec.fetchAgain)
    } catch {
      // the next announcement pulls again
    } finally {
      rec.fetching = false
    }
  }

  // The office announced markup, holds or a check-out of a library document.
  function pullLibrary(docId) {
    for (const [id, rec] of records) if (rec.docId === docId) pull(id)
  }

  async function hold(id, item) {
    const rec = records.get(id)
    if (!rec) return true
    for (const held of [...rec.holding]) {
      if (held === item) continue
      rec.holding.delete(held)
      share.releaseMarkup(rec.docId, held, session).catch(() => {})
    }
    if (!item || rec.holding.has(item) || (!isFieldHold(item) && !rec.synced.has(item))) return true
    try {
      await share.holdMarkup(rec.docId, item, session)
      rec.holding.add(item)
      return true
    } catch (err) {
      if (isShareFailure(err) && err.key === 'share.markup.busy') {
        say(err)
        pull(id)
        return false
      }
      return true
    }
  }

  async function renewHolds() {
    if (!records.size) {
      timers.clearInterval(holdTimer)
      holdTimer = null
      return
    }
    for (const rec of records.values()) {
      for (const item of [...rec.holding]) {
        await share.holdMarkup(rec.docId, item, session).catch(() => rec.holding.delete(item))
      }
    }
  }

  function markupList(d) {
    return [...itemsOf(d, records.get(d.id)).values()]
  }

  function stopAll() {
    for (const [id, rec] of [...records]) {
      offline.set(id, rec.synced)
      dropRecord(id, false)
    }
  }

  return {
    start: startLive,
    drop: dropRecord,
    forgetOffline: (id) => offline.delete(id),
    docIdOf: (id) => records.get(id)?.docId,
    schedulePush,
    push,
    pull,
    pullLibrary,
    hold,
    stopAll,
    markupList,
    isLive: (id) => records.has(id),
    record: (id) => records.get(id) ?? null,
    tracked: () => [...records.keys()],
  }
}
