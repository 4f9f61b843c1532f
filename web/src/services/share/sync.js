// Keeps every open document of the office library in step with the office:
// marks and form values are office items pushed and pulled live
// (liveMarkup.js), and page changes need the document checked out
// (pageCheckOut.js).
import { createLiveMarkup } from './liveMarkup.js'
import { createPageCheckOut } from './pageCheckOut.js'

export function windowSession(crypto = globalThis.crypto) {
  if (crypto?.randomUUID) return crypto.randomUUID().replace(/-/g, '')
  return ('w' + Date.now() + Math.random()).replace(/-/g, '')
}

/**
 * @param {{app: object, share: object, load: (bytes: Uint8Array, name: string) => Promise<object>, session?: string,
 *   timers?: {setTimeout: Function, clearTimeout: Function, setInterval: Function, clearInterval: Function}}} deps
 */
export function createShareSync({ app, share, load, session = windowSession(), timers = globalThis }) {
  const live = createLiveMarkup({ app, share, session, timers })
  const pages = createPageCheckOut({ app, share, load, session, timers, live })

  async function start(id) {
    const d = app.documentById(id)
    if (!d?.shared) return
    await pages.quietly(id, async () => {
      await live.start(d)
      pages.takeBaseline(id, d)
    })
  }

  function stop(id) {
    const d = app.documentById(id)
    const docId = pages.checkedOutAs(id) ?? live.docIdOf(id)
    const wasOut = pages.checkedOutAs(id) !== undefined || !!d?.shared?.checkedOut
    live.drop(id, true)
    live.forgetOffline(id)
    pages.forget(id)
    if (wasOut && docId) share.cancelCheckOut(docId, session).catch(() => {})
  }

  return {
    session,
    start,
    markQuiet: pages.markQuiet,
    schedulePush: live.schedulePush,
    push: live.push,
    pull: live.pull,
    pullLibrary: live.pullLibrary,
    hold: live.hold,
    pageChange: pages.pageChange,
    checkIn: pages.checkIn,
    stop,
    stopAll: live.stopAll,
    markupList: live.markupList,
    signature: pages.signature,
    isLive: live.isLive,
    record: live.record,
    tracked: live.tracked,
  }
}
