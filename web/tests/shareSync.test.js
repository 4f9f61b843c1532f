import { afterEach, describe, expect, test, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { createShareSync } from '../src/services/share/sync.js'
import { canonical } from '../src/services/share/canonical.js'
import { useAppStore } from '../src/stores/app.js'

const ME = 'mysession'
const rect = (id, x = 10) => ({
  id,
  type: 'rectangle',
  pageNumber: 1,
  x,
  y: 10,
  width: 50,
  height: 20,
  color: '#ff0000',
  opacity: 1,
  strokeWidth: 2,
  createdAt: new Date('2026-01-01T00:00:00Z'),
})
const failure = (key, params = {}) => ({ message: key, key, params })

// The real store holding the one shared document. Every change the sync makes
// to it must come from one of its actions: changes made outside one are kept
// in `outside`, which each test ends empty.
let outside = []
function storeWith(doc) {
  setActivePinia(createPinia())
  const app = useAppStore()
  app.openDocument(doc)
  let acting = 0
  app.$onAction(({ after, onError }) => {
    acting++
    after(() => acting--)
    onError(() => acting--)
  })
  outside = []
  app.$subscribe(
    (mutation) => {
      if (!acting) outside.push(mutation.events)
    },
    { flush: 'sync', detached: true },
  )
  return app
}

afterEach(() => expect(outside).toEqual([]))

function sharedDoc(annotations = []) {
  return {
    id: 'local1',
    name: 'Lease.pdf',
    data: new Uint8Array([1]),
    isModified: false,
    outline: [],
    shared: { docId: 'lib1', version: 3, office: 'North', folder: '', checkedOut: false },
    pages: [{ pageNumber: 1, originalPageIndex: 0, rotation: 0, width: 200, height: 200, annotations, formFields: [] }],
  }
}

// The office as a script: markup answers, and a log of every write.
function fakeShare(overrides = {}) {
  const log = []
  const share = {
    role: 'editor',
    say: vi.fn(),
    markup: vi.fn(async () => ({ rev: 1, seeded: true, full: true, items: [], deleted: [], holds: [], checked_out_by: null, checked_out_session: null })),
    seedMarkup: vi.fn(async (id, items) => ({
      rev: 1,
      seeded: true,
      full: true,
      items: items.map((v) => ({ id: v.id, version: 1, value: v })),
      deleted: [],
      holds: [],
    })),
    putMarkup: vi.fn(async (id, item) => {
      log.push(['put', item])
      return { id: item, version: 2 }
    }),
    deleteMarkup: vi.fn(async (id, item) => log.push(['delete', item])),
    holdMarkup: vi.fn(async (id, item) => log.push(['hold', item])),
    releaseMarkup: vi.fn(async (id, item) => log.push(['release', item])),
    checkOut: vi.fn(async () => ({ id: 'lib1', version: 3 })),
    cancelCheckOut: vi.fn(async () => log.push(['cancel'])),
    renewCheckOut: vi.fn(async () => {}),
    checkIn: vi.fn(async () => ({ id: 'lib1', version: 4 })),
    openDocument: vi.fn(async () => ({ document: { id: 'lib1', version: 5 }, bytes: new Uint8Array([2]) })),
    ...overrides,
  }
  return { share, log }
}

function setUp({ annotations = [], share: overrides } = {}) {
  vi.useFakeTimers()
  const doc = sharedDoc(annotations)
  const app = storeWith(doc)
  const { share, log } = fakeShare(overrides)
  const load = vi.fn(async () => ({
    data: new Uint8Array([9]),
    pageCount: 1,
    pages: [{ pageNumber: 1, originalPageIndex: 0, rotation: 0, width: 200, height: 200, annotations: [] }],
    outline: [],
  }))
  const sync = createShareSync({ app, share, load, session: ME, timers: globalThis })
  return { doc, app, share, log, sync, load }
}

describe('live markup', () => {
  test('a document never seeded sends its own marks; a seeded one takes the office marks', async () => {
    const first = setUp({
      annotations: [rect('a')],
      share: { markup: vi.fn(async () => ({ rev: 0, seeded: false, full: true, items: [], deleted: [], holds: [] })) },
    })
    await first.sync.start('local1')
    expect(first.share.seedMarkup).toHaveBeenCalledWith('lib1', [expect.objectContaining({ id: 'a' })])
    expect(first.app.liveMarkup.local1).toBe(true)

    const office = {
      rev: 4,
      seeded: true,
      full: true,
      items: [{ id: 'b', version: 1, value: rect('b', 30) }],
      deleted: [],
      holds: [{ item: 'b', holder: 'Bob', session: 'other' }],
      checked_out_by: null,
    }
    const second = setUp({ annotations: [rect('a')], share: { markup: vi.fn(async () => office) } })
    await second.sync.start('local1')
    expect(second.doc.pages[0].annotations.map((a) => a.id)).toEqual(['b'])
    expect(second.app.heldBy.local1).toEqual({ b: 'Bob' })
    vi.useRealTimers()
  })

  test('moving a mark twice within the delay sends one write', async () => {
    const { doc, sync, log } = setUp({
      annotations: [rect('a')],
      share: { markup: vi.fn(async () => ({ rev: 0, seeded: false, full: true, items: [], deleted: [], holds: [] })) },
    })
    await sync.start('local1')
    doc.pages[0].annotations[0] = rect('a', 50)
    sync.schedulePush('local1')
    await vi.advanceTimersByTimeAsync(100)
    doc.pages[0].annotations[0] = rect('a', 70)
    sync.schedulePush('local1')
    await vi.advanceTimersByTimeAsync(300)
    expect(log.filter(([k]) => k === 'put')).toEqual([['put', 'a']])
    vi.useRealTimers()
  })

  test('a new mark is sent at once, without waiting for the delay', async () => {
    const { doc, sync, log } = setUp({ share: { markup: vi.fn(async () => ({ rev: 1, seeded: true, full: true, items: [], deleted: [], holds: [] })) } })
    await sync.start('local1')
    doc.pages[0].annotations.push(rect('fresh'))
    sync.schedulePush('local1')
    await Promise.resolve()
    expect(log).toEqual([['put', 'fresh']])
    vi.useRealTimers()
  })

  test('a remote change to a mark edited here and not yet sent does not replace the edit', async () => {
    const { doc, sync, share } = setUp({
      annotations: [rect('a')],
      share: { markup: vi.fn(async () => ({ rev: 0, seeded: false, full: true, items: [], deleted: [], holds: [] })) },
    })
    await sync.start('local1')
    doc.pages[0].annotations[0] = rect('a', 99)
    share.markup = vi.fn(async () => ({ rev: 2, seeded: true, full: false, items: [{ id: 'a', version: 2, value: rect('a', 5) }], deleted: [], holds: [] }))
    await sync.pull('local1')
    expect(doc.pages[0].annotations[0].x).toBe(99)
    // The send is refused as stale: the office's version is shown, with a notice.
    share.putMarkup = vi.fn(async () => Promise.reject(failure('share.markup.staleBy', { name: 'Bob' })))
    share.markup = vi.fn(async () => ({ rev: 2, seeded: true, full: false, items: [], deleted: [], holds: [] }))
    await sync.push('local1')
    expect(doc.pages[0].annotations[0].x).toBe(5)
    expect(share.say).toHaveBeenCalledWith(expect.objectContaining({ key: 'share.markup.staleBy' }))
    vi.useRealTimers()
  })

  test.each([
    ['share.markup.busy', 'put back'],
    ['share.markup.viewersCannot', 'put back'],
    ['share.markup.tooLarge', 'removed'],
  ])('a refused write (%s) is told and the mark %s', async (key, outcome) => {
    const { doc, sync, share } = setUp({
      annotations: [rect('a')],
      share: { markup: vi.fn(async () => ({ rev: 0, seeded: false, full: true, items: [], deleted: [], holds: [] })) },
    })
    await sync.start('local1')
    share.markup = vi.fn(async () => ({ rev: 1, seeded: true, full: false, items: [], deleted: [], holds: [] }))
    doc.pages[0].annotations.push(rect('new'))
    doc.pages[0].annotations[0] = rect('a', 77)
    share.putMarkup = vi.fn(async () => Promise.reject(failure(key, { name: 'Bob' })))
    await sync.push('local1')
    expect(share.say).toHaveBeenCalledWith(expect.objectContaining({ key }))
    const a = doc.pages[0].annotations.find((x) => x.id === 'a')
    if (outcome === 'put back') expect(a.x).toBe(10)
    else expect(a).toBeUndefined()
    vi.useRealTimers()
  })

  test('an unexpected failure falls back to local editing', async () => {
    const { doc, sync, share, app } = setUp({
      annotations: [rect('a')],
      share: { markup: vi.fn(async () => ({ rev: 0, seeded: false, full: true, items: [], deleted: [], holds: [] })) },
    })
    await sync.start('local1')
    doc.pages[0].annotations[0] = rect('a', 1)
    share.putMarkup = vi.fn(async () => Promise.reject(failure('share.err.connection', { detail: 'x' })))
    await sync.push('local1')
    expect(doc.isModified).toBe(true)
    expect(app.liveMarkup.local1).toBeUndefined()
    vi.useRealTimers()
  })
})

describe('holds', () => {
  test('a mark held by someone else is refused and told; a new mark needs no hold', async () => {
    const { sync, share, log } = setUp({
      annotations: [rect('a')],
      share: { markup: vi.fn(async () => ({ rev: 0, seeded: false, full: true, items: [], deleted: [], holds: [] })) },
    })
    await sync.start('local1')
    expect(await sync.hold('local1', 'unsynced')).toBe(true)
    expect(log).toEqual([])
    share.holdMarkup = vi.fn(async () => Promise.reject(failure('share.markup.busy', { name: 'Bob' })))
    expect(await sync.hold('local1', 'a')).toBe(false)
    expect(share.say).toHaveBeenCalledWith(expect.objectContaining({ key: 'share.markup.busy' }))
    vi.useRealTimers()
  })

  test('selecting another mark releases the previous hold; holds are renewed', async () => {
    const items = [
      { id: 'a', version: 1, value: rect('a') },
      { id: 'b', version: 1, value: rect('b') },
    ]
    const { sync, log } = setUp({ share: { markup: vi.fn(async () => ({ rev: 1, seeded: true, full: true, items, deleted: [], holds: [] })) } })
    await sync.start('local1')
    await sync.hold('local1', 'a')
    await sync.hold('local1', 'b')
    await vi.advanceTimersByTimeAsync(20000)
    expect(log).toEqual([
      ['hold', 'a'],
      ['release', 'a'],
      ['hold', 'b'],
      ['hold', 'b'],
    ])
    vi.useRealTimers()
  })
})

describe('page check-out', () => {
  test.each([
    { what: 'an Editor checks out on the first change only', role: 'editor', other: null, checkOuts: 1, reverted: false, key: null },
    { what: 'a Reviewer is told and the pages turn back', role: 'reviewer', other: null, checkOuts: 0, reverted: true, key: 'share.checkout.editorsOnly' },
    { what: 'someone else holding the pages undoes the change', role: 'editor', other: 'Bob', checkOuts: 0, reverted: true, key: 'share.checkout.busy' },
  ])('$what', async ({ role, other, checkOuts, reverted, key }) => {
    const { doc, sync, share, app, load } = setUp()
    share.role = role
    share.markup = vi.fn(async () => ({
      rev: 1,
      seeded: true,
      full: true,
      items: [],
      deleted: [],
      holds: [],
      checked_out_by: other,
      checked_out_session: other && 'theirs',
    }))
    await sync.start('local1')
    expect(app.checkedOutBy.local1).toBe(other ?? undefined)
    doc.pages[0].rotation = 90
    await sync.pageChange(['local1'])
    doc.pages[0].rotation = 180
    await sync.pageChange(['local1'])
    expect(share.checkOut).toHaveBeenCalledTimes(checkOuts)
    if (key) expect(share.say).toHaveBeenCalledWith(expect.objectContaining({ key }))
    expect(load.mock.calls.length > 0).toBe(reverted)
    if (reverted) expect(doc.shared).toMatchObject({ version: 5, checkedOut: false })
    else expect(doc.shared.checkedOut).toBe(true)
    vi.useRealTimers()
  })

  test('a newer version refuses the check-out and reopens the office version', async () => {
    const { doc, sync, share } = setUp({ share: { checkOut: vi.fn(async () => Promise.reject(failure('share.checkout.newerBy', { name: 'Bob' }))) } })
    await sync.start('local1')
    doc.pages[0].rotation = 90
    await sync.pageChange(['local1'])
    expect(share.say).toHaveBeenCalledWith(expect.objectContaining({ key: 'share.checkout.newerBy' }))
    expect(doc.data).toEqual(new Uint8Array([9]))
    expect(doc.isModified).toBe(false)
    vi.useRealTimers()
  })

  test('check-in sends the marks and clears the check-out; closing a checked-out document cancels it', async () => {
    const { doc, sync, share, log } = setUp({
      annotations: [rect('a')],
      share: { markup: vi.fn(async () => ({ rev: 0, seeded: false, full: true, items: [], deleted: [], holds: [] })) },
    })
    await sync.start('local1')
    doc.pages.reverse()
    doc.pages.push({ pageNumber: 2, originalPageIndex: 1, rotation: 0, width: 200, height: 200, annotations: [] })
    await sync.pageChange(['local1'])
    expect(doc.shared.checkedOut).toBe(true)
    await sync.checkIn('local1', new Uint8Array([5]))
    expect(share.checkIn).toHaveBeenCalledWith('lib1', 3, new Uint8Array([5]), [expect.objectContaining({ id: 'a' })], ME)
    expect(doc.shared).toMatchObject({ version: 4, checkedOut: false })

    doc.pages[0].rotation = 270
    await sync.pageChange(['local1'])
    await sync.hold('local1', 'a')
    sync.stop('local1')
    expect(log.slice(-2)).toEqual([['release', 'a'], ['cancel']])
    vi.useRealTimers()
  })

  test('after a lost link, a mark changed meanwhile is kept and sent after the office is re-read', async () => {
    const items = [{ id: 'a', version: 1, value: rect('a') }]
    const { doc, sync, share, log } = setUp({ share: { markup: vi.fn(async () => ({ rev: 1, seeded: true, full: true, items, deleted: [], holds: [] })) } })
    await sync.start('local1')
    sync.stopAll()
    doc.pages[0].annotations[0] = rect('a', 66)
    share.markup.mockClear()
    await sync.start('local1')
    expect(share.markup).toHaveBeenCalledWith('lib1', 0)
    expect(doc.pages[0].annotations[0].x).toBe(66)
    await sync.push('local1')
    expect(share.putMarkup).toHaveBeenCalledWith('lib1', 'a', 1, expect.objectContaining({ x: 66 }), ME)
    expect(log).toEqual([['put', 'a']])
    vi.useRealTimers()
  })
})

test('canonical text sorts keys, drops undefined members and writes dates as ISO text', () => {
  expect(canonical({ b: 1, a: [new Date('2026-01-02T03:04:05Z')], c: undefined })).toBe('{"a":["2026-01-02T03:04:05.000Z"],"b":1}')
})
