// Page 1 of a document being opened, drawn read-only from pdf.js's parse
// while the open flow's checks and the editing load go on. Nothing here can
// be edited or saved: the picture goes once the document's own view has drawn
// its first page, or the open ends without one.
//
// pdf.js runs no script of the document and fetches nothing, so drawing a
// page before the security scan has answered shows no more than the scan's
// own warning would sit over.
import { shallowReactive } from 'vue'
import { firstPageShown, openPdf, releaseEarlyParse, startEarlyParse } from '../services/pdf/pdfService.js'
import { fitZoomFor } from './geometry.js'
import { canvasPicture, canvasPictureAside, drawPageCanvas, encodedPicture, warmPictureEncoder } from '../services/pdf/pagePicture.js'
import { browserCanvas, releaseCanvas } from '../services/pdf/pageCanvas.js'
import { sidebarIsWide, sidebarWidth } from '../panels/sidebarWidth.js'

// The page view's padding on each side.
const VIEW_PADDING = 20

// The inner size the document's view will have: the main area less the page
// panel beside it and the view's padding.
export function openingArea(app, main = globalThis.document?.querySelector('.main-content')) {
  if (!main) return null
  // The panel is zoomed with the interface; the view always has a vertical scroll bar.
  const scale = Number.parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--ui-scale')) || 1
  const panel = app.sidebarVisible ? (sidebarWidth(app, sidebarIsWide(app)) + 1) * scale : 0
  const probe = document.createElement('div')
  probe.style.cssText = 'position:absolute;visibility:hidden;overflow-y:scroll;width:100px;height:10px'
  main.appendChild(probe)
  const bar = probe.offsetWidth - probe.clientWidth
  probe.remove()
  return { width: main.clientWidth - panel - bar - 2 * VIEW_PADDING, height: main.clientHeight - 2 * VIEW_PADDING }
}

// How long a picture waits for the view it was handed to.
const HANDOVER_MS = 3000

// canvas: page 1 drawn, shown as it is (no picture to encode and decode first).
// through: the document's view lies ready beneath, and takes the pointer.
// coming: the document whose view it was handed to, till that view is up
// (a frame after the picture went): what its page 1 does not need waits till then.
export const preview = shallowReactive({ canvas: null, width: 0, height: 0, spread: false, through: false, coming: null })

let current = null

// After the next frame has been painted; a window that draws no frames (hidden)
// does not hold the caller for long.
const PAINT_WAIT_MS = 100
function painted() {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, PAINT_WAIT_MS)
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(timer)
        resolve()
      }, 0),
    )
  })
}

// How long the view's building waits for the encoded picture once the picture is on screen.
const ENCODED_WAIT_MS = 150
const within = (promise, ms) =>
  new Promise((resolve) => {
    const timer = setTimeout(resolve, ms)
    const done = () => {
      clearTimeout(timer)
      resolve()
    }
    promise.then(done, done)
  })

// upSoon: the view is up once this frame is painted (else at once).
function drop(c, upSoon = false) {
  if (!c) return
  clearTimeout(c.timer)
  releaseEarlyParse(c.parse)
  if (current === c) {
    current = null
    Object.assign(preview, { canvas: null, width: 0, height: 0, through: false })
    if (c.owner !== null && upSoon) painted().then(() => isUp(c.owner))
    else if (c.owner !== null) isUp(c.owner)
  }
  if (c.canvas) releaseCanvas(browserCanvas, c.canvas)
  c.canvas = null
}

// The zoom the document's view will open at: the default zoom, or its fit
// when a fit mode is the default.
function openingZoom(settings, size, area) {
  const zoom = settings.defaultZoom > 0 ? settings.defaultZoom : 1
  if (!settings.defaultFitMode || !area) return zoom
  return fitZoomFor(settings.defaultFitMode, size, area, !!settings.spreadView, 0) ?? zoom
}

// settings: {defaultZoom, defaultFitMode, spreadView}; area(): the view's
// inner size, or null. The returned handle ends the preview: handTo(id) hands
// the picture to the document's view, end() drops it unless handed.
export function beginPreview(bytes, settings, area = () => null) {
  drop(current)
  const c = { bytes, timer: 0, owner: null, canvas: null, encoded: null, zoom: 0, adopted: false }
  current = c
  // Its worker starts while the page is read, not when the picture is drawn.
  warmPictureEncoder()
  c.parse = startEarlyParse(bytes, async (pdf) => {
    if (current !== c || pdf.isPureXfa) return
    const { canvas, vp, zoom } = await drawFirst(pdf, settings, area)
    if (current !== c) return releaseCanvas(browserCanvas, canvas)
    Object.assign(c, { canvas, zoom })
    Object.assign(preview, { canvas, width: vp.width, height: vp.height, spread: !!settings.spreadView })
    // The picture the view will take is encoded aside at once, while this
    // frame is painted and the checks and the load go on.
    c.encoded = canvasPictureAside(canvas)
    const shown = painted()
    // The load goes on at once and waits for this frame, and for the encoded
    // picture (for a while), only before the view is built: that holds the
    // main thread for a while, and page 1 is then in it at once rather than
    // once the encoder's answer gets past it.
    return { painted: shown.then(() => within(c.encoded, ENCODED_WAIT_MS)) }
  })
  return handleOf(c)
}

// Page 1 drawn at the zoom the document's view will open at.
async function drawFirst(pdf, settings, area) {
  const page = await pdf.getPage(1)
  const unit = page.getViewport({ scale: 1 })
  const zoom = openingZoom(settings, { width: unit.width, height: unit.height }, area())
  const vp = page.getViewport({ scale: zoom })
  return { canvas: await drawPageCanvas(page, vp), vp, zoom }
}

