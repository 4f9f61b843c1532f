import { afterEach, beforeEach, describe, expect, test } from 'vitest'
import { invoke, listen } from '../src/services/bridge.js'
import { installBridge, removeBridge, stubFetch } from './nativeBridge.js'

const realFetch = globalThis.fetch

const json = (status, value) => new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json' } })

describe('invoke', () => {
  beforeEach(() => installBridge('tok-123'))
  afterEach(() => {
    removeBridge()
    globalThis.fetch = realFetch
  })

  test('posts the JSON arguments with the token to the command address', async () => {
    const requests = stubFetch(() => json(200, null))
    await invoke('read_pdf_file', { path: '/tmp/a b.pdf' })
    await invoke('get_app_version')
    await invoke('odd name/with?chars')
    expect(requests.map((r) => r.url)).toEqual(['/__cmd/read_pdf_file', '/__cmd/get_app_version', '/__cmd/odd%20name%2Fwith%3Fchars'])
    expect(requests[0].method).toBe('POST')
    expect(requests[0].headers).toEqual({ 'Content-Type': 'application/json', 'X-Brevane-Token': 'tok-123' })
    expect(requests.map((r) => JSON.parse(r.body))).toEqual([{ path: '/tmp/a b.pdf' }, {}, {}])
  })

  const answers = [
    { what: 'a JSON string', response: () => json(200, '2.5.0'), value: '2.5.0' },
    { what: 'a JSON record', response: () => json(200, { a: [1, 2], b: null }), value: { a: [1, 2], b: null } },
    { what: 'JSON null', response: () => json(200, null), value: null },
    {
      what: 'a JSON answer without a content type',
      response: () => new Response('[0,255]', { status: 200 }),
      value: [0, 255],
    },
    {
      what: 'raw bytes',
      response: () =>
        new Response(new Uint8Array([0, 1, 2, 254, 255]), {
          status: 200,
          headers: { 'Content-Type': 'application/octet-stream' },
        }),
      value: new Uint8Array([0, 1, 2, 254, 255]),
    },
    {
      what: 'empty raw bytes with a parameter in the content type',
      response: () =>
        new Response(new Uint8Array(), {
          status: 200,
          headers: { 'Content-Type': 'application/octet-stream; charset=binary' },
        }),
      value: new Uint8Array(),
    },
  ]
  test.each(answers)('resolves $what', async ({ response, value }) => {
    stubFetch(response)
    const answer = await invoke('some_command', {})
    expect(answer).toEqual(value)
    if (value instanceof Uint8Array) expect(answer).toBeInstanceOf(Uint8Array)
  })

  const refusals = [
    {
      what: 'the error text of a 400 answer',
      fetch: () => json(400, 'Command nope not found'),
      reason: 'Command nope not found',
    },
    {
      what: 'the failure record of a sharing command',
      fetch: () => json(400, { message: 'The desk is offline', key: 'share.offline', params: { n: 1 } }),
      reason: { message: 'The desk is offline', key: 'share.offline', params: { n: 1 } },
    },
    {
      what: 'the plain text of a 400 answer that is not JSON',
      fetch: () => new Response('bad request', { status: 400 }),
      reason: 'bad request',
    },
    {
      what: 'a description of a 403 answer',
      fetch: () => new Response('Forbidden', { status: 403 }),
      reason: 'Command some_command failed with status 403: Forbidden',
    },
    {
      what: 'a description of a 500 answer without a body',
      fetch: () => new Response(null, { status: 500 }),
      reason: 'Command some_command failed with status 500',
    },
    {
      what: 'a description of a 200 answer that is not JSON',
      fetch: () => new Response('<html>', { status: 200, headers: { 'Content-Type': 'text/html' } }),
      reason: 'Command some_command answered with something that is not JSON',
    },
    {
      what: 'a description of a network failure',
      fetch: () => {
        throw new TypeError('Load failed')
      },
      reason: 'Command some_command could not reach the native side: Load failed',
    },
  ]
  test.each(refusals)('rejects with $what', async ({ fetch, reason }) => {
    stubFetch(fetch)
    await expect(invoke('some_command')).rejects.toEqual(reason)
  })
})

describe('outside the native window', () => {
  afterEach(() => {
    globalThis.fetch = realFetch
  })

  test('invoke and listen reject without calling anything', async () => {
    removeBridge()
    const requests = stubFetch(() => json(200, null))
    await expect(invoke('get_app_version')).rejects.toBe('The native bridge is not available')
    await expect(listen('files-opened', () => {})).rejects.toBe('The native bridge is not available')
    expect(requests).toEqual([])
  })
})

describe('listen', () => {
  afterEach(removeBridge)

  test('delivers events until the subscription ends', async () => {
    const { bridge, handlers } = installBridge()
    const seen = []
    const stop = await listen('files-opened', (e) => seen.push(e))
    await listen('other', () => seen.push('wrong event'))

    bridge.emit('files-opened', { paths: ['/a.pdf'] })
    stop()
    stop() // a second call must not end someone else's subscription
    bridge.emit('files-opened', { paths: ['/b.pdf'] })

    expect(seen).toEqual([{ event: 'files-opened', payload: { paths: ['/a.pdf'] } }])
    expect([...handlers.values()].map((h) => h.event)).toEqual(['other'])
  })
})
