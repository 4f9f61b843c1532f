// A set that holds only the current value of getter, changed one entry at a
// time: whatever reads set.has(x) is drawn again only when x becomes or stops
// being the value, so a long list does not redraw every entry when it moves.
import { shallowReactive, watch } from 'vue'

export function keyedValue(getter) {
  const at = shallowReactive(new Set())
  watch(
    getter,
    (n, old) => {
      at.delete(old)
      at.add(n)
    },
    { immediate: true },
  )
  return at
}

// Makes set hold the entries of next and no others, one entry at a time, so
// only what reads an entry that came or went is drawn again. False when it
// held them already.
export function syncSet(set, next) {
  let changed = false
  for (const x of [...set]) if (!next.has(x)) changed = set.delete(x) || changed
  for (const x of next) if (!set.has(x)) changed = !!set.add(x)
  return changed
}

// Makes map hold the items of list grouped by keyOf, in list order; a key's
// entry is replaced only when its items change, so only what reads that key
// is drawn again (hits arriving on a few pages redraw those pages alone).
export function syncGroups(map, list, keyOf) {
  const next = new Map()
  for (const item of list) {
    const key = keyOf(item)
    if (!next.has(key)) next.set(key, [])
    next.get(key).push(item)
  }
  for (const key of [...map.keys()]) if (!next.has(key)) map.delete(key)
  for (const [key, items] of next) {
    const old = map.get(key)
    if (!old || old.length !== items.length || old.some((x, i) => x !== items[i])) map.set(key, items)
  }
}
