// Zoom and fit: a zoom change keeps the point it is anchored on (the view's
// centre, the pointer, the page being read) where it was in the view; fit
// modes follow the view's size; Ctrl+wheel zooms about the pointer.
import { computed, ref, watch } from 'vue'
import { wheelZoom } from '../../services/view.js'
import { anchorAt, DEFAULT_PAGE, fitZoomFor, scrollForAnchor } from '../geometry.js'

/**
 * @param {{document: () => object, app: object, container: import('vue').Ref, view: object, frameBox?: (pos: number) => object | null}} options
 *   view: the page rendering (pages, zoom, pageViewports, settle)
 *   frameBox: where the frame of a page position stands in the scrolled content, built or not
 */
export function useZoomFit({ document, app, container, view, frameBox = () => null }) {
  const { pages, zoom, pageViewports } = view
  const docId = () => document().id
  let fitFrame = 0
  let resizeObserver = null

  // The page frames where they are now, in the scrolled content.
  function frameBoxes(only = null) {
    const el = container.value
    if (!el) return []
    const base = el.getBoundingClientRect()
    const out = []
    const frames = el.querySelectorAll(only === null ? '.pdf-page-wrapper' : `.pdf-page-wrapper[data-page="${only + 1}"]`)
    // Only the frames near the view are built; the page a new zoom keeps in
    // view may stand among the others once the rows have their new heights.
    if (only !== null && !frames.length) {
      const box = frameBox(only)
      return box ? [box] : []
    }
    for (const f of frames) {
      const pos = Number(f.dataset.page) - 1
      const r = f.getBoundingClientRect()
      out.push({
        pos,
        left: r.left - base.left - el.clientLeft + el.scrollLeft,
        top: r.top - base.top - el.clientTop + el.scrollTop,
        width: r.width,
        height: r.height,
      })
    }
    return out
  }
  const scrollOf = (el) => ({ left: el.scrollLeft, top: el.scrollTop })
  // The point at the view's centre (keys, buttons, the zoom box), or the given
  // client point (the wheel); only: anchor on that page position.
  function anchorHere(clientX = null, clientY = null, only = null) {
    const el = container.value
    if (!el) return null
    const base = el.getBoundingClientRect()
    const x = clientX === null ? el.clientWidth / 2 : clientX - base.left - el.clientLeft
    const y = clientY === null ? el.clientHeight / 2 : clientY - base.top - el.clientTop
    return anchorAt(frameBoxes(only), { x: x + el.scrollLeft, y: y + el.scrollTop }, scrollOf(el))
  }
  let pendingAnchor = null
  // The anchor a new zoom is laid out about: the one its cause set, else the view's centre.
  function takeAnchor(zoomChanged) {
    const anchor = zoomChanged ? (pendingAnchor ?? anchorHere()) : null
    pendingAnchor = null
    return anchor
  }
  // The point at the view's centre, taken on the frame at this page position.
  const anchorOn = (pos) => anchorHere(null, null, pos)
  function restoreAnchor(anchor) {
    const el = container.value
    if (!anchor || !el) return
    const [frame] = frameBoxes(anchor.pos)
    if (!frame) return
    const to = scrollForAnchor(anchor, frame)
    view.settle()
    el.scrollLeft = to.left
    el.scrollTop = to.top
  }

  // Fit. The zoom follows from the page's size in page units and the view's
  // inner size, neither of which the fit changes, so it settles at once; it is
  // worked out again only when one of them, the mode or the spread view changes.
  const area = ref({ width: 0, height: 0 })
  function measureArea() {
    const el = container.value
    if (!el) return
    const style = getComputedStyle(el)
    const next = {
      width: el.clientWidth - parseFloat(style.paddingLeft || 0) - parseFloat(style.paddingRight || 0),
      height: el.clientHeight - parseFloat(style.paddingTop || 0) - parseFloat(style.paddingBottom || 0),
    }
    if (next.width !== area.value.width || next.height !== area.value.height) area.value = next
  }
  const fitPage = computed(() => pages.value[Math.max(0, Math.min(pages.value.length - 1, (document().currentPage || 1) - 1))])
  // The fitted page's size in page units, rounded so a new viewport of the same page changes nothing.
  const fitSize = computed(() => {
    const page = fitPage.value
    const vp = page && pageViewports.get(page.originalPageIndex)
    const r = (v) => Math.round(v * 100) / 100
    if (vp?.zoom) return { width: r(vp.width / vp.zoom), height: r(vp.height / vp.zoom) }
    if (page) return view.shownSize(page)
    return { ...DEFAULT_PAGE }
  })
  const fitKey = computed(() => {
    const mode = document().fitMode
    if (!mode) return ''
    return JSON.stringify([mode, !!app.spreadView, fitSize.value, area.value])
  })
  function applyFit() {
    const mode = document().fitMode
    if (!mode || !container.value) return
    measureArea()
    const next = fitZoomFor(mode, fitSize.value, area.value, app.spreadView, zoom.value)
    if (next === null) return
    // The page being read stays in view.
    pendingAnchor = anchorHere(null, null, fitPage.value ? pages.value.indexOf(fitPage.value) : null)
    app.setZoom(docId(), next, true)
  }
  function scheduleFit() {
    if (fitFrame) return
    fitFrame = requestAnimationFrame(() => {
      fitFrame = 0
      applyFit()
    })
  }
  watch(fitKey, (key) => key && scheduleFit())
  function fitToWidth() {
    app.setFitMode(docId(), 'width')
    applyFit()
  }

  // Ctrl+wheel (and a touchpad's pinch, which arrives as one) zooms about the pointer.
  function onWheel(e) {
    if (!(e.ctrlKey || e.metaKey)) return
    e.preventDefault()
    const next = wheelZoom(zoom.value, e.deltaY)
    if (next === zoom.value) return
    pendingAnchor = anchorHere(e.clientX, e.clientY)
    app.setZoom(docId(), next)
  }

  function start() {
    container.value.addEventListener('wheel', onWheel, { passive: false })
    // Only a fit needs the size now (asking for it lays the new view out);
    // the observer below takes it once the view is laid out anyway.
    if (document().fitMode) measureArea()
    if (typeof ResizeObserver !== 'undefined') {
      resizeObserver = new ResizeObserver(measureArea)
      resizeObserver.observe(container.value)
    }
  }
  function stop() {
    container.value?.removeEventListener('wheel', onWheel)
    if (fitFrame) cancelAnimationFrame(fitFrame)
    resizeObserver?.disconnect()
  }

  return { takeAnchor, anchorOn, restoreAnchor, fitToWidth, start, stop }
}
