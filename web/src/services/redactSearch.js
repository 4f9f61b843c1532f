// Find and redact: the findings of the redaction search as they are listed
// for the document as shown, and the redaction marks made for the chosen ones.
import { PATTERN_KINDS } from './patternFinder.js'
import { shownAt } from './displayNumbers.js'

/**
 * @typedef {import('./pdf/redaction.js').RedactionHit & {id: string, pageNumber: number}} ListedHit
 */

export const REDACT_KINDS = PATTERN_KINDS

// The text area's lines; blank ones are ignored by the matcher.
export const termsOf = (text) => String(text ?? '').split(/\r\n|\r|\n/)

export const canSearch = ({ hasBytes, searching, kinds, termsText }) =>
  Boolean(hasBytes) && !searching && ((kinds?.length ?? 0) > 0 || String(termsText ?? '').trim() !== '')

/**
 * Hits on pages gone are dropped; pages without text become display numbers.
 * @param {{hits: import('./pdf/redaction.js').RedactionHit[], pagesWithoutText: number[]}} found
 * @param {{pageNumber: number, originalPageIndex: number}[]} pages the page records
 * @returns {{hits: ListedHit[], pagesWithoutText: number[]}}
 */
export function listFindings(found, pages) {
  const shown = shownAt(pages)
  const hits = []
  found.hits.forEach((h, i) => {
    const pageNumber = shown(h.pageIndex)
    if (pageNumber !== null) hits.push({ ...h, id: String(i), pageNumber })
  })
  hits.sort((a, b) => a.pageNumber - b.pageNumber)
  const pagesWithoutText = [...new Set(found.pagesWithoutText.map(shown).filter((n) => n !== null))].sort((a, b) => a - b)
  return { hits, pagesWithoutText }
}

// One mark per box of each chosen hit, in list order; the boxes of one hit share a group.
export function marksForHits(hits, { now = new Date(), uuid = () => globalThis.crypto.randomUUID() } = {}) {
  const marks = []
  for (const h of hits) {
    const groupId = h.rects.length > 1 ? uuid() : undefined
    for (const r of h.rects) {
      marks.push({
        id: uuid(),
        type: 'redaction',
        pageNumber: h.pageNumber,
        x: r.x,
        y: r.y,
        width: r.width,
        height: r.height,
        color: '#000000',
        opacity: 1,
        ...(groupId ? { groupId } : {}),
        createdAt: now,
        updatedAt: now,
      })
    }
  }
  return marks
}

// Findings marked: a group counts once.
export const markedCount = (marks) => new Set(marks.map((m) => m.groupId ?? m.id)).size
