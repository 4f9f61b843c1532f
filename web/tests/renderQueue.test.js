// The render queue the view and the page panel share: its slots, the view's
// pages before thumbnails, and jobs dropped while they wait.
import { describe, expect, test, vi } from 'vitest'
import { createRenderQueue, PAGE, THUMBNAIL } from '../src/viewer/renderQueue.js'

const settle = () => new Promise((resolve) => setTimeout(resolve, 0))

// Jobs that finish when told to, recording the order they started in.
function recorder() {
  const started = []
  const finish = new Map()
  const job = (name) => () => {
    started.push(name)
    return new Promise((resolve, reject) => finish.set(name, { resolve, reject }))
  }
  const done = async (name, fail = false) => {
    const f = finish.get(name)
    if (fail) f.reject(new Error(`${name} failed`))
    else f.resolve()
    await settle()
  }
  // Finishes every job that has started and every one that starts after it.
  const doneAll = async () => {
    for (let i = 0; i < started.length; i++) if (finish.has(started[i])) await done(started[i])
  }
  return { started, job, done, doneAll }
}

describe('render queue', () => {
  test('never more jobs at once than it has slots, the rest start as slots free up', async () => {
    const q = createRenderQueue({ slots: 2 })
    const r = recorder()
    const lane = q.lane(PAGE)
    for (const n of ['a', 'b', 'c', 'd']) lane.request(n, r.job(n))
    await settle()
    expect(r.started).toEqual(['a', 'b'])
    expect(q.inFlight).toBe(2)
    await r.done('b')
    expect(r.started).toEqual(['a', 'b', 'c'])
    // A failed job gives its slot back too.
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await r.done('a', true)
    expect(r.started).toEqual(['a', 'b', 'c', 'd'])
    await r.done('c')
    await r.done('d')
    expect(q.inFlight).toBe(0)
  })

  test("the view's waiting pages start before waiting thumbnails, whoever asked first", async () => {
    const q = createRenderQueue({ slots: 1 })
    const r = recorder()
    const pages = q.lane(PAGE)
    const thumbs = q.lane(THUMBNAIL)
    thumbs.request('t1', r.job('t1'))
    await settle()
    thumbs.request('t2', r.job('t2'))
    thumbs.request('t3', r.job('t3'))
    pages.request('p1', r.job('p1'))
    pages.request('p2', r.job('p2'))
    for (const n of ['t1', 'p1', 'p2', 't2']) await r.done(n)
    expect(r.started).toEqual(['t1', 'p1', 'p2', 't2', 't3'])
  })

  test('a held page lane keeps thumbnails waiting until its debounce ends, yet a freed slot starts its pages', async () => {
    const q = createRenderQueue({ slots: 1 })
    const r = recorder()
    const pages = q.lane(PAGE)
    const thumbs = q.lane(THUMBNAIL)
    pages.hold()
    pages.replace([['p1', r.job('p1')]])
    thumbs.request('t1', r.job('t1'))
    await settle()
    expect(r.started).toEqual([])
    pages.release()
    await settle()
    expect(r.started).toEqual(['p1'])
    // Held again while p1 draws: p1 finishing starts p2 at once, before the thumbnail.
    pages.hold()
    pages.replace([['p2', r.job('p2')]])
    await r.done('p1')
    expect(r.started).toEqual(['p1', 'p2'])
    await r.done('p2')
    expect(r.started).toEqual(['p1', 'p2', 't1'])
  })

  test('a page asked to run alone starts nothing beside it, pages or thumbnails, till a frame after it ends', async () => {
    const frames = []
    const q = createRenderQueue({ slots: 2, afterFrame: (then) => frames.push(then) })
    const r = recorder()
    const pages = q.lane(PAGE)
    const thumbs = q.lane(THUMBNAIL)
    pages.replace(
      [
        ['current', r.job('current')],
        ['next', r.job('next')],
      ],
      { alone: true },
    )
    thumbs.request('t1', r.job('t1'))
    await settle()
    expect(r.started).toEqual(['current'])
    // Asked again while it waits or draws, the plan keeps it alone.
    pages.replace([['next', r.job('next')]])
    await r.done('current')
    expect(r.started).toEqual(['current'])
    frames.shift()()
    await settle()
    expect(r.started).toEqual(['current', 'next', 't1'])
    await r.doneAll()
    expect(frames).toEqual([])
  })

  test('a page to run alone that is still waiting is alone once a slot frees; closed while it draws, the rest start after a frame', async () => {
    const frames = []
    const q = createRenderQueue({ slots: 1, afterFrame: (then) => frames.push(then) })
    const r = recorder()
    const thumbs = q.lane(THUMBNAIL)
    const pages = q.lane(PAGE)
    thumbs.request('busy', r.job('busy'))
    await settle()
    pages.replace([['current', r.job('current')]], { alone: true })
    pages.replace([
      ['current', r.job('current')],
      ['next', r.job('next')],
    ])
    thumbs.request('t1', r.job('t1'))
    await r.done('busy')
    expect(r.started).toEqual(['busy', 'current'])
    pages.close()
    await settle()
    expect(r.started).toEqual(['busy', 'current'])
    frames.shift()()
    await settle()
    expect(r.started).toEqual(['busy', 'current', 't1'])
  })

  test.each([
    ['replaced by the pages now in view', (lane, job) => lane.replace([['c', job('c')]]), ['busy', 'c']],
    ['cancelled one by one', (lane) => lane.cancel('a'), ['busy', 'b']],
    ['cleared', (lane) => lane.clear(), ['busy']],
    ['closed with its view', (lane) => lane.close(), ['busy']],
  ])('waiting jobs that are no longer wanted never start: %s', async (_, act, want) => {
    const q = createRenderQueue({ slots: 1 })
    const r = recorder()
    q.lane(THUMBNAIL).request('busy', r.job('busy'))
    const lane = q.lane(PAGE)
    lane.request('a', r.job('a'))
    lane.request('b', r.job('b'))
    act(lane, r.job)
    await r.doneAll()
    expect(r.started).toEqual(want)
    expect(q.waiting).toBe(0)
  })

  test('a closed lane takes no more jobs; a key already waiting is not asked twice', async () => {
    const q = createRenderQueue({ slots: 1 })
    const r = recorder()
    const lane = q.lane(PAGE)
    lane.request('busy', r.job('busy'))
    lane.request('a', r.job('a'))
    lane.request('a', r.job('a again'))
    expect(lane.size).toBe(1)
    await r.done('busy')
    expect(r.started).toEqual(['busy', 'a'])
    lane.close()
    lane.request('b', r.job('b'))
    await r.done('a')
    expect(r.started).toEqual(['busy', 'a'])
  })

  test("a lane's wanted test is asked just before a job starts: a thumbnail scrolled away is skipped", async () => {
    const q = createRenderQueue({ slots: 1 })
    const r = recorder()
    const inSight = new Set(['t1', 't2', 't3'])
    const thumbs = q.lane(THUMBNAIL, { wanted: (k) => inSight.has(k) })
    for (const n of ['t1', 't2', 't3']) thumbs.request(n, r.job(n))
    await settle()
    inSight.delete('t2')
    await r.done('t1')
    await r.done('t3')
    expect(r.started).toEqual(['t1', 't3'])
    expect(q.waiting).toBe(0)
  })

  test("closing a lane lets go of its jobs still drawing: a closed document's render that never settles keeps no slot", async () => {
    const q = createRenderQueue({ slots: 2 })
    const r = recorder()
    const view = q.lane(PAGE)
    const thumbs = q.lane(THUMBNAIL)
    view.request('p1', r.job('p1'))
    view.request('p2', r.job('p2'))
    thumbs.request('t1', r.job('t1'))
    await settle()
    expect(r.started).toEqual(['p1', 'p2'])
    view.close()
    await settle()
    expect(r.started).toEqual(['p1', 'p2', 't1'])
    expect(q.inFlight).toBe(1)
    // The let-go render finishing late frees nothing twice.
    await r.done('p1')
    expect(q.inFlight).toBe(1)
  })
})
