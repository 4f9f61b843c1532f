// What a page frame and its layers are handed by the view.
export const PAGE_PROPS = {
  document: { type: Object, required: true },
  page: { type: Object, required: true },
  // The page's position in the list.
  pos: { type: Number, required: true },
  // What the view shares with its pages: the per-page state, the page
  // geometry, the layers' helpers and the display filters.
  view: { type: Object, required: true },
  pendingSignature: { type: Object, default: null },
}
export const PAGE_EVENTS = ['signaturePlaced', 'edit-form-field', 'calibrate', 'crop']
