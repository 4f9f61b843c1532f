// The one mapping between where a person sees a mark and where a PDF page
// holds it. Three frames:
// - shown: page units (1/72 inch) from the top left of the page as displayed,
//   that is turned by its rotation;
// - stored: the same units from the top left of the unrotated page, y down;
//   every annotation record is kept in it;
// - user: the page's own PDF coordinates, y up, with its origin wherever the
//   page's boxes put it and one unit being /UserUnit points.
// The visible page is the CropBox clipped to the MediaBox, as the renderer
// shows it (its viewport at scale 1 is exactly this frame), so a mark written
// through this module lands in other readers where it was drawn.
// Kept free of the PDF libraries: the viewer uses it too.

const LETTER = [0, 0, 612, 792]

export const normalRotation = (r) => ((Math.round(Number(r) || 0) % 360) + 360) % 360
const turned = (rotation) => normalRotation(rotation) % 180 !== 0

// A shown point in the stored frame; W and H are the unrotated page size.
export function toStored({ x, y }, rotation, W, H) {
  switch (normalRotation(rotation)) {
    case 90:
      return { x: y, y: H - x }
    case 180:
      return { x: W - x, y: H - y }
    case 270:
      return { x: W - y, y: x }
    default:
      return { x, y }
  }
}

export function toDisplay({ x, y }, rotation, W, H) {
  switch (normalRotation(rotation)) {
    case 90:
      return { x: H - y, y: x }
    case 180:
      return { x: W - x, y: H - y }
    case 270:
      return { x: y, y: W - x }
    default:
      return { x, y }
  }
}

// A stored box in the shown frame.
export function boxToDisplay({ x, y, width, height }, rotation, W, H) {
  const w = Math.abs(width)
  const h = Math.abs(height)
  switch (normalRotation(rotation)) {
    case 90:
      return { left: H - y - h, top: x, width: h, height: w }
    case 180:
      return { left: W - x - w, top: H - y - h, width: w, height: h }
    case 270:
      return { left: y, top: W - x - w, width: h, height: w }
    default:
      return { left: x, top: y, width: w, height: h }
  }
}

// [x0, y0, x1, y1] with the smaller corner first, or null when it is no box.
export function normalRect(r) {
  if (!Array.isArray(r) || r.length !== 4 || !r.every(Number.isFinite)) return null
  return [Math.min(r[0], r[2]), Math.min(r[1], r[3]), Math.max(r[0], r[2]), Math.max(r[1], r[3])]
}

const usable = (r) => r && r[2] - r[0] > 0 && r[3] - r[1] > 0

function intersect(a, b) {
  const r = [Math.max(a[0], b[0]), Math.max(a[1], b[1]), Math.min(a[2], b[2]), Math.min(a[3], b[3])]
  return usable(r) ? r : null
}

/**
 * @typedef {{view: number[], unit: number, rotation: number, width: number, height: number}} PageFrame
 * view: the visible box in user space; unit: points per user unit; rotation: the
 * page's turn as shown; width, height: the unrotated size in page units.
 */

/**
 * The frame of a page from its boxes, as the renderer reads them: an unusable
 * MediaBox is a letter page, an unusable CropBox (or one outside the MediaBox)
 * is the MediaBox, and a UserUnit that is not a positive number is 1.
 * @returns {PageFrame}
 */
export function pageFrame({ mediaBox, cropBox, userUnit, rotation = 0 } = {}) {
  const media = usable(normalRect(mediaBox)) ? normalRect(mediaBox) : LETTER
  const crop = usable(normalRect(cropBox)) ? normalRect(cropBox) : null
  const view = (crop && intersect(crop, media)) || media
  const unit = typeof userUnit === 'number' && Number.isFinite(userUnit) && userUnit > 0 ? userUnit : 1
  // A turn that is not a quarter is no turn, as the renderer takes it.
  const turn = normalRotation(rotation) % 90 ? 0 : normalRotation(rotation)
  return { view, unit, rotation: turn, width: (view[2] - view[0]) * unit, height: (view[3] - view[1]) * unit }
}

// The size of the page as shown.
export const shownSize = (f) => (turned(f.rotation) ? { width: f.height, height: f.width } : { width: f.width, height: f.height })

// Stored point -> user space [X, Y], and back.
export const toUser = (f, { x, y }) => [f.view[0] + x / f.unit, f.view[3] - y / f.unit]
export const fromUser = (f, X, Y) => ({ x: (X - f.view[0]) * f.unit, y: (f.view[3] - Y) * f.unit })

// A stored box (its width or height may be negative) -> a user-space rectangle
// [x0, y0, x1, y1], smaller corner first.
export function rectToUser(f, { x, y, width, height }) {
  const [X0, Y0] = toUser(f, { x, y })
  const [X1, Y1] = toUser(f, { x: x + width, y: y + height })
  return normalRect([X0, Y0, X1, Y1])
}

// A user-space rectangle -> a stored box with a positive size.
export function rectFromUser(f, rect) {
  const r = normalRect(rect)
  if (!r) return null
  const a = fromUser(f, r[0], r[3])
  return { x: a.x, y: a.y, width: (r[2] - r[0]) * f.unit, height: (r[3] - r[1]) * f.unit }
}

// Shown point <-> user space, through the stored frame.
export const shownToUser = (f, p) => toUser(f, toStored(p, f.rotation, f.width, f.height))
export const userToShown = (f, X, Y) => toDisplay(fromUser(f, X, Y), f.rotation, f.width, f.height)
