// A stand-in for the object the native side injects into the page, and a
// fetch that answers like the native command endpoint.

export function installBridge(token = 'test-token') {
  const handlers = new Map()
  let next = 1
  const bridge = Object.freeze({
    token,
    listen(event, handler) {
      const id = next++
      handlers.set(id, { event, handler })
      return id
    },
    unlisten(id) {
      handlers.delete(id)
    },
    emit(event, payload) {
      for (const entry of [...handlers.values()]) {
        if (entry.event === event) entry.handler({ event, payload })
      }
    },
  })
  window.__BREVANE__ = bridge
  return { bridge, handlers }
}

export function removeBridge() {
  delete window.__BREVANE__
}

// answer(request) returns a Response (or throws, like a failed network call).
export function stubFetch(answer) {
  const requests = []
  globalThis.fetch = async (url, init) => {
    const request = { url, method: init.method, headers: init.headers, body: init.body }
    requests.push(request)
    return answer(request)
  }
  return requests
}

// The arguments of a request as the native side reads them: a framed body's
// binary parts come back as Uint8Array where the JSON names them.
export function requestArguments(request) {
  if (typeof request.body === 'string') return JSON.parse(request.body)
  const bytes = new Uint8Array(request.body)
  const end = bytes.indexOf(10)
  const [jsonLength, ...lengths] = new TextDecoder().decode(bytes.subarray(0, end)).split(' ').map(Number)
  let at = end + 1 + jsonLength
  const json = new TextDecoder().decode(bytes.subarray(end + 1, at))
  const parts = lengths.map((n) => bytes.slice(at, (at += n)))
  return JSON.parse(json, (key, value) => (value && typeof value === 'object' && Number.isInteger(value.$part) ? parts[value.$part] : value))
}
