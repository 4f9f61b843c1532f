// Outlines exactly as loading read them from a file: a save that appends to
// the file need not write such an outline again.
import { toRaw } from 'vue'

const asRead = new WeakSet()

export function outlineAsRead(outline) {
  if (outline && typeof outline === 'object') asRead.add(toRaw(outline))
  return outline
}

export const isOutlineAsRead = (outline) => !!outline && typeof outline === 'object' && asRead.has(toRaw(outline))
