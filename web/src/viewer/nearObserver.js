// Long lists (the pages of the view, the thumbnails of the page panel) are
// watched by an intersection observer only around the scrolled part: the
// browser works out the intersection of every observed element on every
// frame, so observing each page of a 2,000-page document made every scroll
// step wait on thousands of them.

// The first and last index of the boxes that meet [top, bottom]. The boxes
// come in list order with tops and bottoms that never decrease (a column, or
// a grid whose cells in a row are equally tall). When none meets, last is
// first - 1 and first is where such a box would be.
export function nearRange(count, boxOf, top, bottom) {
  let lo = 0
  let hi = count
  while (lo < hi) {
    const mid = (lo + hi) >> 1
    if (boxOf(mid).bottom < top) lo = mid + 1
    else hi = mid
  }
  const first = lo
  hi = count
  while (lo < hi) {
    const mid = (lo + hi) >> 1
    if (boxOf(mid).top <= bottom) lo = mid + 1
    else hi = mid
  }
  return [first, lo - 1]
}

/**
 * An intersection observer over the elements of a scrolled list that are
 * near its view: `spare` elements beyond those within `margin` pixels of the
 * view on either side. An element that leaves this window while it was
 * intersecting is handed to the callback as a non-intersecting entry, so the
 * callback sees the same comings and goings as with every element observed.
 * @param {Element} root the scrolled element
 * @param {() => ArrayLike<Element>} items the list's elements in order
 * @param {(entries: Array<{target: Element, isIntersecting: boolean, intersectionRatio: number}>) => void} callback
 * @param {{margin?: number, spare?: number, rootMargin?: string, threshold?: number|number[]}} options
 */
export function observeNear(root, items, callback, { margin = 0, spare = 8, rootMargin, threshold } = {}) {
  let watched = new Set()
  const inside = new Set()
  const observer = new IntersectionObserver(
    (entries) => {
      const live = entries.filter((e) => watched.has(e.target))
      for (const e of live) {
        if (e.isIntersecting) inside.add(e.target)
        else inside.delete(e.target)
      }
      if (live.length) callback(live)
    },
    { root, rootMargin, threshold },
  )

  function update() {
    const view = root.getBoundingClientRect()
    // A hidden list keeps its window till it shows again.
    if (!view.width && !view.height) return
    const list = items()
    const count = list.length
    const [first, last] = count ? nearRange(count, (i) => list[i].getBoundingClientRect(), view.top - margin, view.bottom + margin) : [0, -1]
    const next = new Set()
    for (let i = Math.max(0, first - spare); i <= Math.min(count - 1, Math.max(last, first) + spare); i++) next.add(list[i])
    const left = []
    for (const el of watched) {
      if (next.has(el)) continue
      observer.unobserve(el)
      if (inside.delete(el)) left.push({ target: el, isIntersecting: false, intersectionRatio: 0 })
    }
    for (const el of next) if (!watched.has(el)) observer.observe(el)
    watched = next
    if (left.length) callback(left)
  }

  root.addEventListener('scroll', update, { passive: true })
  const resized = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(update)
  resized?.observe(root)
  update()
  return {
    // The list or its layout changed: the window is worked out again.
    update,
    disconnect() {
      root.removeEventListener('scroll', update)
      resized?.disconnect()
      observer.disconnect()
      watched.clear()
      inside.clear()
    },
  }
}
