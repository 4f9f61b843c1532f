// Calls into the native side. Commands are POSTed to our own origin; the
// native side answers JSON, raw bytes, or a rejection carrying its error.
//
// Byte arrays in the arguments (Uint8Array, any typed array or ArrayBuffer, at
// any depth) travel as binary parts, not as text: the body is then
//   "<json length> <part length>...\n" <json> <part 0> <part 1> ...
// with {"$part": i} in the JSON where each array was. Answers come back in the
// same framing, or as raw bytes, and their parts arrive as Uint8Array.

const NOT_AVAILABLE = 'The native bridge is not available'
export const PARTS_TYPE = 'application/x-brevane-parts'
const ACCEPT = `${PARTS_TYPE}, application/json`
const HEAD_LIMIT = 64 * 1024
const encoder = new TextEncoder()
const decoder = new TextDecoder()

const asBytes = (value) => (value instanceof ArrayBuffer ? new Uint8Array(value) : new Uint8Array(value.buffer, value.byteOffset, value.byteLength))

// The request body and its content type: plain JSON when no bytes are in it.
export function frameArguments(args) {
  const parts = []
  const json = JSON.stringify(args, (key, value) => {
    if (value instanceof ArrayBuffer || ArrayBuffer.isView(value)) {
      parts.push(asBytes(value))
      return { $part: parts.length - 1 }
    }
    return value
  })
  if (!parts.length) return { type: 'application/json', body: json }
  const text = encoder.encode(json)
  const head = encoder.encode([text.length, ...parts.map((p) => p.length)].join(' ') + '\n')
  // One buffer: a copy here, but none of the text conversions it replaces.
  const body = new Uint8Array(head.length + text.length + parts.reduce((n, p) => n + p.length, 0))
  body.set(head)
  body.set(text, head.length)
  let at = head.length + text.length
  for (const p of parts) {
    body.set(p, at)
    at += p.length
  }
  return { type: PARTS_TYPE, body }
}

const isPart = (value) =>
  value !== null && typeof value === 'object' && !Array.isArray(value) && Number.isInteger(value.$part) && Object.keys(value).length === 1

// A framed answer back to its value; null when the framing does not add up.
export function unframeAnswer(buffer) {
  const bytes = new Uint8Array(buffer)
  const end = bytes.subarray(0, HEAD_LIMIT).indexOf(10)
  if (end < 0) return null
  const head = decoder.decode(bytes.subarray(0, end))
  if (!/^\d+( \d+)*$/.test(head)) return null
  const [jsonLength, ...lengths] = head.split(' ').map(Number)
  let at = end + 1 + jsonLength
  if (at > bytes.length) return null
  const json = decoder.decode(bytes.subarray(end + 1, at))
  const parts = []
  for (const n of lengths) {
    if (at + n > bytes.length) return null
    // Each part gets a buffer of its own: some readers (pdf-lib's JPEG one)
    // take a view's whole buffer and would read the other parts with it.
    parts.push(bytes.slice(at, at + n))
    at += n
  }
  if (at !== bytes.length) return null
  let damaged = false
  const value = JSON.parse(json, (key, v) => {
    if (!isPart(v)) return v
    if (v.$part >= parts.length) damaged = true
    return parts[v.$part]
  })
  return damaged ? null : { value }
}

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

  const { type, body } = frameArguments(args)
  let response
  try {
    response = await fetch('/__cmd/' + encodeURIComponent(name), {
      method: 'POST',
      headers: {
        'Content-Type': type,
        Accept: ACCEPT,
        'X-Brevane-Token': bridge.token,
      },
      body,
    })
  } catch (err) {
    throw `Command ${name} could not reach the native side: ${err?.message ?? err}`
  }

  if (response.status === 200) {
    const answerType = response.headers.get('Content-Type') ?? ''
    if (answerType.startsWith('application/octet-stream')) {
      return new Uint8Array(await response.arrayBuffer())
    }
    if (answerType.startsWith(PARTS_TYPE)) {
      const framed = await response
        .arrayBuffer()
        .then(unframeAnswer, () => null)
        .catch(() => null)
      if (!framed) throw `Command ${name} answered with a damaged body`
      return framed.value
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
