// Signatures, preferences, the problem report, the undo history and the
// document properties: the arithmetic, the flows and what the dialogs show.
import { describe, expect, test, vi } from 'vitest'
import { nextTick, reactive } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { PDFDocument } from 'pdf-lib'
import { createAppI18n, t } from '../src/i18n/index.js'
import { clearBackground, paperLevel } from '../src/services/signaturesBackground.js'
import { defaultSignatureName, HANDWRITING_FONTS, imageMimeType, nameWithoutExtension, typedSignaturePng } from '../src/services/signatures.js'
import { historyRows } from '../src/dialogs/settings/historyEntries.js'
import { recentChoices, standardScaleOf, zoomChoice, zoomLevels } from '../src/dialogs/settings/preferenceChoices.js'
import { readDate, shownDate } from '../src/services/pdf/metadataDates.js'
import { createSettingsFlow } from '../src/flows/settings.js'
import { mailLink, reportText, summaryLine, systemName } from '../src/services/problemReport.js'
import { extractPDFMetadata } from '../src/services/pdf/docInfo.js'
import { PRESETS } from '../src/services/measure.js'
import SignatureModal from '../src/dialogs/settings/SignatureModal.vue'
import UndoHistoryModal from '../src/dialogs/settings/UndoHistoryModal.vue'
import ProblemReportModal from '../src/dialogs/settings/ProblemReportModal.vue'
import { useAppStore } from '../src/stores/app.js'
import { useDialogMount } from './dialogMount.js'

createAppI18n({ locale: 'en' })

// RGBA pixels from [r, g, b, a] entries.
const pixels = (list) => new Uint8ClampedArray(list.flat())
const grey = (l, a = 255) => [l, l, l, a]
const alphas = (data) => [...data].filter((_, i) => i % 4 === 3)

describe('removing the paper of a signature picture', () => {
  test.each([
    {
      what: 'grey paper with black ink: the paper goes, the ink stays',
      given: [...Array(18).fill(grey(200)), grey(10), grey(10)],
      level: 200,
      alpha: [...Array(18).fill(0), 255, 255],
    },
    { what: 'a mostly dark picture uses 90 as the paper level', given: Array(10).fill(grey(40)), level: 90, alpha: Array(10).fill(255) },
    {
      what: 'transparent pixels are left out of the paper level',
      given: [...Array(30).fill(grey(255, 0)), ...Array(9).fill(grey(180)), grey(0)],
      level: 180,
      alpha: [...Array(30).fill(0), ...Array(9).fill(0), 255],
    },
  ])('$what', ({ given, level, alpha }) => {
    const data = pixels(given)
    expect(paperLevel(data)).toBe(level)
    expect(clearBackground(data)).toBe(true)
    expect(alphas(data)).toEqual(alpha)
  })

  test('between the two thresholds the alpha fades with the lightness', () => {
    // Paper 200: hi 180, lo 110; luminance 145 is half way.
    const data = pixels([...Array(18).fill(grey(200)), grey(145), grey(145, 100)])
    clearBackground(data)
    expect(alphas(data).slice(18)).toEqual([128, 50])
  })

  test('a picture with no visible pixel is left as it is', () => {
    const data = pixels([grey(255, 0), grey(0, 0)])
    expect(paperLevel(data)).toBe(null)
    expect(clearBackground(data)).toBe(false)
  })
})

describe('signature names and files', () => {
  test('a nameless signature with two saved is Signature 3', () => {
    expect(defaultSignatureName(t, [{}, {}])).toBe('Signature 3')
  })
  test.each([
    ['scan.PNG', 'image/png'],
    ['a.jpg', 'image/jpeg'],
    ['a.jpeg', 'image/jpeg'],
    ['a.gif', 'image/gif'],
    ['a.bmp', 'image/bmp'],
    ['a.webp', 'image/webp'],
    ['a.tiff', 'image/tiff'],
    ['a.heic', 'image/png'],
    ['noext', 'image/png'],
  ])('%s is read as %s', (name, mime) => expect(imageMimeType(name)).toBe(mime))
  test('the name of a picture is its file name without the extension', () => {
    expect(nameWithoutExtension('/home/me/my.signature.png')).toBe('my.signature')
  })
  test('the six faces in their order and sizes', () => {
    expect(HANDWRITING_FONTS.map((f) => [f.name, f.size])).toEqual([
      ['Dancing Script', 48],
      ['Great Vibes', 48],
      ['Caveat', 48],
      ['Pacifico', 40],
      ['Sacramento', 52],
      ['Satisfy', 44],
    ])
    expect(HANDWRITING_FONTS.every((f) => f.family.endsWith(', cursive'))).toBe(true)
  })
  test('a typed signature whose face does not load is refused, never drawn in a fallback', async () => {
    const canvas = { getContext: vi.fn(), toDataURL: vi.fn() }
    const fonts = { load: vi.fn(async () => []), check: () => false }
    await expect(typedSignaturePng('Ada', HANDWRITING_FONTS[1], { fonts, canvas })).rejects.toThrow(/Great Vibes/)
    expect(fonts.load).toHaveBeenCalledWith("48px 'Great Vibes'")
    expect(canvas.getContext).not.toHaveBeenCalled()
  })
})

