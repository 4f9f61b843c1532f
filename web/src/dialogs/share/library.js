// The library list as shown: filtered, grouped by folder in order of first appearance.
export function groupRows(rows, filter) {
  const needle = String(filter ?? '')
    .trim()
    .toLowerCase()
  const groups = new Map()
  for (const row of rows ?? []) {
    if (needle && !`${row.folder ?? ''}/${row.name}`.toLowerCase().includes(needle)) continue
    const folder = row.folder ?? ''
    if (!groups.has(folder)) groups.set(folder, { folder, rows: [] })
    groups.get(folder).rows.push(row)
  }
  return [...groups.values()]
}

export const KIND_KEYS = {
  found: 'share.history.kindFound',
  added: 'share.history.kindAdded',
  save: 'share.history.kindSave',
  check_in: 'share.history.kindCheckIn',
  restore: 'share.history.kindRestore',
  disk: 'share.history.kindDisk',
}
