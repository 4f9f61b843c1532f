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