describe('undo history rows', () => {
  const label = (key) => ({ key })
  test('three done and two undone steps, top to bottom, with what a click does', () => {
    // Done a, b, c; undone e then d: d is the next to redo.
    const rows = historyRows({ undo: [label('a'), label('b'), label('c')], redo: [label('e'), label('d')] })
    expect(rows.map((r) => [r.kind, r.label?.key ?? null, r.redo ?? 0, r.undo ?? 0, r.current])).toEqual([
      ['undone', 'e', 2, 0, false],
      ['undone', 'd', 1, 0, false],
      ['done', 'c', 0, 0, true],
      ['done', 'b', 0, 1, false],
      ['done', 'a', 0, 2, false],
      ['start', null, 0, 3, false],
    ])
  })
  test('with nothing done the start is current', () => {
    expect(historyRows({ undo: [], redo: [] })).toEqual([{ kind: 'start', label: null, undo: 0, current: true }])
  })
})

describe('preference lists', () => {
  test.each([
    { zoom: 1.1, levels: [0.5, 0.75, 1, 1.1, 1.25, 1.5, 1.75, 2, 3] },
    { zoom: 1.2500001, levels: [0.5, 0.75, 1, 1.25, 1.5, 1.75, 2, 3] },
  ])('a default zoom of $zoom', ({ zoom, levels }) => expect(zoomLevels(zoom)).toEqual(levels))
  test.each([
    ['width', 1.25, 'width'],
    ['page', 2, 'page'],
    [null, 1.2500001, '1.25'],
    [null, 1.1, '1.1'],
  ])('fit %s and zoom %s show %s', (fit, zoom, shown) => expect(zoomChoice(fit, zoom)).toBe(shown))
  test('a recent-files limit of 50 is listed at the end', () => {
    expect(recentChoices(50)).toEqual([0, 5, 10, 15, 20, 30, 50])
    expect(recentChoices(10)).toEqual([0, 5, 10, 15, 20, 30])
  })
  test('a calibrated scale is no standard one', () => {
    expect(standardScaleOf({ paper: 1, paperUnit: 'mm', real: 0.1, realUnit: 'm' }, PRESETS).id).toBe('1:100')
    expect(standardScaleOf({ paper: 100, paperUnit: 'pt', real: 2, realUnit: 'm' }, PRESETS)).toBe(null)
  })
})

describe('document property dates', () => {
  test('a PDF date is local time without its offset', () => {
    const d = readDate("D:20240315093000+01'00'")
    expect([d.getFullYear(), d.getMonth(), d.getDate(), d.getHours(), d.getMinutes(), d.getSeconds()]).toEqual([2024, 2, 15, 9, 30, 0])
  })
  test.each([
    ['', 'Unknown'],
    [undefined, 'Unknown'],
    ['sometime last year', 'sometime last year'],
  ])('%s is shown as %s', (given, shown) => expect(shownDate(given, 'Unknown', 'en')).toBe(shown))
  test('a general date text is read as a date', () => {
    expect(readDate('2024-03-15T09:30:00').getHours()).toBe(9)
  })
})

