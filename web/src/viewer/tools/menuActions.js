// The annotation menu's changes, as records for the store.

export const OFFSET = 20

export function shiftedCopy(a, id, now = new Date()) {
  const out = { ...a, id, x: a.x + OFFSET, y: a.y + OFFSET, createdAt: now, updatedAt: now }
  if (a.points) out.points = a.points.map((p) => ({ x: p.x + OFFSET, y: p.y + OFFSET }))
  if (a.richContent) out.richContent = a.richContent.map((s) => ({ ...s }))
  delete out.groupId
  return out
}

// A grouped mark stands for its whole group.
export const groupOf = (a, page) => (a.groupId ? page.filter((b) => b.groupId === a.groupId) : [a])

export function withColor(a, color, now = new Date()) {
  const out = { ...a, color, updatedAt: now }
  if (a.type === 'text' && a.richContent) out.richContent = a.richContent.map(({ color: _, ...s }) => s)
  return out
}

export function withFont(a, patch, key, now = new Date()) {
  const out = { ...a, ...patch, updatedAt: now }
  if (a.richContent)
    out.richContent = a.richContent.map((s) => {
      const c = { ...s }
      delete c[key]
      return c
    })
  return out
}

// Copies of a picture for every other page that has no like one near the same place.
export function copiesForAllPages(a, pages, makeId, now = new Date()) {
  const out = []
  for (const page of pages) {
    if (page.pageNumber === a.pageNumber) continue
    const twin = (page.annotations ?? []).some((b) => b.type === a.type && b.imageData === a.imageData && Math.abs(b.x - a.x) <= 1 && Math.abs(b.y - a.y) <= 1)
    if (!twin) out.push({ ...a, id: makeId(), pageNumber: page.pageNumber, createdAt: now, updatedAt: now })
  }
  return out
}
