// Redaction marks and the two find dialogs: the question before saving a
// document whose redaction marks are not applied yet, burning the marks in,
// removing them, and what find-and-replace and find-and-redact hand back.
import { toRaw } from 'vue'
import { loadEditing } from '../services/pdf/editingLoader.js'
import { rememberSavedAs } from '../services/pdf/freshlyWritten.js'
import { markedCount } from '../services/redactSearch.js'
import { errorText } from '../services/messages.js'
import { revisionOf } from '../services/revisions.js'
import { measured } from '../services/timings.js'

/**
 * A document's marks split by kind, keyed by page position (the page number of the saved file).
 * @returns {{redactions: Record<number, object[]>, others: Record<number, object[]>, count: number, pages: number}}
 */
export function redactionSplit(d) {
  const redactions = {}
  const others = {}
  let count = 0
  ;(d?.pages ?? []).forEach((p, i) => {
    for (const a of p.annotations ?? []) {
      if (a.type === 'redaction') {
        ;(redactions[i + 1] ??= []).push(a)
        count++
      } else {
        ;(others[i + 1] ??= []).push(a)
      }
    }
  })
  return { redactions, others, count, pages: Object.keys(redactions).length }
}

// Records of pages the burn-in left as they were stay the same objects, so the
// view and the page panel draw again only the pages that changed.
const sameValue = (a, b) => a === b || (Array.isArray(a) && Array.isArray(b) && !a.length && !b.length) || JSON.stringify(a) === JSON.stringify(b)
function keptRecords(old, fresh) {
  if (old?.length !== fresh.length) return fresh
  return fresh.map((p, i) => {
    const was = toRaw(old[i])
    const keys = new Set([...Object.keys(was), ...Object.keys(p)])
    return [...keys].every((k) => sameValue(toRaw(was[k]), p[k])) ? was : p
  })
}

/** @typedef {'apply'|'saveWithout'|'cancel'} UnappliedAnswer anything else counts as cancel */