describe('problem report text', () => {
  test('an empty description is "(not described)" under its heading', () => {
    expect(reportText('Brevane 1.0 · Linux', '  ', 'log')).toBe('Brevane 1.0 · Linux\n\n== What happened ==\n(not described)\n\nlog')
  })
  test('the summary line', () => {
    expect(summaryLine('1.2', 'Linux', true)).toBe('Brevane 1.2 · Linux (Flatpak)')
    expect(systemName('Linux x86_64', '')).toBe('Linux')
    expect(systemName('', 'Haiku')).toBe('Unknown OS')
  })
  test.each([
    [true, 'Brevane 1 · Linux\n\nIt froze\n\n[paste]\n'],
    [false, 'Brevane 1 · Linux\n\nIt froze\n'],
  ])('copied %s: the mail body', (copied, body) => {
    const link = new URL(mailLink('Brevane 1 · Linux', ' It froze ', copied, '[paste]', 'help@example.org'))
    expect(link.protocol).toBe('mailto:')
    expect(link.searchParams.get('subject')).toBe('Brevane problem report — Brevane 1 · Linux')
    expect(decodeURIComponent(link.search.match(/body=([^&]*)/)[1])).toBe(body)
  })
})

// A flow over a real store, with scripted dialogs.
function flowWith(answers = {}) {
  setActivePinia(createPinia())
  localStorage.clear()
  const store = useAppStore()
  const asked = []
  const dialogs = {
    open: vi.fn(async (name, props) => {
      asked.push([name, props])
      const next = answers[name]
      return typeof next === 'function' ? next(props) : next
    }),
  }
  const ctx = {
    store,
    dialogs,
    t,
    invoke: vi.fn(),
    messages: { showError: vi.fn() },
    refuseForXfa: () => false,
    dropRendered: vi.fn(),
    openWithSystem: vi.fn(),
  }
  return { store, asked, flow: createSettingsFlow(ctx), ctx }
}
const tick = async () => {
  for (let i = 0; i < 4; i++) await nextTick()
}
// A document shown in the active tab.
function show(store, doc) {
  store.documents.push(doc)
  store.tabs.push({ id: 't-' + doc.id, documentId: doc.id, isActive: true })
}
const sig = (name) => ({ name, imageData: 'data:image/png;base64,AAAA' })

describe('the signature tool', () => {
  test.each([
    { saved: 0, dialog: 'draw' },
    { saved: 2, dialog: 'saved' },
  ])('with $saved saved signatures the dialog opens on $dialog; closed with nothing, the tool returns to select', async ({ saved, dialog }) => {
    const { store, asked, flow } = flowWith({ signature: { event: 'close' } })
    for (let i = 0; i < saved; i++) store.addSignature(sig(`s${i}`))
    store.setTool('signature')
    await tick()
    expect(asked.map(([n, p]) => [n, p.defaultTab, p.manageOnly])).toEqual([['signature', dialog, false]])
    expect(flow.pendingSignature.value).toBe(null)
    expect(store.currentTool).toBe('select')
  })

  test('one saved signature waits without a dialog; one already waiting stays', async () => {
    const { store, asked, flow } = flowWith()
    store.addSignature(sig('only'))
    store.setTool('signature')
    await tick()
    expect(asked).toEqual([])
    expect(flow.pendingSignature.value.name).toBe('only')
    flow.signaturePlaced()
    store.addSignature(sig('second'))
    flow.pendingSignature.value = store.signatures[1]
    store.setTool('select')
    store.setTool('signature')
    await tick()
    expect(asked).toEqual([])
    expect(flow.pendingSignature.value.name).toBe('second')
  })

  test('a new signature is saved and waits; made while managing it only is saved', async () => {
    const { store, flow } = flowWith({ signature: { event: 'save', signature: sig('Ada') } })
    store.setTool('signature')
    await tick()
    expect(store.signatures.map((s) => s.name)).toEqual(['Ada'])
    expect(flow.pendingSignature.value.id).toBe(store.signatures[0].id)
    expect(store.currentTool).toBe('signature')
    flow.signaturePlaced()
    await flow.manageSignatures()
    expect(store.signatures).toHaveLength(2)
    expect(flow.pendingSignature.value).toBe(null)
  })

  test('deleting from the dialog removes it from the store and from the open list', async () => {
    let seen = null
    const { store, flow } = flowWith({
      signature: (props) => {
        props.onDelete(store.signatures[0].id)
        seen = props.existingSignatures.map((s) => s.name)
        return { event: 'close' }
      },
    })
    store.addSignature(sig('a'))
    store.addSignature(sig('b'))
    await flow.manageSignatures()
    expect(seen).toEqual(['b'])
    expect(store.signatures.map((s) => s.name)).toEqual(['b'])
  })
})

