// node-forge is large and only signing and checking signatures need it.
let loading = null
export function loadForge() {
  loading ??= import('node-forge').then((m) => m.default ?? m)
  return loading
}

// forge works on "binary strings": one character per byte.
export function toBinary(bytes, start = 0, end = bytes.length) {
  let out = ''
  for (let i = start; i < end; i += 32768) out += String.fromCharCode.apply(null, bytes.subarray(i, Math.min(end, i + 32768)))
  return out
}

// A subject or issuer as people know it.
export function displayName(name) {
  for (const key of ['CN', 'O', 'E']) {
    const v = name?.getField?.(key)?.value
    if (v) return v
  }
  const mail = name?.getField?.({ name: 'emailAddress' })?.value
  return mail || 'Unknown'
}
