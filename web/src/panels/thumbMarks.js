// When a thumbnail is drawn again for its page's marks. The store replaces a
// mark's record when the mark changes, so a thumbnail knows its marks by the
// records it was drawn with: another record, one more or one fewer means the
// page looks different now.
import { toRaw } from 'vue'

// Marks changed this long ago, and no later, are drawn into the thumbnails:
// a run of edits costs one drawing, not one each.
export const MARKS_SETTLE_MS = 400

const NONE = Object.freeze([])

/** The page's mark records as a thumbnail is drawn with them (a copy: the store's list changes in place). */
export const marksOf = (page) => [...(toRaw(page?.annotations) ?? NONE)]

/** Whether a thumbnail drawn with these records still shows the page's marks. */
export function showsMarks(drawn, page) {
  const now = toRaw(page?.annotations) ?? NONE
  if (!drawn || drawn.length !== now.length) return false
  return drawn.every((m, i) => toRaw(m) === toRaw(now[i]))
}

/** A trailing debounce: run() once `delay` ms after the last poke(). */
export function settler(delay, run) {
  let timer = null
  return {
    poke() {
      clearTimeout(timer)
      timer = setTimeout(() => {
        timer = null
        run()
      }, delay)
    },
    stop() {
      clearTimeout(timer)
      timer = null
    },
  }
}
