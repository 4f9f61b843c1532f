// What a page frame and its layers are handed by the view. The frame reads its
// page's record itself, by position: new records of every page redraw the
// frames alone.
export const FRAME_PROPS = {
  document: { type: Object, required: true },
  // The page's position in the list.
  pos: { type: Number, required: true },
  // What the view shares with its pages: the per-page state, the page
  // geometry, the layers' helpers and the display filters.
  view: { type: Object, required: true },
  pendingSignature: { type: Object, default: null },
}
// The layers are handed the page's record too.
export const PAGE_PROPS = { ...FRAME_PROPS, page: { type: Object, required: true } }
export const PAGE_EVENTS = ['signaturePlaced', 'edit-form-field', 'calibrate', 'crop']
