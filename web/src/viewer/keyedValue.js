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
