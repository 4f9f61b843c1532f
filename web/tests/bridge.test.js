import { afterEach, beforeEach, describe, expect, test } from 'vitest'
import { frameArguments, invoke, listen, unframeAnswer } from '../src/services/bridge.js'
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
    expect(requests[0].headers).toEqual({
      'Content-Type': 'application/json',
      Accept: 'application/x-brevane-parts, application/json',
      'X-Brevane-Token': 'tok-123',
    })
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

// The framed form as the native side reads it: the head line, the JSON, the parts.
function readFrame(body) {
  const bytes = new Uint8Array(body)
  const end = bytes.indexOf(10)
  const [jsonLength, ...lengths] = new TextDecoder().decode(bytes.subarray(0, end)).split(' ').map(Number)
  let at = end + 1 + jsonLength
  const json = JSON.parse(new TextDecoder().decode(bytes.subarray(end + 1, at)))
  const parts = lengths.map((n) => bytes.slice(at, (at += n)))
  return { json, parts, total: at, size: bytes.length }
}

const framed = (json, parts) => {
  const text = new TextEncoder().encode(JSON.stringify(json))
  const head = new TextEncoder().encode([text.length, ...parts.map((p) => p.length)].join(' ') + '\n')
  return new Uint8Array([...head, ...text, ...parts.flatMap((p) => [...p])])
}

describe('binary parts', () => {
  beforeEach(() => installBridge('tok-123'))
  afterEach(() => {
    removeBridge()
    globalThis.fetch = realFetch
  })

  test('byte arrays in the arguments go as binary parts after the JSON, at any depth', async () => {
    const requests = stubFetch(() => json(200, 'ok'))
    const doc = new Uint8Array(70000).map((_, i) => (i * 7) % 256)
    const inner = new Uint8Array([9, 8, 7, 6]).subarray(1, 3)
    await invoke('write_pdf_file', { path: '/tmp/é.pdf', data: doc, list: [new Uint8Array([1]), inner.buffer], empty: new Uint8Array(), n: 5 })
    const [request] = requests
    expect(request.headers['Content-Type']).toBe('application/x-brevane-parts')
    expect(request.headers['X-Brevane-Token']).toBe('tok-123')
    const frame = readFrame(request.body)
    expect(frame.total).toBe(frame.size)
    expect(frame.json).toEqual({ path: '/tmp/é.pdf', data: { $part: 0 }, list: [{ $part: 1 }, { $part: 2 }], empty: { $part: 3 }, n: 5 })
    expect(frame.parts).toEqual([doc, new Uint8Array([1]), new Uint8Array([9, 8, 7, 6]), new Uint8Array()])
  })

  test('a view sends only its own bytes, and arguments without bytes stay JSON', () => {
    const view = new Uint8Array([1, 2, 3, 4, 5]).subarray(1, 4)
    expect(readFrame(frameArguments({ data: view }).body).parts).toEqual([new Uint8Array([2, 3, 4])])
    expect(frameArguments({ data: [1, 2], path: 'x' })).toEqual({ type: 'application/json', body: '{"data":[1,2],"path":"x"}' })
  })

  test('a framed answer resolves with its parts as byte arrays where the JSON names them', async () => {
    const body = framed({ data: { $part: 0 }, report: { size: 3 }, files: [{ name: 'a', data: { $part: 1 } }] }, [
      new Uint8Array([0, 255, 10]),
      new Uint8Array(),
    ])
    stubFetch(() => new Response(body, { status: 200, headers: { 'Content-Type': 'application/x-brevane-parts' } }))
    const answer = await invoke('compress_pdf', { data: new Uint8Array([1]) })
    expect(answer.report).toEqual({ size: 3 })
    expect(answer.data).toBeInstanceOf(Uint8Array)
    expect(answer.data).toEqual(new Uint8Array([0, 255, 10]))
    expect(answer.files[0].data).toEqual(new Uint8Array())
    // A part is no window into the whole answer: its buffer holds it alone.
    expect([answer.data.byteOffset, answer.data.buffer.byteLength]).toEqual([0, 3])
  })

  const damaged = [
    { what: 'no head line', body: () => new TextEncoder().encode('{}') },
    { what: 'a head line that is not numbers', body: () => new TextEncoder().encode('2 x\n{}a') },
    { what: 'a part cut short', body: () => framed({ data: { $part: 0 } }, [new Uint8Array([1, 2])]).subarray(0, -1) },
    { what: 'bytes past the parts', body: () => new Uint8Array([...framed({}, []), 0]) },
    { what: 'a reference to a part that is not there', body: () => framed({ data: { $part: 1 } }, [new Uint8Array([1])]) },
  ]
  test.each(damaged)('a framed answer with $what is refused', async ({ body }) => {
    expect(unframeAnswer(body().slice().buffer)).toBeNull()
    stubFetch(() => new Response(body(), { status: 200, headers: { 'Content-Type': 'application/x-brevane-parts' } }))
    await expect(invoke('some_command')).rejects.toBe('Command some_command answered with a damaged body')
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
