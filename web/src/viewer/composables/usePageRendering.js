// The view's pages: each drawn to an image only when it comes near the view
// (through the shared render queue), dropped again when it goes far, with the
// text items, links and notes read beside it; the current page followed from
// what is visible; the render cache used when a document is shown again.
import { computed, nextTick, reactive, ref, shallowReactive, toRaw, watch } from 'vue'
import { newId } from '../../services/ids.js'
import { adoptPicture, preview, viewDrawn, viewReady, viewUp } from '../openingPreview.js'
import { drawPagePicture } from '../../services/pdf/pagePicture.js'
import { loadEditing } from '../../services/pdf/editingLoader.js'
import { pagesReadBehind, takeFirstPageAnswer } from '../../services/pdf/pdfService.js'
import { note, timed } from '../../services/diagnostics.js'
import { noteSpan } from '../../services/timings.js'
import { renderCache } from '../../services/view.js'
import {
  chooseCurrentPage,
  evictable,
  KEPT_WINDOW,
  keepTextItems,
  linkRect,
  normalRotation,
  OBSERVED_SPARE,
  OBSERVER_MARGIN,
  OBSERVER_MARGIN_PX,
  OBSERVER_THRESHOLDS,
  pointDepth,
  RENDER_DEBOUNCE_MS,
  renderPlan,
  SCROLL_SETTLE_MS,
} from '../geometry.js'
import { useFormFields } from '../forms/useFormFields.js'
import { usePageGeometry } from './usePageGeometry.js'
import { observeNear } from '../nearObserver.js'
import { syncSet } from '../keyedValue.js'
import { PAGE, renderQueue } from '../renderQueue.js'

// After the next frame is painted, and what waited for it has run: long
// work split at these points leaves pointer and keys answered in between.
export const painted = () =>
  new Promise((resolve) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => setTimeout(resolve, 0)) : setTimeout(resolve, 0)))

/**
 * @param {{document: () => object, app: object, container: import('vue').Ref, pdfDoc: object, xfa: object,
 *   anchors: () => {takeAnchor: (changed: boolean) => object, restoreAnchor: (anchor: object) => void},
 *   frameBox?: (pos: number) => {left: number, top: number, width: number, height: number} | null}} options
 *   frameBox: where the frame of a page position stands in the scrolled content, built or not
 */
