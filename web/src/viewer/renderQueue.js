// The one queue for the page pictures the window draws: the view's pages and
// the page panel's thumbnails share its render slots, and a waiting page of
// the view always starts before any waiting thumbnail, so drawing the list
// never holds up the page a person is reading.
//
// Each user takes a lane of a priority (PAGE before THUMBNAIL). A lane's jobs
// wait in the order they were asked for; a job is a function answering a
// promise. Jobs that are no longer wanted are dropped while they wait, never
// started: a lane can be cleared or replaced, a single key cancelled, and a
// lane's `wanted` test is asked again just before a job starts.
//
// A job may be asked to run alone (the page a person is looking at, drawn
// again after a turn): nothing else starts while it draws, nor until a frame
// has been painted after it, so a key pressed meanwhile waits for one page's
// drawing at most, and its picture is on screen before its neighbours are drawn.
import { RENDERS_IN_FLIGHT } from './geometry.js'

export const PAGE = 0
export const THUMBNAIL = 1

// After the next frame is painted, and what waited for it has run.
const nextFrame = (then) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => setTimeout(then, 0)) : setTimeout(then, 0))

export function createRenderQueue({ slots = RENDERS_IN_FLIGHT, afterFrame = nextFrame } = {}) {
  /** @type {{lane: object, key: any, run: () => Promise<any>, priority: number, seq: number, alone: boolean}[]} */
  let waiting = []
  let inFlight = 0
  let seq = 0
  // A job running alone, or the frame after it not painted yet: nothing starts.
  let solo = false
  // Jobs drawing now. A closed lane's are let go at once: a render of a
  // document being closed may never settle, and must not keep its slot.
  const running = new Set()
  const letGo = (entry) => {
    if (!running.delete(entry)) return
    inFlight--
    if (entry.alone)
      afterFrame(() => {
        solo = false
        pump(true)
      })
  }

  // The next job to start: the oldest of the highest priority. A held lane's
  // job at the head blocks the rest (it is only waiting for its lane's
  // debounce), unless a slot has just been freed, which starts it anyway.
  function next(ignoreHold) {
    if (solo) return null
    waiting.sort((a, b) => a.priority - b.priority || a.seq - b.seq)
    while (waiting.length) {
      const job = waiting[0]
      if (job.lane.held && !ignoreHold) return null
      waiting.shift()
      if (job.lane.wanted && !job.lane.wanted(job.key)) continue
      return job
    }
    return null
  }

  function pump(ignoreHold = false) {
    while (inFlight < slots) {
      const job = next(ignoreHold)
      if (!job) return
      inFlight++
      const entry = { lane: job.lane, alone: job.alone }
      if (job.alone) solo = true
      running.add(entry)
      let drawn
      try {
        drawn = Promise.resolve(job.run())
      } catch (err) {
        drawn = Promise.reject(err)
      }
      drawn
        .catch((err) => console.error('A page picture was not drawn:', err))
        .finally(() => {
          letGo(entry)
          pump(true)
        })
    }
  }

  /**
   * @param {number} priority PAGE or THUMBNAIL
   * @param {{wanted?: (key: any) => boolean}} [options]
   */
  function lane(priority, { wanted = null } = {}) {
    const own = { held: false, closed: false, wanted }
    const mine = (job) => job.lane === own
    const drop = (test) => (waiting = waiting.filter((job) => !(mine(job) && test(job))))
    const add = (key, run, alone = false) => {
      if (own.closed || waiting.some((job) => mine(job) && job.key === key)) return false
      waiting.push({ lane: own, key, run, priority, seq: seq++, alone })
      return true
    }
    return {
      // Asks for one job; a key already waiting in this lane is not asked twice.
      request(key, run) {
        if (add(key, run)) pump()
      },
      // The lane's waiting jobs become exactly these [key, run] pairs, in order;
      // with `alone`, the first runs by itself (see above).
      replace(entries, { alone = false } = {}) {
        // A page that was to run alone still does when asked again.
        const solos = new Set(waiting.filter((job) => mine(job) && job.alone).map((job) => job.key))
        drop(() => true)
        entries.forEach(([key, run], i) => add(key, run, (alone && i === 0) || solos.has(key)))
        pump()
      },
      cancel: (key) => drop((job) => job.key === key),
      clear: () => drop(() => true),
      has: (key) => waiting.some((job) => mine(job) && job.key === key),
      get size() {
        return waiting.filter(mine).length
      },
      // While held, the lane's jobs start only as slots free up.
      hold() {
        own.held = true
      },
      release() {
        own.held = false
        pump()
      },
      close() {
        own.closed = true
        drop(() => true)
        for (const entry of [...running]) if (entry.lane === own) letGo(entry)
        pump()
      },
    }
  }

  return {
    lane,
    get inFlight() {
      return inFlight
    },
    get waiting() {
      return waiting.length
    },
  }
}

// Shared by the view and the page panel.
export const renderQueue = createRenderQueue()