/** @param {import('./context.js').FlowContext & {dropRendered?: (id: string) => void, refuseForXfa?: (d: object) => boolean}} ctx */
export function createRedactionFlow(ctx) {
  const { store, pdf, dialogs, messages, t } = ctx

  // Burns the redaction marks of d into its pages as one undo step; answers
  // whether that worked (a failure has been shown).
  async function apply(d) {
    const { redactions, others } = redactionSplit(d)
    if (!Object.keys(redactions).length) return true
    try {
      await measured('redaction/applied', () => burnIn(d, redactions, others))
      return true
    } catch (err) {
      console.error('Applying redactions failed:', err)
      await messages.showError(t('app.redact.error', { error: errorText(err) }))
      return false
    }
  }

  // The marks burnt in and the document reloaded from the result, as one undo step.
  async function burnIn(d, redactions, others) {
    const before = store.snapshotDocument(d.id)
    // Marks under a redaction go with what they cover: they never reach the
    // saved bytes, so neither the stored model nor the written annotations hold them.
    const editing = await loadEditing()
    const { kept } = editing.dropRedactedMarks(others, redactions)
    const pages = d.pages.map((p, i) => ({ ...p, annotations: kept[i + 1] ?? [] }))
    const saving = { ...d, data: toRaw(d.data), pages }
    // With nothing else to write, the bytes held are what a save would give.
    let redacted = (await editing.savesAsHeld(saving))
      ? await measured('redaction/burnt in', () => pdf.redact(saving.data, redactions, { asSaved: true }))
      : null
    if (!redacted) {
      const { bytes } = await measured('redaction/others saved', () => pdf.write(saving))
      redacted = await measured('redaction/burnt in', () => pdf.redact(bytes, redactions))
    }
    const record = await measured('redaction/reloaded', () => pdf.load(redacted, d.name, d.path))
    // Page images of the old bytes would still show what was removed.
    ctx.dropRendered?.(d.id)
    store.updateDocument(d.id, { data: record.data, pageCount: record.pageCount, pages: keptRecords(d.pages, record.pages), outline: record.outline })
    store.recordContentChange(d.id, before, 'history.redactionsApplied')
    // The burnt-in file holds every mark the document now has, unless one stays on a page that
    // became a picture (the picture drops what other readers see of it): saving this version
    // then writes the file as it is.
    if (!Object.keys(redactions).some((n) => kept[n]?.length)) rememberSavedAs(record.data, revisionOf(d))
  }

  // Before any save: answers whether the save may go on. Only "apply" (when it
  // worked) and "save without applying" go on; closing the question any other way saves nothing.
  async function beforeSave(d) {
    if (!d || d.isXfa) return true
    const { count } = redactionSplit(toRaw(d))
    if (!count) return true
    /** @type {UnappliedAnswer} */
    const answer = await dialogs.open('unappliedRedactions', { count })
    if (answer === 'saveWithout') return true
    if (answer !== 'apply') return false
    return apply(d)
  }

  // The toolbar's button and the menu entry.
  async function applyActive() {
    const d = store.activeDocument
    if (!d?.data) return
    const { count, pages } = redactionSplit(d)
    if (!count) return messages.showInfo(t('app.redact.none'))
    const question = `${t('app.redact.confirm', { count, pages: t('ocrModal.pagesCount', { count: pages }) })} ${t('app.redact.whatGoes')}`
    const ok = await messages.ask(question, {
      title: t('app.redact.confirmTitle'),
      kind: 'warning',
      okLabel: t('common.apply'),
      cancelLabel: t('common.cancel'),
    })
    if (ok) await apply(d)
  }

  async function removeMarks() {
    const d = store.activeDocument
    if (!d) return
    const ids = d.pages.flatMap((p) => (p.annotations ?? []).filter((a) => a.type === 'redaction').map((a) => a.id))
    if (!ids.length) return
    store.deleteAnnotations(d.id, ids, true, { key: 'history.removeRedactionMarks', params: { count: ids.length } })
    // Marks held by someone else in an office document stay.
    const left = new Set(d.pages.flatMap((p) => (p.annotations ?? []).map((a) => a.id)))
    const count = ids.filter((id) => !left.has(id)).length
    if (count) await messages.showInfo(t('history.redactionMarksRemoved', { count }))
  }

  const goTo = (d) => (n) => store.setCurrentPage(d.id, n)

  // Find and redact: the chosen findings become redaction marks in one step.
  async function findAndRedact() {
    const d = store.activeDocument
    if (!d?.data) return
    const marks = await dialogs.open('redactSearch', { document: d, goToPage: goTo(d) })
    if (!Array.isArray(marks) || !marks.length) return
    store.addAnnotations(d.id, marks)
    store.setTool('redact')
    await messages.showInfo(t('redactSearch.marked', { count: markedCount(marks) }))
  }

  // The lines of find and replace, each set again by the viewer; the viewer's
  // own steps for them are folded into one, so one undo takes the whole replacement back.
  async function replaceLines(d, lines) {
    const history = store.getDocumentHistory(d.id)
    const earlier = new Set(history.undoStack)
    const viewer = ctx.viewer?.()
    let count = 0
    for (const line of lines) {
      const page = d.pages.find((p) => p.originalPageIndex === line.pageIndex)
      if (!page || !viewer) continue
      try {
        const done = await viewer.replaceTextRun({
          pageNumber: page.pageNumber,
          rect: line.rect,
          text: line.replaced,
          fontSize: line.fontSize,
          fontName: line.fontName,
        })
        if (done) count++
      } catch (err) {
        console.error('Could not replace text:', err)
      }
    }
    const steps = history.undoStack.filter((e) => !earlier.has(e))
    if (count && steps.length) {
      history.undoStack = history.undoStack.filter((e) => earlier.has(e))
      store.pushHistory(d.id, {
        type: 'content',
        description: 'history.findReplace',
        label: { key: 'history.findReplace', params: { count } },
        undo: () => [...steps].reverse().forEach((s) => s.undo()),
        redo: () => steps.forEach((s) => s.redo()),
      })
    }
    await messages.showInfo(t('findReplace.done', { count }))
    return count
  }

  async function findReplace() {
    const d = store.activeDocument
    if (!d?.data || ctx.refuseForXfa?.(d)) return
    const lines = await dialogs.open('findReplace', { document: d, goToPage: goTo(d) })
    if (!Array.isArray(lines) || !lines.length) return
    await replaceLines(d, lines)
  }

  return { apply, beforeSave, applyActive, removeMarks, findAndRedact, findReplace, replaceLines }
}