describe('document properties', () => {
  test('the edited title goes into the bytes as one undo step', async () => {
    const pdf = await PDFDocument.create()
    pdf.addPage([200, 200])
    pdf.setTitle('Old')
    const data = await pdf.save()
    const { store, flow, asked } = flowWith({ metadata: ({ metadata }) => ({ ...metadata, title: 'New title', author: 'Me' }) })
    show(store, {
      id: 'd1',
      name: 'a.pdf',
      data,
      pages: [{ pageNumber: 1, originalPageIndex: 0, rotation: 0, annotations: [] }],
      pageCount: 1,
      currentPage: 1,
      isModified: false,
    })
    await flow.editMetadata()
    expect(asked[0][1].metadata.title).toBe('Old')
    const d = store.documentById('d1')
    expect(d.isModified).toBe(true)
    expect(await extractPDFMetadata(d.data)).toMatchObject({ title: 'New title', author: 'Me' })
    store.undo()
    expect((await extractPDFMetadata(store.documentById('d1').data)).title).toBe('Old')
  })

  test('closed without saving, nothing changes', async () => {
    const pdf = await PDFDocument.create()
    pdf.addPage([200, 200])
    const data = await pdf.save()
    const { store, flow } = flowWith({ metadata: null })
    show(store, { id: 'd1', name: 'a.pdf', data, pages: [], pageCount: 1, currentPage: 1, isModified: false })
    await flow.editMetadata()
    expect(store.documentById('d1').data).toBe(data)
    expect(store.documentById('d1').isModified).toBe(false)
  })
})

const { mount, q, settle, all } = useDialogMount()

describe('the dialogs', () => {
  test('managing signatures opens on the saved list with no Use button', async () => {
    mount(SignatureModal, { manageOnly: true, defaultTab: 'draw', existingSignatures: [{ id: '1', name: 'Mine', imageData: 'data:image/png;base64,AAAA' }] })
    await settle()
    expect(all('.signature-tab').map((b) => b.textContent.trim())).toEqual(['Saved (1)'])
    expect(q('.signature-item-name').textContent).toBe('Mine')
    expect(q('.signature-use')).toBe(null)
  })

  test('the undo history jumps: the farthest undone redoes both, the oldest done undoes the two after it', async () => {
    const pinia = createPinia()
    setActivePinia(pinia)
    const store = useAppStore()
    show(store, { id: 'd', name: 'a.pdf', pages: [], pageCount: 1 })
    const log = []
    const step = (n) => store.pushHistory('d', { label: { key: 'history.crop' }, undo: () => log.push(`undo ${n}`), redo: () => log.push(`redo ${n}`) })
    for (const n of [1, 2, 3, 4, 5]) step(n)
    store.undo()
    store.undo()
    log.length = 0
    mount(UndoHistoryModal, { pinia })
    await settle()
    expect(all('.history-step').map((b) => b.textContent.trim())).toEqual(['Crop pages', 'Crop pages', 'Crop pages', 'Crop pages', 'Crop pages', 'As opened'])
    all('.history-step')[0].click()
    await settle()
    expect(log).toEqual(['redo 4', 'redo 5'])
    log.length = 0
    all('.history-step')[4].click()
    await settle()
    expect(log).toEqual(['undo 5', 'undo 4', 'undo 3', 'undo 2'])
  })

  test('a step whose label is not in the catalogue is shown as Step', async () => {
    const pinia = createPinia()
    setActivePinia(pinia)
    const store = useAppStore()
    show(store, { id: 'd', name: 'a.pdf', pages: [], pageCount: 1 })
    store.pushHistory('d', { label: { key: 'history.noSuchStep' }, undo() {}, redo() {} })
    mount(UndoHistoryModal, { pinia })
    await settle()
    expect(q('.history-done').textContent.trim()).toBe('Step')
  })

  test('problem report: no details gathered shows the note; a refused clipboard says so; a cancelled save says nothing', async () => {
    const save = vi.fn(async () => null)
    mount(ProblemReportModal, {
      gather: async () => ({ summary: 'Brevane 1 · Linux', details: '' }),
      copy: async () => {
        throw new Error('denied')
      },
      save,
      mail: vi.fn(),
      draft: reactive({ text: '' }),
    })
    await settle()
    q('.report-toggle').click()
    await settle()
    expect(q('.report-details').textContent).toBe('(no details could be gathered)')
    q('.report-save').click()
    await settle()
    expect(save).toHaveBeenCalledWith('Brevane 1 · Linux\n\n== What happened ==\n(not described)\n\n')
    expect(q('.report-status')).toBe(null)
    q('.report-copy').click()
    await settle()
    expect(q('.report-status').textContent).toBe(t('problemReport.copyFailed'))
  })
})
