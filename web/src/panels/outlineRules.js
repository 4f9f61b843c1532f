// The outline panel's tree as a flat list of rows, and its edits, each
// answering a new tree so the store gets the whole outline at once.

/** Depth-first rows {item, depth, path}; collapsed items hide their children. */
export function flatRows(items, depth = 0, path = []) {
  const rows = []
  ;(items ?? []).forEach((item, i) => {
    const here = [...path, i]
    rows.push({ item, depth, path: here })
    if (item.children?.length && item.expanded !== false) rows.push(...flatRows(item.children, depth + 1, here))
  })
  return rows
}

// A copy of the tree with the item at path replaced by fn(item) (null removes it).
export function updateAt(items, path, fn) {
  const [i, ...rest] = path
  const out = [...(items ?? [])]
  if (!rest.length) {
    const next = fn(out[i])
    if (next === null) out.splice(i, 1)
    else out[i] = next
    return out
  }
  out[i] = { ...out[i], children: updateAt(out[i].children, rest, fn) }
  return out
}

/** The new title, or null when a rename changes nothing. */
export function renamed(item, text) {
  const title = String(text ?? '').trim()
  return title && title !== item.title ? title : null
}

/** A clipping's age as a catalogue key and params. */
export function ageOf(createdAt, now) {
  const ms = now - new Date(createdAt).getTime()
  const minutes = Math.floor(ms / 60000)
  if (minutes < 1) return { key: 'clipboard.justNow' }
  if (minutes < 60) return { key: 'clipboard.minutesAgo', params: { count: minutes } }
  const hours = Math.floor(minutes / 60)
  if (hours < 24) return { key: 'clipboard.hoursAgo', params: { count: hours } }
  const days = Math.floor(hours / 24)
  if (days < 7) return { key: 'clipboard.daysAgo', params: { count: days } }
  return null
}
