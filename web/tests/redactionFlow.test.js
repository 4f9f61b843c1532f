// The root's redaction flows on a real store and the real save and burn-in
// pipeline: the question before saving, applying from the toolbar, removing
// marks, and what the two find dialogs hand back.
import { spawnSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { describe, expect, test, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { toRaw } from 'vue'
import { degrees, PDFDocument, PDFName, StandardFonts } from 'pdf-lib'
import { createAppI18n, t } from '../src/i18n/index.js'
import { useAppStore } from '../src/stores/app.js'
import { loadPDFDocument, pagesReadBehind } from '../src/services/pdf/pdfService.js'
import { savedBytesReport, savePDF } from '../src/services/pdf/savePdf.js'
import { applyRedactions } from '../src/services/pdf/redaction.js'
import { parseStoredModel } from '../src/services/pdf/annotationModel.js'
import { setFallbackFontBytes } from '../src/services/pdf/fonts.js'
import { createRedactionFlow, redactionSplit } from '../src/flows/redaction.js'
import { createSaveFlow } from '../src/flows/save.js'
import { createClosing } from '../src/flows/closing.js'
import { fixtureFolder, usePdfWorker } from './pdfFixtures.js'
import { nodeCanvas } from './nodeCanvas.js'

createAppI18n({ locale: 'en' })
usePdfWorker()
setFallbackFontBytes(fs.readFileSync(path.resolve('node_modules/dejavu-fonts-ttf/ttf/DejaVuSans.ttf')))
const { checked } = fixtureFolder('brevane-redaction-flow-')

function pdftotext(bytes, page) {
  const run = spawnSync('pdftotext', ['-f', String(page), '-l', String(page), checked(bytes), '-'], { encoding: 'utf8' })
  expect(run.stderr).toBe('')
  return run.stdout
}

async function source() {
  const doc = await PDFDocument.create()
  const font = await doc.embedFont(StandardFonts.Helvetica)
  const [one, two] = [doc.addPage([400, 400]), doc.addPage([400, 400])]
  one.drawText('The vault code is 4711.', { x: 40, y: 340, size: 12, font })
  two.drawText('Page two keeps its text.', { x: 40, y: 340, size: 12, font })
  return doc.save()
}

const now = new Date(0)
const mark = (id, type, x, y, width, height, extra = {}) => ({
  id,
  type,
  pageNumber: 1,
  x,
  y,
  width,
  height,
  color: '#000000',
  opacity: 1,
  createdAt: now,
  updatedAt: now,
  ...extra,
})
// Over the first sentence, in the top-left frame of the marks.
const REDACTION = () => mark('red', 'redaction', 36, 44, 330, 22)
const NOTE_OVER = () => mark('note-over', 'text', 200, 50, 80, 14, { content: 'code 4711 again', fontSize: 12, fontFamily: 'Helvetica' })
const NOTE_AWAY = () => mark('note-away', 'text', 40, 300, 80, 14, { content: 'harmless', fontSize: 12, fontFamily: 'Helvetica' })

const ids = (d) => d.pages.map((p) => (p.annotations ?? []).map((a) => a.id).sort())
const undoLabels = (store, d) => store.getDocumentHistory(d.id).undoStack.map((e) => e.label?.key ?? e.description)

async function keywordsOf(bytes) {
  const doc = await PDFDocument.load(bytes, { updateMetadata: false })
  return doc.getKeywords() ?? ''
}

// A real store with one document holding the marks, and the flows on fakes
// only where a person or the disk would answer.
async function setup({ answers = [], asks = [], marks = [REDACTION(), NOTE_OVER(), NOTE_AWAY()], redact } = {}) {
  setActivePinia(createPinia())
  const store = useAppStore()
  const d = store.openDocument(await loadPDFDocument(await source(), 'vault.pdf', '/tmp/vault.pdf'))
  store.addAnnotations(d.id, marks, false)
  store.updateDocument(d.id, { isModified: true })
  const said = []
  const messages = {
    showError: vi.fn(async (text) => said.push(['error', text])),
    showInfo: vi.fn(async (text) => said.push(['info', text])),
    message: vi.fn(async (text) => said.push(['message', text])),
    ask: vi.fn(async (text) => (said.push(['ask', text]), asks.shift())),
  }
  const dialogs = { open: vi.fn(async () => answers.shift()), showing: () => false }
  const written = []
  const files = {
    saveToPath: vi.fn(async (bytes) => written.push(bytes)),
    savePDFFile: vi.fn(async () => null),
    getFileName: (p) => p.split('/').pop(),
  }
  const pdf = {
    write: savedBytesReport,
    load: loadPDFDocument,
    redact: redact ?? ((bytes, byPage) => applyRedactions(bytes, byPage, { canvas: nodeCanvas })),
  }
  const ctx = { store, dialogs, messages, files, pdf, t, invoke: vi.fn(), viewer: () => null, dropRendered: vi.fn(), refuseForXfa: () => false }
  const redaction = createRedactionFlow(ctx)
  const save = createSaveFlow({ ...ctx, redaction })
  const closing = createClosing({ ...ctx, win: { close: vi.fn() }, save })
  return { store, d: store.documentById(d.id), redaction, save, closing, said, dialogs, written, ctx }
}

describe('the question before saving unapplied redaction marks', () => {
  test.each([
    ['apply', 'saved'],
    ['saveWithout', 'saved'],
    ['cancel', 'cancelled'],
    // Escape, the backdrop, or the dialog going away: nothing is saved.
    [undefined, 'cancelled'],
    [null, 'cancelled'],
  ])('answered %s: %s', async (answer, result) => {
    const s = await setup({ answers: [answer] })
    const bytesBefore = s.d.data
    expect(await s.save.saveDocument(s.d)).toBe(result)
    expect(s.dialogs.open).toHaveBeenCalledWith('unappliedRedactions', { count: 1 })
    if (result === 'cancelled') {
      expect(s.written).toHaveLength(0)
      expect(s.d.data).toBe(bytesBefore)
      expect(s.d.isModified).toBe(true)
      expect(ids(s.d)).toEqual([['note-away', 'note-over', 'red'], []])
      return
    }
    expect(s.written).toHaveLength(1)
    const [file] = s.written
    const keywords = await keywordsOf(file)
    if (answer === 'apply') {
      expect(pdftotext(file, 1)).not.toMatch(/vault|4711/)
      expect(pdftotext(file, 2)).toContain('Page two keeps its text.')
      // The note over the sentence went with it, in the store and in the stored model.
      expect(ids(s.d)).toEqual([['note-away'], []])
      expect(
        Object.values(parseStoredModel(keywords))
          .flat()
          .map((m) => m.id),
      ).toEqual(['note-away'])
      expect(keywords).not.toMatch(/4711|"redaction"/)
      expect(undoLabels(s.store, s.d)).toEqual(['history.redactionsApplied'])
    } else {
      expect(pdftotext(file, 1)).toContain('The vault code is 4711.')
      expect(
        Object.values(parseStoredModel(keywords))
          .flat()
          .map((m) => m.id)
          .sort(),
      ).toEqual(['note-away', 'note-over', 'red'])
      expect(undoLabels(s.store, s.d)).toEqual([])
    }
    expect(s.d.isModified).toBe(false)
  })

  test('without redaction marks nothing is asked', async () => {
    const s = await setup({ marks: [NOTE_AWAY()] })
    expect(await s.save.saveDocument(s.d)).toBe('saved')
    expect(s.dialogs.open).not.toHaveBeenCalled()
  })

  test('a failed burn-in is shown and nothing is saved', async () => {
    const s = await setup({ answers: ['apply'], redact: async () => Promise.reject(new Error('Failed to encode redacted page image')) })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const before = s.d.data
    expect(await s.save.saveDocument(s.d)).toBe('cancelled')
    expect(s.said).toEqual([['error', 'Error applying redactions: Failed to encode redacted page image']])
    expect(s.written).toHaveLength(0)
    expect(s.d.data).toBe(before)
    expect(ids(s.d)).toEqual([['note-away', 'note-over', 'red'], []])
  })

  test('closing with save: a cancelled question keeps the document open and unsaved', async () => {
    const s = await setup({ answers: ['save', 'cancel'] })
    await s.closing.closeDocument(s.d.id)
    expect(s.dialogs.open.mock.calls.map((c) => c[0])).toEqual(['saveQuestion', 'unappliedRedactions'])
    expect(s.store.documents).toHaveLength(1)
    expect(s.written).toHaveLength(0)
  })
})

describe('applying redactions from the toolbar', () => {
  test('without marks: the information, nothing else', async () => {
    const s = await setup({ marks: [NOTE_AWAY()] })
    await s.redaction.applyActive()
    expect(s.said).toEqual([['info', 'There are no redaction marks to apply.']])
  })

  test('declined: nothing changes; confirmed: one undo step that undo takes back whole', async () => {
    const marks = [REDACTION(), { ...REDACTION(), id: 'red-2', pageNumber: 2 }, NOTE_OVER(), NOTE_AWAY()]
    const s = await setup({ marks, asks: [false, true] })
    const before = s.d.data
    await s.redaction.applyActive()
    // The question says what becomes of the pages and what else goes.
    expect(s.said).toEqual([['ask', `Apply 2 redactions on 2 pages? The covered content is removed for good. ${t('app.redact.whatGoes')}`]])
    expect(s.said[0][1]).toMatch(/becomes a 300 dpi picture.*form fields and marks under a redaction, bookmarks that repeat covered text/)
    expect(s.d.data).toBe(before)

    await s.redaction.applyActive()
    expect(s.d.data).not.toBe(before)
    expect(pdftotext(s.d.data, 1)).not.toMatch(/vault/)
    expect(ids(s.d)).toEqual([['note-away'], []])
    expect(redactionSplit(s.d).count).toBe(0)
    expect(undoLabels(s.store, s.d)).toEqual(['history.redactionsApplied'])
    expect(s.ctx.dropRendered).toHaveBeenCalledWith(s.d.id)

    s.store.undo()
    expect(s.d.data).toBe(before)
    expect(ids(s.d)).toEqual([['note-away', 'note-over', 'red'], ['red-2']])
  })
})

describe('removing redaction marks', () => {
  test('all of them in one labelled step, then the information; undo brings them back', async () => {
    const marks = [REDACTION(), { ...REDACTION(), id: 'red-2', pageNumber: 2 }, NOTE_AWAY()]
    const s = await setup({ marks })
    await s.redaction.removeMarks()
    expect(ids(s.d)).toEqual([['note-away'], []])
    const [step] = s.store.getDocumentHistory(s.d.id).undoStack
    expect(step.label).toEqual({ key: 'history.removeRedactionMarks', params: { count: 2 } })
    expect(s.said).toEqual([['info', '2 redaction marks removed']])
    s.store.undo()
    expect(ids(s.d)).toEqual([['note-away', 'red'], ['red-2']])
  })

  test('nothing happens when there are none', async () => {
    const s = await setup({ marks: [NOTE_AWAY()] })
    await s.redaction.removeMarks()
    expect(s.said).toEqual([])
    expect(s.store.getDocumentHistory(s.d.id).undoStack).toHaveLength(0)
  })
})

describe('the find dialogs', () => {
  test('find and redact: the marks in one step, the redaction tool, a hit split over lines counted once', async () => {
    const s = await setup({ marks: [] })
    const hit = (id, pageNumber, groupId) => ({ ...REDACTION(), id, pageNumber, ...(groupId ? { groupId } : {}) })
    s.dialogs.open.mockResolvedValueOnce([hit('a', 1, 'g'), hit('b', 1, 'g'), hit('c', 2)])
    await s.redaction.findAndRedact()
    expect(s.dialogs.open.mock.calls[0][0]).toBe('redactSearch')
    expect(ids(s.d)).toEqual([['a', 'b'], ['c']])
    expect(s.store.getDocumentHistory(s.d.id).undoStack).toHaveLength(1)
    expect(s.store.currentTool).toBe('redact')
    expect(s.said).toEqual([['info', '2 items marked for redaction. Check the marks on the page, then use Apply Redactions to remove the content for good.']])
  })

  test('find and redact closed without marks changes nothing', async () => {
    const s = await setup({ marks: [] })
    s.dialogs.open.mockResolvedValueOnce(null)
    await s.redaction.findAndRedact()
    expect(s.store.currentTool).toBe('select')
    expect(s.said).toEqual([])
  })

  test('find and replace: lines on pages that are gone or fail are skipped; the rest is one undo step', async () => {
    const s = await setup({ marks: [] })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    // As the viewer does it: a cover and a box per line, each its own step.
    const replaced = []
    const viewer = {
      replaceTextRun: vi.fn(async (run) => {
        if (run.text === 'fails') throw new Error('no fonts')
        const cover = { ...NOTE_AWAY(), id: `cover-${replaced.length}`, pageNumber: run.pageNumber }
        const box = { ...NOTE_AWAY(), id: `box-${replaced.length}`, pageNumber: run.pageNumber, content: run.text }
        s.store.addAnnotation(s.d.id, cover)
        s.store.addAnnotation(s.d.id, box)
        replaced.push(run)
        return box
      }),
    }
    s.ctx.viewer = () => viewer
    // The pages were moved after the search: the lines name pages of the bytes.
    s.store.reorderPages(s.d.id, 0, 1, false)
    const line = (pageIndex, replaced) => ({ pageIndex, rect: { x: 36, y: 44, width: 200, height: 16 }, replaced, fontSize: 12, fontName: 'g_d0_f1' })
    const count = await s.redaction.replaceLines(s.d, [line(0, 'The vault code is 0000.'), line(5, 'gone'), line(1, 'fails')])
    expect(count).toBe(1)
    expect(replaced.map((r) => [r.pageNumber, r.text])).toEqual([[2, 'The vault code is 0000.']])
    expect(undoLabels(s.store, s.d)).toEqual(['history.findReplace'])
    expect(s.said).toEqual([['info', '1 line changed. Check it before you save.']])
    s.store.undo()
    expect(ids(s.d)).toEqual([[], []])
    s.store.redo()
    expect(ids(s.d)).toEqual([[], ['box-0', 'cover-0']])
  })
})

// A long document is read behind its view, as the window opens one: its pages'
// turns are then known without reading it again.
const LONG = 60
async function longSource() {
  const doc = await PDFDocument.create()
  const font = await doc.embedFont(StandardFonts.Helvetica)
  for (let n = 1; n <= LONG; n++) {
    const page = doc.addPage([400, 400])
    page.drawText(n === 1 ? 'The vault code is 4711.' : `Page ${n} keeps its text.`, { x: 40, y: 340, size: 12, font })
  }
  doc.getPage(2).setRotation(degrees(90))
  return doc.save()
}

async function longSetup(bytes) {
  setActivePinia(createPinia())
  const store = useAppStore()
  const opened = store.openDocument(await loadPDFDocument(bytes, 'long.pdf', '/tmp/long.pdf', { behind: true }))
  store.completePages(opened.id, bytes, await pagesReadBehind(bytes))
  const d = store.documentById(opened.id)
  const written = []
  const pdf = {
    write: vi.fn(savedBytesReport),
    load: loadPDFDocument,
    redact: (data, byPage, options) => applyRedactions(data, byPage, { ...options, canvas: nodeCanvas }),
  }
  const files = { saveToPath: vi.fn(async (out) => written.push(out)), savePDFFile: vi.fn(async () => null), getFileName: (p) => p.split('/').pop() }
  const messages = { showError: vi.fn(), showInfo: vi.fn(), message: vi.fn(), ask: vi.fn(async () => true) }
  const ctx = { store, dialogs: { open: vi.fn(), showing: () => false }, messages, files, pdf, t, invoke: vi.fn(), viewer: () => null, dropRendered: vi.fn() }
  const redaction = createRedactionFlow(ctx)
  return { store, d, pdf, written, redaction, save: createSaveFlow({ ...ctx, redaction }) }
}

const storedIds = async (bytes) =>
  Object.entries(parseStoredModel(await keywordsOf(bytes)))
    .flatMap(([page, list]) => list.map((m) => `${page}:${m.type}`))
    .sort()
async function turnsOf(bytes) {
  const doc = await PDFDocument.load(bytes)
  return doc.getPages().map((p) => p.getRotation().angle)
}

describe('applying on a long document: where the burn-in starts and the save right after', () => {
  test('with nothing else changed it starts from the bytes held, and Ctrl+S then writes its result as it is', async () => {
    const s = await longSetup(await longSource())
    s.store.addAnnotations(s.d.id, [REDACTION()])
    await s.redaction.applyActive()
    expect(s.pdf.write).not.toHaveBeenCalled()
    expect(pdftotext(s.d.data, 1)).not.toMatch(/vault|4711/)
    expect(pdftotext(s.d.data, 2)).toContain('Page 2 keeps its text.')
    expect((await turnsOf(s.d.data))[2]).toBe(90)

    expect(await s.save.saveDocument(s.d)).toBe('saved')
    expect(s.written).toHaveLength(1)
    expect(s.written[0]).toBe(s.d.data)
    expect(s.pdf.write).not.toHaveBeenCalled()
    expect(s.d.isModified).toBe(false)

    // A change after that is saved as any other.
    s.store.addAnnotations(s.d.id, [{ ...NOTE_AWAY(), pageNumber: 2 }])
    expect(await s.save.saveDocument(s.d)).toBe('saved')
    expect(s.pdf.write).toHaveBeenCalledTimes(1)
    expect(await storedIds(s.written[1])).toEqual(['2:text'])
  })

  test.each([
    [
      'a note on another page',
      (s) => s.store.addAnnotations(s.d.id, [{ ...NOTE_AWAY(), pageNumber: 2 }]),
      async (file) => expect(await storedIds(file)).toEqual(['2:text']),
    ],
    ['a page turned', (s) => s.store.rotatePage(s.d.id, 3, 90), async (file) => expect((await turnsOf(file))[2]).toBe(180)],
    [
      'a page moved',
      (s) => s.store.reorderPages(s.d.id, 1, 2),
      async (file) => {
        expect(pdftotext(file, 2)).toContain('Page 3 keeps its text.')
        expect(pdftotext(file, 3)).toContain('Page 2 keeps its text.')
      },
    ],
  ])('with %s unsaved, that is written first and kept in the saved file', async (_, change, check) => {
    const s = await longSetup(await longSource())
    change(s)
    s.store.addAnnotations(s.d.id, [REDACTION()])
    await s.redaction.applyActive()
    expect(s.pdf.write).toHaveBeenCalledTimes(1)
    expect(await s.save.saveDocument(s.d)).toBe('saved')
    const [file] = s.written
    expect(pdftotext(file, 1)).not.toMatch(/vault|4711/)
    await check(file)
  })

  test('only the records of the pages that changed are new; undo and redo put back either whole', async () => {
    const s = await longSetup(await longSource())
    // A mark the burn-in writes first and reads back, on a page whose content stays.
    s.store.addAnnotations(s.d.id, [REDACTION(), { ...NOTE_AWAY(), pageNumber: 5 }])
    const before = s.d.pages.map((p) => toRaw(p))
    await s.redaction.applyActive()
    const after = s.d.pages.map((p) => toRaw(p))
    expect(after[0]).not.toBe(before[0])
    expect(ids(s.d)[0]).toEqual([])
    // The note's page is read back from the written file, every other page is left alone.
    expect(after.map((p, i) => p !== before[i]).flatMap((fresh, i) => (fresh ? [i + 1] : []))).toEqual([1, 5])
    expect(ids(s.d)[4]).toEqual(['note-away'])
    // The turned page keeps its turn and size.
    expect([after[2].rotation, after[2].width]).toEqual([90, 400])

    s.store.undo()
    expect(s.d.pages.map((p) => toRaw(p))).toEqual(before)
    expect(ids(s.d)[0]).toEqual(['red'])
    s.store.redo()
    expect(s.d.pages.map((p) => toRaw(p))).toEqual(after)
    expect(pdftotext(s.d.data, 1)).not.toMatch(/vault|4711/)
  })

  test('a mark kept on the page that became a picture is written again by the save that follows', async () => {
    const s = await longSetup(await longSource())
    s.store.addAnnotations(s.d.id, [REDACTION(), NOTE_AWAY()])
    await s.redaction.applyActive()
    expect(ids(s.d)[0]).toEqual(['note-away'])
    expect(await s.save.saveDocument(s.d)).toBe('saved')
    const [file] = s.written
    expect(file).not.toBe(s.d.data)
    // Other readers see it: the page holds the mark's annotation, named after it.
    const saved = await PDFDocument.load(file)
    const names = (saved.getPage(0).node.Annots()?.asArray() ?? []).map((ref) => saved.context.lookup(ref).lookup(PDFName.of('NM'))?.decodeText())
    expect(names).toEqual(['brevane-note-away'])
    expect(await storedIds(file)).toEqual(['1:text'])
  })

  test('a mark of the file removed before applying stays removed', async () => {
    // Saved earlier with a redaction mark on page 2 left unapplied.
    const marked = await longSource()
    const saved = await savePDF(
      marked,
      Array.from({ length: LONG }, (_, i) => ({ pageNumber: i + 1, originalPageIndex: i, rotation: i === 2 ? 90 : 0 })),
      { 2: [{ ...REDACTION(), id: 'old', pageNumber: 2 }] },
    )
    const s = await longSetup(saved)
    expect(ids(s.d)[1]).toEqual(['old'])
    s.store.deleteAnnotations(s.d.id, ['old'])
    s.store.addAnnotations(s.d.id, [REDACTION()])
    await s.redaction.applyActive()
    expect(ids(s.d).flat()).toEqual([])
    expect(await s.save.saveDocument(s.d)).toBe('saved')
    expect(await storedIds(s.written[0])).toEqual([])
    expect(pdftotext(s.written[0], 2)).toContain('Page 2 keeps its text.')
  })
})
