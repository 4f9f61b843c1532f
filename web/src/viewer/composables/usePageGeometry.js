// The page geometry of the view: each page's viewport at the current zoom
// and rotation, and the sizes and frames the layers map their points through.
import { computed, reactive, toRaw } from 'vue'
import { DEFAULT_PAGE, normalRotation, unrotatedSize } from '../geometry.js'

/**
 * @param {() => object} document
 * @param {() => number} [shapes] the document's count of changes of its pages' turns and sizes in place
 */
export function usePageGeometry(document, shapes = () => 0) {
  const zoom = computed(() => document().zoom || 1)
  const pages = computed(() => document().pages ?? [])
  // By originalPageIndex: the pixel size of the page and the first two numbers of its view box.
  const pageViewports = reactive(new Map())
  // The rotation each page's viewport was made for.
  const renderedRotation = new Map()

  // The page's size as shown, in page units, before its viewport is known:
  // its record holds the size as shown (a quarter turn swaps it).
  function shownSize(page) {
    const turned = normalRotation(page?.rotation) % 180 !== 0
    if (!page?.width) return turned ? { width: DEFAULT_PAGE.height, height: DEFAULT_PAGE.width } : { ...DEFAULT_PAGE }
    return { width: page.width, height: page.height }
  }

  function viewportOf(pos) {
    const page = pages.value[pos]
    const vp = page && pageViewports.get(page.originalPageIndex)
    if (vp) return vp
    const z = zoom.value
    const size = shownSize(page)
    return { width: size.width * z, height: size.height * z, offsetX: 0, offsetY: 0 }
  }

  // Every page's height as shown, in pixels, for laying out the whole column.
  // It follows the page list, the viewports taken and the document's one count
  // of turns and sizes, and reads each page's record as it is: a turn of every
  // page wakes it once, not three times a page.
  function shownHeights() {
    shapes()
    const z = zoom.value
    const known = pageViewports.size ? toRaw(pageViewports) : null
    return pages.value.map(toRaw).map((page) => known?.get(page.originalPageIndex)?.height ?? shownSize(page).height * z)
  }

  // The zoom the viewport was made at goes with it: sizes in page units never
  // mix a viewport of one zoom with another zoom.
  function storeViewport(page, vp, z = zoom.value) {
    pageViewports.set(page.originalPageIndex, {
      width: vp.width,
      height: vp.height,
      offsetX: vp.viewBox[0],
      offsetY: vp.viewBox[1],
      unit: vp.userUnit || 1,
      zoom: z,
    })
    renderedRotation.set(page.originalPageIndex, normalRotation(page.rotation))
  }
  // The viewports taken at another zoom, at this one.
  function rescaleViewports(z) {
    for (const [opi, vp] of pageViewports) {
      if (vp.zoom !== z) pageViewports.set(opi, { ...vp, width: (vp.width / vp.zoom) * z, height: (vp.height / vp.zoom) * z, zoom: z })
    }
  }
  function geomOf(page) {
    const vp = pageViewports.get(page.originalPageIndex)
    return vp ? { ...vp, zoom: zoom.value } : null
  }
  function unrotatedOf(page) {
    const vp = pageViewports.get(page.originalPageIndex)
    return vp ? unrotatedSize(vp, zoom.value, page.rotation) : null
  }
  // The page's unrotated size for its marks, before its viewport is known too.
  function markSize(page) {
    const known = unrotatedOf(page)
    if (known) return known
    const w = page.width || DEFAULT_PAGE.width
    const h = page.height || DEFAULT_PAGE.height
    return normalRotation(page.rotation) % 180 && page.width ? { width: h, height: w } : { width: w, height: h }
  }
  // The page frame the object marks are mapped through.
  function markFrame(page) {
    const vp = pageViewports.get(page.originalPageIndex)
    return {
      ...markSize(page),
      rotation: normalRotation(page.rotation),
      zoom: zoom.value,
      offsetX: vp?.offsetX ?? 0,
      offsetY: vp?.offsetY ?? 0,
      unit: vp?.unit ?? 1,
    }
  }

  return {
    zoom,
    pages,
    pageViewports,
    renderedRotation,
    viewportOf,
    shownSize,
    shownHeights,
    storeViewport,
    rescaleViewports,
    geomOf,
    unrotatedOf,
    markSize,
    markFrame,
  }
}
