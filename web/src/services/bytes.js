// Document bytes across the command boundary. The bridge sends byte arrays as
// binary parts; older answers may still be Base64 text or arrays of byte
// values, and every form becomes a Uint8Array before use.

const PIECE = 32768

// In pieces, so no single conversion passes more arguments than the engine allows.
export function uint8ArrayToBase64(bytes) {
  const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes ?? [])
  const parts = []
  for (let i = 0; i < data.length; i += PIECE) {
    parts.push(String.fromCharCode.apply(null, data.subarray(i, i + PIECE)))
  }
  return btoa(parts.join(''))
}

export function base64ToUint8Array(text) {
  const binary = atob(text)
  const out = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i)
  return out
}

// An answer that already is a byte array is used as it is.
export function toBytes(value) {
  if (value instanceof Uint8Array) return value
  if (value instanceof ArrayBuffer) return new Uint8Array(value)
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength)
  if (Array.isArray(value)) return Uint8Array.from(value)
  if (typeof value === 'string') return base64ToUint8Array(value)
  throw new TypeError('Expected document bytes')
}

/** "n B", kilobytes with one decimal, or megabytes with two. */
export function formatSize(bytes) {
  const n = Number(bytes) || 0
  if (n < 1024) return `${n} B`
  if (n < 1048576) return `${(n / 1024).toFixed(1)} KB`
  return `${(n / 1048576).toFixed(2)} MB`
}
