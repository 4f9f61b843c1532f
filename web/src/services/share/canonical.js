// The canonical form of an office item: compact JSON with sorted keys and
// dates as ISO text, so equal values give equal texts.

export function plain(value) {
  if (value instanceof Date) return value.toISOString()
  if (Array.isArray(value)) return value.map(plain)
  if (value && typeof value === 'object') {
    if (typeof value.toJSON === 'function' && !(value instanceof Date)) return plain(value.toJSON())
    const out = {}
    for (const key of Object.keys(value).sort()) {
      if (value[key] !== undefined && typeof value[key] !== 'function') out[key] = plain(value[key])
    }
    return out
  }
  return value
}

/** Compact JSON with sorted keys, dates as ISO text: equal values give equal texts. */
export const canonical = (value) => JSON.stringify(plain(value) ?? null)
