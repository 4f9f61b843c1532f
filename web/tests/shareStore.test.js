import { beforeEach, describe, expect, test, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { createAppI18n } from '../src/i18n/index.js'
import { shareIo, useShareStore } from '../src/stores/share.js'
import { codeComplete, failureText, formatBytes, formatFingerprint, formatSeconds } from '../src/services/share/failure.js'
import { groupRows } from '../src/dialogs/share/library.js'

createAppI18n({ locale: 'en' })

const status = (session = null, hosting = {}) => ({
  hosting: { on: false, address: null, fingerprint: null, pairing: null, connected: [], ...hosting },
  office: { name: 'Front desk', server: 'desk-1', library: null, people: [], devices: [] },
  known_hosts: [],
  session,
})
const session = (role = 'editor', fingerprint = 'aa') => ({ office: 'North', server: 'n1', fingerprint, signed_in_as: 'Ann', role, address: '10.0.0.2' })

// The back end as a script: each catch_up answers the next News record.
function backEnd({ news = [], statuses = [] } = {}) {
  const calls = []
  const handlers = {}
  shareIo.invoke = vi.fn(async (name, args) => {
    calls.push([name, args])
    if (name === 'share_status') return statuses.length > 1 ? statuses.shift() : (statuses[0] ?? status())
    if (name === 'share_execute') {
      if (args.command.command === 'catch_up') return { response: 'news', args: news.shift() ?? { high: 0, start_over: false, notices: [] } }
      if (args.command.command === 'whoami') return { response: 'whoami', args: {} }
    }
    throw { message: 'unexpected ' + name, key: 'share.err.internal', params: {} }
  })
  shareIo.listen = vi.fn(async (event, fn) => {
    handlers[event] = fn
    return () => {}
  })
  shareIo.note = vi.fn(async () => {})
  return {
    calls,
    handlers,
    catchUps: () => calls.filter(([n, a]) => n === 'share_execute' && a.command.command === 'catch_up').map(([, a]) => a.command.args.seen),
  }
}

beforeEach(() => setActivePinia(createPinia()))

describe('the change feed reduced into the store', () => {
  const cases = [
    {
      what: 'library and document notices',
      news: [
        {
          high: 3,
          start_over: false,
          notices: [
            { seq: 1, kind: 'library_changed' },
            { seq: 2, kind: 'document_changed', id: 'd1', version: 4, by: 'Bob' },
            { seq: 3, kind: 'markup_changed', id: 'd1', rev: 9 },
          ],
        },
      ],
      seen: 3,
      libraryTick: 3,
      documentChange: { id: 'd1', version: 4, by: 'Bob' },
      markupNews: 'd1',
    },
    {
      what: 'start_over without notices',
      news: [{ high: 40, start_over: true, notices: [] }],
      seen: 40,
      libraryTick: 2,
      documentChange: null,
      markupNews: null,
    },
    {
      what: 'a check-out change',
      news: [{ high: 5, start_over: false, notices: [{ seq: 5, kind: 'checkout_changed', id: 'd2', by: 'Cy' }] }],
      seen: 5,
      libraryTick: 2,
      documentChange: null,
      markupNews: 'd2',
    },
    {
      what: 'holds only',
      news: [{ high: 6, start_over: false, notices: [{ seq: 6, kind: 'holds_changed', id: 'd3' }] }],
      seen: 6,
      libraryTick: 1,
      documentChange: null,
      markupNews: 'd3',
    },
  ]
  for (const c of cases) {
    test(c.what, async () => {
      backEnd({ news: [...c.news] })
      const share = useShareStore()
      await share.start()
      expect(share.seen).toBe(c.seen)
      expect(share.libraryTick).toBe(c.libraryTick)
      if (c.documentChange) expect(share.documentChange).toMatchObject(c.documentChange)
      else expect(share.documentChange).toBeNull()
      expect(share.markupNews?.id ?? null).toBe(c.markupNews)
    })
  }

  test('two notices for one document give two markup news with different ticks', () => {
    backEnd()
    const share = useShareStore()
    share.absorb({ high: 1, start_over: false, notices: [{ seq: 1, kind: 'markup_changed', id: 'd1' }] })
    const first = share.markupNews
    share.absorb({ high: 2, start_over: false, notices: [{ seq: 2, kind: 'holds_changed', id: 'd1' }] })
    expect(share.markupNews.id).toBe('d1')
    expect(share.markupNews.tick).not.toBe(first.tick)
  })

  test('an announcement not above what was seen asks nothing; a newer one catches up until level', async () => {
    const io = backEnd({
      news: [
        { high: 2, start_over: false, notices: [] },
        { high: 5, start_over: false, notices: [] },
        { high: 7, start_over: false, notices: [] },
      ],
    })
    const share = useShareStore()
    await share.start()
    expect(io.catchUps()).toEqual([0])
    io.handlers['share-news']({ event: 'share-news', payload: 2 })
    await Promise.resolve()
    expect(io.catchUps()).toEqual([0])
    // Announced 7 while the feed stands at 2: the loop runs until it reaches 7.
    io.handlers['share-news']({ event: 'share-news', payload: 7 })
    await vi.waitFor(() => expect(share.seen).toBe(7))
    expect(io.catchUps()).toEqual([0, 2, 5])
  })

  test('a lost connection clears the session, names the office and replays the feed from 0', async () => {
    const io = backEnd({
      statuses: [status(session())],
      news: [
        { high: 9, start_over: false, notices: [] },
        { high: 9, start_over: true, notices: [] },
      ],
    })
    const share = useShareStore()
    await share.start()
    expect(share.isConnected).toBe(true)
    await io.handlers['share-lost']()
    expect(share.lostOffice).toBe('North')
    expect(share.isConnected).toBe(false)
    expect(share.role).toBe('editor')
    expect(io.catchUps()).toEqual([0, 0])
    expect(share.seen).toBe(9)
    expect(share.lostKey()).toBe('share.lost.body')
  })

  test.each([
    ['revoked', 'share.lost.revoked'],
    ['removed', 'share.lost.removed'],
    ['something else', 'share.lost.body'],
  ])('the host ending the session (%s) is told as such until the next sign-in', async (reason, key) => {
    const io = backEnd({ statuses: [status(session())], news: [{ high: 1, start_over: false, notices: [] }] })
    const share = useShareStore()
    await share.start()
    await io.handlers['share-lost']({ event: 'share-lost', payload: { reason } })
    expect(share.isConnected).toBe(false)
    expect(share.lostOffice).toBe('North')
    expect(share.lostKey()).toBe(key)
  })
})

describe('the office as the store reports it', () => {
  test('a role change on the same host is told once; another host is not', async () => {
    backEnd({ statuses: [status(session('editor', 'aa')), status(session('viewer', 'aa')), status(session('reviewer', 'bb'))] })
    const share = useShareStore()
    await share.refresh()
    await share.officeChanged()
    expect(share.role).toBe('viewer')
    expect(share.toast).toMatchObject({ key: 'share.desk.roleChanged', params: { office: 'North', role: 'Viewer' } })
    const tick = share.toast.tick
    await share.officeChanged()
    expect(share.role).toBe('reviewer')
    expect(share.toast.tick).toBe(tick)
  })

  test('getters without a status, hosting and connected', () => {
    backEnd()
    const share = useShareStore()
    expect([share.isHosting, share.isConnected, share.hasLibrary, share.libraryOffice, share.role]).toEqual([false, false, false, '', 'editor'])
    share.take({ ...status(), office: { ...status().office, library: '/srv/docs', name: '' } })
    expect([share.hasLibrary, share.libraryOffice]).toEqual([true, 'desk-1'])
    share.take(status(session('reviewer')))
    expect([share.hasLibrary, share.libraryOffice, share.role]).toEqual([true, 'North', 'reviewer'])
  })

  test('library bytes travel as Base64 both ways', async () => {
    const share = useShareStore()
    shareIo.invoke = vi.fn(async (name, { command }) => {
      if (command.command === 'add_document') return { response: 'saved', args: { id: 'n', bytes: command.args.bytes } }
      return { response: 'document', args: { document: { id: 'x' }, bytes: 'JVBERg==' } }
    })
    expect((await share.addDocument('a.pdf', new Uint8Array([37, 80, 68, 70]))).bytes).toBe('JVBERg==')
    expect([...(await share.openDocument('x')).bytes]).toEqual([37, 80, 68, 70])
  })
})

describe('texts of the sharing screens', () => {
  test.each([
    [{ message: 'bad code', key: 'share.pair.incorrect', params: { count: 2 } }, 'The code is not correct; 2 tries are left.'],
    [{ message: 'no answer', key: 'share.err.noAnswer', params: { address: '10.9.9.9:7000' } }, 'No answer from 10.9.9.9:7000.'],
    [{ failure: { message: 'gone', key: 'share.library.notFound', params: {} } }, 'The document is no longer in the library.'],
    [{ message: 'Plain English from the host', key: 'share.not.known', params: {} }, 'Plain English from the host'],
    ['a plain error', 'a plain error'],
  ])('failure %#', (err, text) => expect(failureText(err)).toBe(text))

  test('a "when" date is written in the reader\'s language', () => {
    const text = failureText({ message: 'x', key: 'share.library.staleBy', params: { name: 'Bob', when: '2026-03-04T10:20:00Z' } }, { date: () => 'DATE' })
    expect(text).toBe('Bob changed the document DATE; open it again first.')
  })

  test('fingerprints, times, sizes and codes', () => {
    expect(formatFingerprint('a1b2c3d4e5f60718293a4b5c6d7e8f90')).toBe('A1B2 C3D4 E5F6 0718')
    expect(formatSeconds(125)).toBe('2:05')
    expect([formatBytes(1536), formatBytes(1572864), formatBytes(900)]).toEqual(['2 KB', '1.5 MB', '900 B'])
    expect([codeComplete('ABCD-'), codeComplete('ABCD-EFGH'), codeComplete('abcdefgh')]).toEqual([false, true, true])
  })

  test('library rows filtered and grouped by folder', () => {
    const rows = [
      { id: 1, name: 'Top.pdf', folder: '' },
      { id: 2, name: 'Lease.pdf', folder: 'Contracts/2024' },
      { id: 3, name: 'Other.pdf', folder: 'Contracts/2024' },
      { id: 4, name: 'Top2.pdf', folder: '' },
    ]
    expect(groupRows(rows, '2024/lea')).toEqual([{ folder: 'Contracts/2024', rows: [rows[1]] }])
    expect(groupRows(rows, '').map((g) => [g.folder, g.rows.map((r) => r.id)])).toEqual([
      ['', [1, 4]],
      ['Contracts/2024', [2, 3]],
    ])
  })
})