function handleOf(c) {
  return {
    // The document's view will draw it: the picture stays till then.
    handTo(id) {
      if (current !== c) return
      c.owner = id
      if (c.canvas) preview.coming = id
      c.timer = setTimeout(() => drop(c), HANDOVER_MS)
    },
    end() {
      if (current === c && c.owner === null) drop(c)
    },
  }
}

// The document's view asks for the picture of page 1 at its zoom; it is
// given at most once, only to the view it was handed to. A picture still
// being drawn is waited for: drawing the page again would only come later.
export function adoptPicture(id, bytes, zoom) {
  const c = current
  if (!c || c.owner !== id || c.bytes !== bytes || c.adopted) return null
  if (c.drawing) return c.drawing.then(() => adoptPicture(id, bytes, zoom))
  if ((!c.canvas && !c.src) || Math.abs(c.zoom - zoom) > 1e-6) return null
  c.adopted = true
  if (c.src) return c.src
  // Encoded here, on the page thread, only where no worker could do it.
  return (c.encoded ?? Promise.resolve(null)).then((src) => src ?? (c.canvas ? canvasPicture(c.canvas) : null))
}

// Page 1 of a document just made (files merged into one), drawn while its
// view is built rather than after. The load of the same bytes takes the parse
// over; the page is drawn from it once the document's record is made (drawn
// sooner, it held the load's own requests back in the worker), when
// handTo(id) hands it to the document's view, which takes it as its own page
// 1 as it would the opening picture. It is not shown; end() drops it unless
// handed. ahead: the same page drawn from the file it came from (drawAhead),
// taken instead when the made page 1 has its size and turn.
export function beginFirstPage(bytes, settings, area = () => null, ahead = null) {
  drop(current)
  const c = { bytes, timer: 0, owner: null, canvas: null, src: null, zoom: 0, adopted: false, drawing: null }
  current = c
  c.parse = startEarlyParse(bytes)
  const taken = ahead
    ? Promise.all([ahead.picture, c.parse.then(({ pdf }) => pdf.getPage(1))])
        .then(([p, page]) => (p && sameShape(p.shape, page) ? p : null))
        .catch(() => null)
    : Promise.resolve(null)
  const handle = handleOf(c)
  return {
    handTo(id) {
      handle.handTo(id)
      if (current !== c) return
      c.drawing = taken
        .then(async (early) => {
          if (current !== c) return
          if (early) return Object.assign(c, { src: early.src, zoom: early.zoom })
          const { pdf } = await c.parse
          if (current !== c || pdf.isPureXfa) return
          const { canvas, zoom } = await drawFirst(pdf, settings, area)
          try {
            const src = current === c ? await encodedPicture(canvas) : null
            if (current === c) Object.assign(c, { src, zoom })
          } finally {
            releaseCanvas(browserCanvas, canvas)
          }
        })
        .catch((err) => console.warn('Could not draw the first page ahead:', err))
        .finally(() => (c.drawing = null))
    },
    end: handle.end,
  }
}

const shapeOf = (page) => {
  const { width, height } = page.getViewport({ scale: 1 })
  return { width, height, rotation: page.rotate || 0 }
}
const sameShape = (a, page) => {
  const b = shapeOf(page)
  return a.width === b.width && a.height === b.height && a.rotation === b.rotation
}

// Page 1 of a file about to become page 1 of a merge, drawn from that file
// while the files are merged: the picture {src, zoom, shape} then waits for
// the merged document instead of being drawn after it (beginFirstPage).
// Layers are switched in the file's catalog, which a merge does not keep: a
// file with layers draws none. end() lets a picture not needed go.
export function drawAhead(source, settings, area = () => null) {
  let ended = false
  const task = openPdf(source)
  const picture = task.promise
    .then(async (pdf) => {
      if (ended || pdf.isPureXfa || (await pdf.getOptionalContentConfig()).getOrder() !== null) return null
      const shape = shapeOf(await pdf.getPage(1))
      const { canvas, zoom } = await drawFirst(pdf, settings, area)
      try {
        return ended ? null : { src: await encodedPicture(canvas), zoom, shape }
      } finally {
        releaseCanvas(browserCanvas, canvas)
      }
    })
    .catch((err) => {
      console.warn('Could not draw the first page of the merge ahead:', err)
      return null
    })
    .finally(() => task.destroy().catch(() => {}))
  return {
    picture,
    end() {
      ended = true
    },
  }
}

// The view of document id is laid out and editable beneath the picture, its
// own page 1 still decoding: a press from now on is the view's, not lost on
// the picture.
export function viewReady(id) {
  if (current && current.owner === id) preview.through = true
}

// The view of document id has drawn its first page: the picture goes and the
// reading of its other pages may start.
export function viewDrawn(id) {
  if (current && current.owner === id) drop(current, true)
  // Once the view is on screen: the reading would otherwise hold that frame back.
  painted().then(() => firstPageShown(id))
}

const upWaiting = new Map()
function isUp(id) {
  if (preview.coming === id) preview.coming = null
  for (const resolve of upWaiting.get(id) ?? []) resolve()
  upWaiting.delete(id)
}

/** Settles once the view of document id is up, when its opening picture is coming or shown; at once otherwise. */
export function viewUp(id) {
  if (preview.coming !== id) return Promise.resolve()
  return new Promise((resolve) => upWaiting.set(id, [...(upWaiting.get(id) ?? []), resolve]))
}
