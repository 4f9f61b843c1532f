// Calls into the native side. Commands are POSTed to our own origin; the
// native side answers JSON, raw bytes, or a rejection carrying its error.

const NOT_AVAILABLE = 'The native bridge is not available'

function nativeBridge() {
  return typeof window !== 'undefined' ? window.__BREVANE__ : undefined
}

function parseOr(text, fallback) {
  try {
    return JSON.parse(text)
  } catch {
    return fallback
  }
}

export async function invoke(name, args = {}) {
  const bridge = nativeBridge()
  if (!bridge) throw NOT_AVAILABLE

  let response
  try {
    response = await fetch('/__cmd/' + encodeURIComponent(name), {
      method: 'POST',
      headers: {
        'Content-Type': 'application/json',
        'X-Brevane-Token': bridge.token,
      },
      body: JSON.stringify(args),
    })
  } catch (err) {
    throw `Command ${name} could not reach the native side: ${err?.message ?? err}`
  }

  if (response.status === 200) {
    const type = response.headers.get('Content-Type') ?? ''
    if (type.startsWith('application/octet-stream')) {
      return new Uint8Array(await response.arrayBuffer())
    }
    const text = await response.text()
    try {
      return JSON.parse(text)
    } catch {
      throw `Command ${name} answered with something that is not JSON`
    }
  }

  const text = await response.text().catch(() => '')
  if (response.status === 400) {
    // The error text (or, for sharing commands, the failure record), as the
    // native side gave it; a body that is not JSON is still worth showing.
    throw parseOr(text, text)
  }
  const detail = text ? `: ${text}` : ''
  throw `Command ${name} failed with status ${response.status}${detail}`
}

export async function listen(event, handler) {
  const bridge = nativeBridge()
  if (!bridge) throw NOT_AVAILABLE
  let id = bridge.listen(event, handler)
  return () => {
    if (id === null) return
    bridge.unlisten(id)
    id = null
  }
}
