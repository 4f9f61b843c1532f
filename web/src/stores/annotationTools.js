// The viewer's annotation interaction state: which mark is selected, the
// in-viewer mark clipboard, the measurement scale in use and the open popups.
import { defineStore } from 'pinia'
import { defaultScale, SCALE_KEY, validMeasure } from '../services/measure.js'

function readScale(locale) {
  try {
    const s = JSON.parse(globalThis.localStorage?.getItem(SCALE_KEY) ?? 'null')
    if (validMeasure({ kind: 'distance', scale: s })) return { paper: s.paper, paperUnit: s.paperUnit, real: s.real, realUnit: s.realUnit }
  } catch {
    // an unreadable scale falls back to the locale's
  }
  return defaultScale(locale)
}

const locale = () => globalThis.navigator?.language ?? 'en'

export const useAnnotationTools = defineStore('annotationTools', {
  state: () => ({
    selected: null, // {documentId, id}
    clipboard: null,
    measureScale: readScale(locale()),
    // {kind: 'link'|'stamp'|'comment', ...}
    popup: null,
    crop: null, // {pageNumber, x, y, width, height, W, H}
    notice: '',
    // {id, width, leading, available}: the room a replaced paragraph had
    fitCheck: null,
  }),
  actions: {
    select(documentId, id) {
      this.selected = id ? { documentId, id } : null
    },
    isSelected(documentId, id) {
      return this.selected?.documentId === documentId && this.selected.id === id
    },
    setMeasureScale(scale) {
      this.measureScale = { ...scale }
      try {
        globalThis.localStorage?.setItem(SCALE_KEY, JSON.stringify(this.measureScale))
      } catch {
        // kept for this session
      }
    },
    openPopup(popup) {
      this.popup = popup
    },
    closePopup() {
      this.popup = null
    },
  },
})