export function usePageRendering({ document, app, container, pdfDoc, xfa, anchors, frameBox = () => null }) {
  const loading = ref(false)
  // Per-page state, keyed by originalPageIndex.
  const renderedPages = reactive(new Map())
  // Pictures of turned pages drawn before the turn, shown turned till their new
  // one is drawn: src, the rotation they were drawn at and their pixel size.
  const turnedPictures = shallowReactive(new Map())
  const textLayers = reactive(new Map())
  const formFields = reactive(new Map())
  const formFieldValues = reactive({})
  const links = reactive(new Map())
  // Notes of other programs that have no appearance of their own: drawn as an icon.
  const notes = reactive(new Map())
  const forms = useFormFields({ app, document, fields: formFields, values: formFieldValues, newId })
  let calculationOrder = null
  const visible = new Set()
  const ratios = new Map()
  const lane = renderQueue.lane(PAGE)
  let drainTimer = null
  let observer = null
  let settleTimer = null
  let programmaticScroll = false
  let pageChangeFromViewer = false
  let lastRenderZoom = null
  let loadGeneration = 0
  // The bytes the known page viewports were taken from.
  let viewportsOf = null

  const docId = () => document().id
  const data = () => toRaw(document().data)
  const geometry = usePageGeometry(document, () => app.pageShapes[docId()])
  const { zoom, pages, pageViewports, renderedRotation, storeViewport } = geometry
  const positionOf = computed(() => new Map(pages.value.map((p, i) => [p.originalPageIndex, i])))

  // Form widgets are drawn by the form-field layer over the page, so not twice:
  // each page's widgets are hidden before the page is drawn.
  function hideWidgets(doc, annotations) {
    for (const a of annotations) if (a.subtype === 'Widget' && a.id) doc.annotationStorage.setValue(a.id, { noView: true })
  }

  // The drawing under way for each page (load and rotation): a page asked for
  // again while it is being drawn is not drawn twice, which would swap its
  // picture for an equal one just after it showed.
  const drawing = new Map()

  async function renderPage(opi) {
    const doc = pdfDoc.current()
    if (!doc || renderedPages.has(opi)) return
    const pos = positionOf.value.get(opi)
    const page = pages.value[pos]
    if (!page) return
    const generation = loadGeneration
    const z = zoom.value
    const rotation = normalRotation(page.rotation)
    const key = `${generation}:${rotation}`
    if (drawing.get(opi) === key) return
    drawing.set(opi, key)
    note('render/page', String(page.pageNumber))
    let proxy = null
    // A newer load or zoom owns the page now.
    const stale = () => generation !== loadGeneration || pdfDoc.destroyed || normalRotation(page.rotation) !== rotation
    // The view moved on while the page was drawn: a page far from it keeps no image.
    const far = () => evictable(visiblePositions(), pages.value.length, [pos]).length > 0
    try {
      proxy = await doc.getPage(opi + 1)
      if (document().isXfa) {
        const laid = await xfa.layOut(proxy, z)
        if (stale() || !laid || far()) return
        if (!pageViewports.has(opi)) storeViewport(page, laid.viewport, z)
        xfa.pages.set(opi, laid.markup)
        renderedPages.set(opi, 'xfa')
        return
      }
      const vp = proxy.getViewport({ scale: z, rotation })
      const annotations = (await firstAnswer(doc, opi, 'annotations', () => proxy.getAnnotations())) ?? []
      if (annotations.some((a) => a.subtype !== 'Link' && a.subtype !== 'Widget')) await pdfDoc.writtenKnown()
      hideWidgets(doc, annotations)
      // Page 1 as the opening picture drew it, when nothing the view draws differs.
      const asked = globalThis.performance?.now() ?? 0
      const early =
        opi === 0 && !rotation && !annotations.some((a) => a.subtype === 'Widget' || pdfDoc.isWritten(a.id)) ? await adoptPicture(docId(), data(), z) : null
      if (early) noteSpan('open/picture adopted', asked)
      const image = early ?? (await drawPage(proxy, vp, page.pageNumber))
      // A picture standing in turned is swapped for one ready to show, not one still being decoded.
      if (turnedPictures.has(opi)) await decoded(image)
      if (stale() || far()) return
      // The image shows at once; the text and links follow.
      if (!pageViewports.has(opi)) storeViewport(page, vp, z)
      renderedPages.set(opi, image)
      turnedPictures.delete(opi)
      // The first page shown is the view's: the opening picture over it lets the pointer through.
      if (pos === 0) viewReady(docId())
      const text = keepTextItems((await firstAnswer(doc, opi, 'text', () => proxy.getTextContent())).items, proxy)
      const found = []
      const icons = []
      calculationOrder ??= await firstAnswer(doc, opi, 'order', () => doc.getCalculationOrderIds()).catch(() => null)
      for (const a of annotations) {
        if (a.subtype === 'Link' && typeof a.url === 'string' && Array.isArray(a.rect)) found.push({ url: a.url, ...linkRect(a.rect, vp, z) })
        if (a.subtype === 'Text' && !a.hasAppearance && Array.isArray(a.rect) && !pdfDoc.isWritten(a.id) && !(a.annotationFlags & 2)) {
          const words = [a.titleObj?.str, a.contentsObj?.str].filter(Boolean).join(': ')
          icons.push({ id: a.id, text: words, color: noteColor(a.color), ...linkRect(a.rect, vp, z) })
        }
      }
      if (stale() || !renderedPages.has(opi)) return
      // Fields are kept in the page's unrotated frame, as marks are: a turn moves none of them.
      if (!formFields.has(opi)) forms.readPage(page, annotations, proxy.getViewport({ scale: z, rotation: 0 }), z, calculationOrder)
      textLayers.set(opi, text)
      links.set(opi, found)
      notes.set(opi, icons)
    } catch (err) {
      console.error(`PDFViewer: Error rendering page ${opi}:`, err)
    } finally {
      if (drawing.get(opi) === key) drawing.delete(opi)
      proxy?.cleanup?.()
    }
  }

  // Page 1's answers were asked with the load; asked again if that failed.
  const firstAnswer = (doc, opi, kind, ask) => takeFirstPageAnswer(doc, opi + 1, kind)?.catch(ask) ?? ask()

  async function drawPage(proxy, vp, pageNumber) {
    const image = await timed(`render/canvas ${pageNumber}`, () => drawPagePicture(proxy, vp))
    note('render/encode', `page ${pageNumber} to an image`)
    return image
  }

  async function decoded(src) {
    if (typeof Image === 'undefined') return
    const img = new Image()
    img.src = src
    await img.decode?.().catch(() => {})
  }

  const noteColor = (c) => (c && c.length === 3 ? `rgb(${c[0]}, ${c[1]}, ${c[2]})` : '#f5c400')

  const visiblePositions = () => [...visible].map((o) => positionOf.value.get(o)).filter((p) => p !== undefined)

  // Pages near the view and near the current page carry their mark layers, their
  // number and their waiting spinner; a far page is a bare frame, so opening and scrolling a
  // long document do not build hundreds of layers nobody sees (each turning
  // spinner costs the web process a compositing layer of its own).
  // Changed one entry at a time: a page coming near redraws its own row only.
  const near = shallowReactive(new Set())
  function updateNear() {
    const count = pages.value.length
    const centres = visiblePositions()
    centres.push(Math.max(0, (document().currentPage || 1) - 1))
    const next = new Set()
    for (const c of centres) for (let q = Math.max(0, c - KEPT_WINDOW); q <= Math.min(count - 1, c + KEPT_WINDOW); q++) next.add(q)
    syncSet(near, next)
  }
  // Till the view is up in place of the opening picture only page 1's frame
  // carries its layers.
  const isNear = (pos) => (preview.coming === docId() ? pos === 0 : pages.value.length <= 2 * KEPT_WINDOW + 1 || near.has(pos))
  updateNear()

  function onIntersect(entries) {
    for (const entry of entries) {
      const n = Number(entry.target.dataset.page)
      const page = pages.value[n - 1]
      if (!page) continue
      if (entry.isIntersecting) {
        ratios.set(n, entry.intersectionRatio)
        visible.add(page.originalPageIndex)
      } else {
        ratios.delete(n)
        visible.delete(page.originalPageIndex)
      }
    }
    const count = pages.value.length
    const shown = visiblePositions()
    if (renderedPages.size || turnedPictures.size) {
      const rendered = [...renderedPages.keys(), ...turnedPictures.keys()].map((o) => positionOf.value.get(o)).filter((p) => p !== undefined)
      for (const pos of evictable(shown, count, rendered)) {
        const opi = pages.value[pos].originalPageIndex
        renderedPages.delete(opi)
        turnedPictures.delete(opi)
        textLayers.delete(opi)
        xfa.pages.delete(opi)
      }
    }
    updateNear()
    const winner = chooseCurrentPage(ratios)
    if (winner != null && winner !== document().currentPage && !programmaticScroll) {
      pageChangeFromViewer = true
      app.setCurrentPage(docId(), winner)
    }
    // Pages that left the view while they waited are not drawn.
    const plan = renderPlanOf(shown, count)
    if (plan.length) lane.hold()
    lane.replace(plan.map((opi) => [opi, () => renderPage(opi)]))
    if (plan.length) {
      clearTimeout(drainTimer)
      drainTimer = setTimeout(lane.release, RENDER_DEBOUNCE_MS)
    }
  }
  const renderPlanOf = (shown, count) =>
    renderPlan(shown, count, (q) => renderedPages.has(pages.value[q].originalPageIndex)).map((pos) => pages.value[pos].originalPageIndex)

  // Only the pages around the scrolled part are observed (see nearObserver.js).
  function observe() {
    observer?.disconnect()
    visible.clear()
    ratios.clear()
    if (!container.value || typeof IntersectionObserver === 'undefined') return
    const frames = container.value.getElementsByClassName('pdf-page-wrapper')
    observer = observeNear(container.value, () => frames, onIntersect, {
      margin: OBSERVER_MARGIN_PX,
      spare: OBSERVED_SPARE,
      rootMargin: OBSERVER_MARGIN,
      threshold: OBSERVER_THRESHOLDS,
    })
  }

  // Settled once the current load has drawn its first page (or given up): the
  // thumbnails wait for it, so they never stand before page 1.
  let firstDrawn = null
  let settleFirst = () => {}
  function newFirstDrawn() {
    settleFirst()
    firstDrawn = new Promise((resolve) => (settleFirst = resolve))
  }
  newFirstDrawn()

  async function loadAndRender() {
    const generation = ++loadGeneration
    newFirstDrawn()
    const bytes = data()
    if (!bytes) {
      console.log('PDFViewer: No document data')
      settleFirst()
      return
    }
    lane.clear()
    // A long document's other pages, read behind the view, go to its record.
    if (document().pagesPending) {
      const id = docId()
      // Bytes read whole (none read behind) leave the record as it is.
      const read = pagesReadBehind(bytes) ?? Promise.resolve(null)
      read.then(async (rest) => {
        if (!app.documentById(id)?.pagesPending) return
        // The page in view stays where it is as the other pages take their own sizes.
        const anchor = docId() === id && container.value ? anchors().takeAnchor(true) : null
        app.completePages(id, bytes, rest)
        await nextTick()
        if (anchor && docId() === id) anchors().restoreAnchor(anchor)
      })
    }
    // A zoom change keeps its anchored point where it was in the view.
    const anchor = anchors().takeAnchor(lastRenderZoom != null && lastRenderZoom !== zoom.value)
    if (!document().isXfa) {
      const hit = renderCache.get(docId(), zoom.value, bytes.length)
      if (hit) {
        console.log('PDFViewer: Restoring from cache for document', docId())
        turnedPictures.clear()
        for (const [map, from] of [
          [renderedPages, hit.pages],
          [textLayers, hit.textLayers],
          [pageViewports, hit.viewports],
          [formFields, hit.fields],
          [links, hit.links],
          [notes, hit.notes],
        ]) {
          map.clear()
          for (const [k, v] of from ?? []) map.set(k, v)
        }
        for (const page of pages.value) renderedRotation.set(page.originalPageIndex, normalRotation(page.rotation))
        Object.assign(formFieldValues, hit.values ?? {})
        lastRenderZoom = zoom.value
        viewportsOf = bytes
        pdfDoc.get().catch((err) => console.error('PDFViewer: could not open the document', err))
        await nextTick()
        anchors().restoreAnchor(anchor)
        observe()
        settleFirst()
        return
      }
    }
    loading.value = true
    const keepScroll = lastRenderZoom === zoom.value && container.value ? container.value.scrollTop : null
    renderedPages.clear()
    turnedPictures.clear()
    textLayers.clear()
    xfa.pages.clear()
    links.clear()
    notes.clear()
    formFields.clear()
    forms.reset()
    calculationOrder = null
    try {
      await pdfDoc.get()
      if (generation !== loadGeneration) return
      // Frames are laid out from the page records' sizes; each page's own
      // viewport is taken when it is drawn, so a long document does not wait
      // for every page object before its first page shows. A new zoom of the
      // same bytes keeps the viewports already taken: a turned page would
      // otherwise fall back to its record's size at every zoom, and under a
      // fit mode that size sets the zoom again.
      if (viewportsOf === bytes) geometry.rescaleViewports(zoom.value)
      else {
        pageViewports.clear()
        renderedRotation.clear()
        viewportsOf = bytes
      }
      lastRenderZoom = zoom.value
      // The first page is drawn while the layout settles.
      const first = pages.value[0] ? renderPage(pages.value[0].originalPageIndex) : Promise.resolve()
      await nextTick()
      if (anchor) anchors().restoreAnchor(anchor)
      else if (keepScroll != null && container.value) container.value.scrollTop = keepScroll
      await first
      console.log('PDFViewer: Rendered first page; remaining pages lazy-loaded on scroll')
    } catch (err) {
      console.error('PDFViewer: Error loading PDF:', err)
    } finally {
      if (generation === loadGeneration) {
        loading.value = false
        await nextTick()
        observe()
        settleFirst()
        releaseOpening()
      }
    }
  }

  // The opening picture of page 1 goes once this view's own first page can be seen.
  async function releaseOpening() {
    viewReady(docId())
    const img = container.value?.querySelector('.pdf-page-wrapper img.pdf-page-canvas')
    try {
      await img?.decode?.()
    } catch {
      // shown or not, the picture goes
    }
    viewDrawn(docId())
  }

  // Scrolling to a page the rest of the window chose.
  function settle() {
    programmaticScroll = true
    clearTimeout(settleTimer)
    settleTimer = setTimeout(() => (programmaticScroll = false), SCROLL_SETTLE_MS)
  }
  // A point on it (a search hit, a bookmark's destination) comes to the middle of the view.
  const aimed = () => (app.viewTarget?.documentId === docId() ? app.viewTarget : null)
  watch([() => document().currentPage, aimed], async ([n, aim], [, aimWas]) => {
    const fromViewer = pageChangeFromViewer
    pageChangeFromViewer = false
    const point = aim && aim.seq !== aimWas?.seq ? aim : null
    if (fromViewer && !point) return
    const target = point?.pageNumber ?? n
    // Only the frames near the view are built: a far one is scrolled to where it will stand.
    const frame = container.value?.querySelector(`.pdf-page-wrapper[data-page="${target}"]`)
    const box = frame ? null : frameBox(target - 1)
    const page = pages.value[target - 1]
    const c = container.value
    if ((!frame && !box) || !page || !c) return
    settle()
    if (!point) {
      if (frame) return frame.scrollIntoView({ behavior: 'smooth', block: 'start' })
      return c.scrollTo({ top: box.top, behavior: 'smooth' })
    }
    const depth = pointDepth(point, geometry.markFrame(page)) * zoom.value
    const frameTop = frame ? c.scrollTop + frame.getBoundingClientRect().top - c.getBoundingClientRect().top - c.clientTop : box.top
    c.scrollTo({ top: Math.max(0, frameTop + depth - c.clientHeight / 2), behavior: 'smooth' })
  })
  function pageClick(page) {
    if (page.pageNumber !== document().currentPage) {
      pageChangeFromViewer = true
      app.setCurrentPage(docId(), page.pageNumber)
    }
  }

  // Turning pages turns their frames at once (a quarter turn swaps the sides
  // of the known viewport) and the page being read stays where it is in the
  // view; a turned page shows its picture turned, with its text, till its new
  // one is drawn. Of the turned pages only those the near-page plan wants are
  // drawn again, the visible ones first, through the render queue.
  // Followed through the document's one count of turns (see the store's
  // pageShapesChanged), not each page's turn.
  watch(
    () => [app.pageShapes[docId()], pages.value],
    async () => {
      if (!pdfDoc.current()) return
      // A page not drawn yet turns its frame from its record's size, which turns with it.
      const currentPos = Math.max(0, (document().currentPage || 1) - 1)
      const anchor = container.value ? anchors().anchorOn?.(currentPos) : null
      let turned = false
      for (const page of pages.value) {
        const opi = page.originalPageIndex
        const before = renderedRotation.get(opi)
        const now = normalRotation(page.rotation)
        if (before === undefined || before === now) continue
        turned = true
        const vp = pageViewports.get(opi)
        const image = renderedPages.get(opi)
        if (image && image !== 'xfa' && vp && !turnedPictures.has(opi))
          turnedPictures.set(opi, { src: image, rotation: before, width: vp.width, height: vp.height })
        renderedPages.delete(opi)
        // Links and notes were placed for the old turn; the text is laid out unrotated.
        links.delete(opi)
        notes.delete(opi)
        if (!vp) {
          renderedRotation.delete(opi)
          textLayers.delete(opi)
          continue
        }
        const swap = (now - before) % 180 !== 0
        const size = swap ? { width: vp.height, height: vp.width } : { width: vp.width, height: vp.height }
        storeViewport(page, { ...size, viewBox: [vp.offsetX, vp.offsetY], userUnit: vp.unit }, vp.zoom)
      }
      if (!turned) return
      // The page being read goes first, and alone: its neighbours and the
      // thumbnails wait till it is on screen.
      const current = pages.value[(document().currentPage || 1) - 1]?.originalPageIndex
      const plan = renderPlanOf(visiblePositions(), pages.value.length).sort((a, b) => (b === current) - (a === current))
      lane.replace(
        plan.map((opi) => [opi, () => renderPage(opi)]),
        { alone: plan[0] === current },
      )
      if (!anchor) return
      await nextTick()
      anchors().restoreAnchor(anchor)
    },
  )

  watch(() => [data(), document().zoom], loadAndRender)
  watch(() => app.formRemoteTick, forms.refresh)
  watch(
    () => app.spreadView,
    () => nextTick(observe),
  )
  watch(
    () => pages.value.length,
    () => nextTick(observe),
  )
  watch(() => document().currentPage, updateNear)

  // The view goes: timers, observer and waiting renders stop; the pages drawn
  // are kept in the render cache while the document stays open.
  function stop(stillOpen) {
    settleFirst()
    viewDrawn(docId())
    lane.close()
    clearTimeout(drainTimer)
    clearTimeout(settleTimer)
    forms.stop()
    observer?.disconnect()
    const bytes = data()
    if (stillOpen && bytes && !document().isXfa && renderedPages.size >= Math.min(pages.value.length, 5)) {
      renderCache.put(docId(), zoom.value, bytes.length, {
        // A page whose text had not arrived yet is drawn again when shown.
        pages: [...renderedPages].filter(([opi]) => textLayers.has(opi)),
        textLayers: [...textLayers],
        viewports: [...pageViewports],
        fields: [...formFields],
        values: { ...formFieldValues },
        links: [...links],
        notes: [...notes],
      })
      console.log('PDFViewer: Saved to cache for document', docId())
    } else if (stillOpen) {
      // An entry from an earlier showing no longer holds: the pages may have
      // been turned since, which changes no byte.
      renderCache.drop(docId())
    }
  }

  // The picture of a displayed page that text recognition reads, as the page is shown.
  async function getRenderedPageForOCR(pageNumber) {
    const page = pages.value.find((p) => p.pageNumber === pageNumber)
    const doc = pdfDoc.current()
    if (!doc || !page) return null
    const { renderPageForOCR } = await loadEditing()
    return renderPageForOCR(await doc.getPage(page.originalPageIndex + 1), normalRotation(page.rotation))
  }

  // The pdf.js document of the bytes shown, for the page thumbnails: once
  // page 1 is drawn, in place of the opening picture, and painted, so their
  // list is not built in the same step.
  const pdfDocument = () =>
    pdfDoc.destroyed
      ? null
      : firstDrawn
          .then(() => viewUp(docId()))
          .then(painted)
          .then(() => (pdfDoc.destroyed ? null : pdfDoc.get()))
          .catch(() => null)

  return {
    loading,
    ...geometry,
    renderedPages,
    turnedPictures,
    textLayers,
    formFields,
    formFieldValues,
    links,
    notes,
    forms,
    isNear,
    // The frames built changed: the observer watches those near the view.
    reobserve: () => observer?.update(),
    pageClick,
    settle,
    loadAndRender,
    stop,
    getRenderedPageForOCR,
    pdfDocument,
    firstDrawn: () => firstDrawn,
  }
}
