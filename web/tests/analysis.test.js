import { describe, expect, test, vi } from 'vitest'
import { PDFDocument, PDFName, PDFBool, PDFString } from 'pdf-lib'
import { factor, measureLabel, PRESETS, scaleLabel } from '../src/services/measure.js'
import { candidateScale, openingState } from '../src/dialogs/analysis/measureScale.js'
import { comparePictures, pageLines, textChanges } from '../src/services/compare.js'
import { accessibilityChecks, applyAccessibilityFixes, readAccessibilityFacts, shownPage } from '../src/services/accessibility.js'
import { keepInView, openingGeometry, resized } from '../src/dialogs/analysis/floatingGeometry.js'
import { createAnalysisFlow } from '../src/flows/analysis.js'

const preset = (id) => PRESETS.find((p) => p.id === id).scale
const line = (pts) => [
  { x: 0, y: 0 },
  { x: pts, y: 0 },
]

describe('the scale in use', () => {
  test.each([
    // [what, scale, drawn points, label]
    ['a 100-point line calibrated as 2 m, measured over 200 points', { paper: 100, paperUnit: 'pt', real: 2, realUnit: 'm' }, 200, '4.00 m'],
    ['1:50 over 10 mm of paper', preset('1:50'), 72 / 2.54, '0.50 m'],
    ['1 cm = 5 km over 2 in', { paper: 1, paperUnit: 'cm', real: 5, realUnit: 'km' }, 144, '25.40 km'],
    ['1/4 inch to the foot over 10 in', preset('quarter-inch'), 720, '40.00 ft'],
    ['1 in = 1 mi over 2 in', { paper: 1, paperUnit: 'in', real: 1, realUnit: 'mi' }, 144, '2.00 mi'],
    ['1 mm = 1 yd over 100 mm: one decimal from 100 up', { paper: 1, paperUnit: 'mm', real: 1, realUnit: 'yd' }, 7200 / 25.4, '100.0 yd'],
  ])('%s', (_, scale, pts, label) => {
    expect(measureLabel(line(pts), { kind: 'distance', scale }, 'en')).toBe(label)
  })

  test.each([
    // [what, scale in use, expected mode, preset, custom fields]
    ['a standard scale opens as that preset', preset('1:200'), 'preset', '1:200', { paper: 0.2, paperUnit: 'm' }],
    ['a custom scale equal to 1:50 opens as 1:50', { paper: 1, paperUnit: 'mm', real: 0.05, realUnit: 'm' }, 'preset', '1:50', null],
    [
      "a scale of the person's own fills the custom fields",
      { paper: 2, paperUnit: 'cm', real: 3, realUnit: 'km' },
      'custom',
      'actual-mm',
      { paper: 2, paperUnit: 'cm', real: 3, realUnit: 'km' },
    ],
    [
      'a calibrated scale leaves the custom fields at 1 mm = 1 m',
      { paper: 144, paperUnit: 'pt', real: 2, realUnit: 'yd' },
      'custom',
      'actual-mm',
      { paper: 1, paperUnit: 'mm', real: 1, realUnit: 'm' },
    ],
  ])('%s', (_, scale, mode, presetId, custom) => {
    const s = openingState(scale)
    expect(s.mode).toBe(mode)
    expect(s.presetId).toBe(presetId)
    if (custom && mode === 'custom') expect(s.custom).toEqual(custom)
    expect(s.knownLength).toBe('')
    expect(s.knownUnit).toBe(scale.realUnit)
  })

  test.each([
    // [what, state changes, calibration, candidate]
    ['the preset chosen', { mode: 'preset', presetId: 'inch-20ft' }, null, preset('inch-20ft')],
    [
      'custom numbers as typed',
      { mode: 'custom', custom: { paper: '2', paperUnit: 'in', real: '7.5', realUnit: 'ft' } },
      null,
      { paper: 2, paperUnit: 'in', real: 7.5, realUnit: 'ft' },
    ],
    ['a blank custom number', { mode: 'custom', custom: { paper: '', paperUnit: 'in', real: 1, realUnit: 'ft' } }, null, null],
    ['a zero custom number', { mode: 'custom', custom: { paper: 1, paperUnit: 'in', real: 0, realUnit: 'ft' } }, null, null],
    ['a calibration of 200 pt as 4.5 m', { knownLength: '4.5', knownUnit: 'm' }, 200, { paper: 200, paperUnit: 'pt', real: 4.5, realUnit: 'm' }],
    ['a calibration with a known length of 0', { knownLength: '0', knownUnit: 'm' }, 200, null],
    ['a calibration with no known length yet', { knownUnit: 'm' }, 200, null],
  ])('Use This Scale: %s', (_, changes, pts, expected) => {
    const state = { ...openingState(preset('actual-mm')), ...changes }
    expect(candidateScale(state, pts)).toEqual(expected)
  })

  test('a calibration of 200 pt as 4.5 m labels as 1 cm = 0.638 m and 100 pt as 2 m gives 0.02 m a point', () => {
    expect(scaleLabel(candidateScale({ ...openingState(preset('1:50')), knownLength: 4.5, knownUnit: 'm' }, 200))).toBe('1 cm = 0.638 m')
    expect(factor({ paper: 100, paperUnit: 'pt', real: 2, realUnit: 'm' })).toBeCloseTo(0.02)
  })

  test('the flow: calibrate selects the calibration tool, the drawn length reopens the dialog, the answer becomes the scale', async () => {
    const answers = [{ kind: 'calibrate' }, { kind: 'use', scale: { paper: 100, paperUnit: 'pt', real: 2, realUnit: 'm' } }]
    const dialogs = { open: vi.fn(async () => answers.shift()) }
    const store = { setTool: vi.fn() }
    const tools = { measureScale: preset('actual-mm'), setMeasureScale: vi.fn((s) => (tools.measureScale = s)) }
    const messages = { showInfo: vi.fn(), showError: vi.fn() }
    const flow = createAnalysisFlow({ store, dialogs, messages, tools, t: (k) => k, refuseForXfa: () => false })
    await flow.openScale()
    expect(store.setTool).toHaveBeenLastCalledWith('measure-calibrate')
    expect(messages.showInfo).toHaveBeenCalledWith('measure.calibrateStart')
    expect(tools.setMeasureScale).not.toHaveBeenCalled()
    await flow.calibrated(100)
    expect(store.setTool).toHaveBeenLastCalledWith('measure-distance')
    expect(dialogs.open).toHaveBeenLastCalledWith('measureScale', { calibrationPts: 100, scale: preset('actual-mm') })
    expect(tools.measureScale).toEqual({ paper: 100, paperUnit: 'pt', real: 2, realUnit: 'm' })
  })
})

// A w × h picture in one colour, with optional rectangles of another.
function picture(w, h, colour = [255, 255, 255], boxes = []) {
  const data = new Uint8ClampedArray(w * h * 4)
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const box = boxes.find((b) => x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h)
      const c = box ? box.colour : colour
      data.set([...c, 255], (y * w + x) * 4)
    }
  }
  return { width: w, height: h, data }
}

describe('comparing pages', () => {
  test.each([
    // [what, A, B, identical, rects]
    ['the same picture', picture(64, 64), picture(64, 64), true, []],
    ['a change of 24 in each channel is anti-aliasing', picture(64, 64), picture(64, 64, [231, 231, 231]), true, []],
    [
      'one dark box is one region, in whole cells',
      picture(64, 64),
      picture(64, 64, undefined, [{ x: 10, y: 20, w: 10, h: 4, colour: [0, 0, 0] }]),
      false,
      [{ x: 8 / 64, y: 16 / 64, w: 16 / 64, h: 8 / 64 }],
    ],
    [
      'diagonal neighbours join, far boxes stay apart',
      picture(64, 64),
      picture(64, 64, undefined, [
        { x: 0, y: 0, w: 8, h: 8, colour: [0, 0, 0] },
        { x: 8, y: 8, w: 8, h: 8, colour: [0, 0, 0] },
        { x: 48, y: 48, w: 8, h: 8, colour: [0, 0, 0] },
      ]),
      false,
      [
        { x: 0, y: 0, w: 0.25, h: 0.25 },
        { x: 0.75, y: 0.75, w: 0.125, h: 0.125 },
      ],
    ],
    ['a taller B: the area only B covers differs', picture(16, 16), picture(16, 32), false, [{ x: 0, y: 0.5, w: 1, h: 0.5 }]],
  ])('%s', (_, a, b, identical, rects) => {
    const r = comparePictures(a, b)
    expect(r.identical).toBe(identical)
    expect(r.rects).toEqual(rects)
  })

  test('a missing side is never identical, with ratio 1 and no regions', () => {
    expect(comparePictures(picture(8, 8), null)).toEqual({ identical: false, diffRatio: 1, rects: [] })
    expect(comparePictures(null, picture(8, 8))).toEqual({ identical: false, diffRatio: 1, rects: [] })
  })

  const item = (str, x, y) => ({ str, transform: [12, 0, 0, 12, x, y] })
  test.each([
    [
      'items within 2 points of a baseline share a line, read left to right',
      [item('world', 100, 700.5), item('Hello', 50, 700), item('next', 50, 680)],
      ['Hello world', 'next'],
    ],
    ['lines go top to bottom whatever the item order', [item('bottom', 0, 100), item('top', 0, 700)], ['top', 'bottom']],
    ['blank items are left out', [item('  ', 0, 500), item('only', 0, 400)], ['only']],
    ['a missing page has no lines', null, []],
  ])('page lines: %s', (_, items, lines) => {
    expect(pageLines(items)).toEqual(lines)
  })

  test.each([
    // [what, A lines, B lines, changes]
    ['the same lines', ['a', 'b'], ['a', 'b'], []],
    [
      'one word changed: one removed and one added line',
      ['The quick brown fox', 'jumps over'],
      ['The quick brown cat', 'jumps over'],
      [
        { type: 'removed', text: 'The quick brown fox' },
        { type: 'added', text: 'The quick brown cat' },
      ],
    ],
    ['a line inserted', ['a', 'c'], ['a', 'b', 'c'], [{ type: 'added', text: 'b' }]],
    ['a line deleted at the end', ['a', 'b', 'c'], ['a', 'b'], [{ type: 'removed', text: 'c' }]],
    [
      'B empty: everything removed',
      ['a', 'b'],
      [],
      [
        { type: 'removed', text: 'a' },
        { type: 'removed', text: 'b' },
      ],
    ],
    [
      'ties favour removal first',
      ['x'],
      ['y'],
      [
        { type: 'removed', text: 'x' },
        { type: 'added', text: 'y' },
      ],
    ],
  ])('text changes: %s', (_, a, b, changes) => {
    expect(textChanges(a, b)).toEqual(changes)
  })

  test('only the first 600 lines of each side are compared', () => {
    const a = Array.from({ length: 700 }, (_, i) => `line ${i}`)
    const b = [...a.slice(0, 650), 'changed', ...a.slice(651)]
    expect(textChanges(a, b)).toEqual([])
  })
})

async function pdf(build) {
  const doc = await PDFDocument.create()
  await build(doc)
  return doc.save()
}
const noText = async () => []

// A tagged document: MarkInfo, a structure tree with the given kids on page 1.
async function tagged(pages, kids, extra = {}) {
  return pdf(async (doc) => {
    for (let i = 0; i < pages; i++) doc.addPage([200, 200])
    const ctx = doc.context
    const pg = doc.getPage(0).ref
    const elements = kids.map((k) => ctx.register(ctx.obj({ Type: 'StructElem', S: k.s, Pg: pg, ...(k.alt ? { Alt: PDFString.of(k.alt) } : {}) })))
    const root = ctx.obj({ Type: 'StructTreeRoot', K: elements })
    if (extra.roleMap) root.set(PDFName.of('RoleMap'), ctx.obj(extra.roleMap))
    doc.catalog.set(PDFName.of('StructTreeRoot'), ctx.register(root))
    doc.catalog.set(PDFName.of('MarkInfo'), ctx.obj({ Marked: true }))
  })
}
const statusOf = (checks) => Object.fromEntries(checks.map((c) => [c.id, c.status]))

describe('accessibility rules', () => {
  test.each([
    [
      'an untagged page: tags fail, pictures cannot be checked, no tab order or headings',
      () => pdf((d) => d.addPage()),
      { tagged: 'fail', language: 'fail', title: 'fail', displayTitle: 'fail', text: 'pass', altText: 'unknown' },
    ],
    [
      'a tagged page with a described figure and a heading; one page shows no headings check',
      () => tagged(1, [{ s: 'Figure', alt: 'A chart' }, { s: 'H1' }]),
      { tagged: 'pass', language: 'fail', title: 'fail', displayTitle: 'fail', text: 'pass', altText: 'pass' },
    ],
    [
      'a role map to Figure counts as a figure; a looping map stops',
      () => tagged(2, [{ s: 'Chart' }, { s: 'Loop' }], { roleMap: { Chart: 'Figure', Loop: 'Loop2', Loop2: 'Loop' } }),
      { tagged: 'pass', language: 'fail', title: 'fail', displayTitle: 'fail', text: 'pass', altText: 'fail', headings: 'warn' },
    ],
    [
      '21 pages without bookmarks are worth considering',
      () =>
        pdf((d) => {
          for (let i = 0; i < 21; i++) d.addPage()
        }),
      { tagged: 'fail', language: 'fail', title: 'fail', displayTitle: 'fail', text: 'pass', altText: 'unknown', bookmarks: 'warn' },
    ],
    [
      '20 pages get no bookmarks check; title, language and display title pass',
      () =>
        pdf((d) => {
          for (let i = 0; i < 20; i++) d.addPage()
          d.setTitle('Report', { showInWindowTitleBar: true })
          d.setLanguage('en-GB')
        }),
      { tagged: 'fail', language: 'pass', title: 'pass', displayTitle: 'pass', text: 'pass', altText: 'unknown' },
    ],
  ])('%s', async (_, make, expected) => {
    const facts = await readAccessibilityFacts(await make(), { pagesWithoutText: noText })
    expect(statusOf(accessibilityChecks(facts))).toEqual(expected)
  })

  test('fails come first, then warnings, unknowns and passes', async () => {
    const facts = await readAccessibilityFacts(await tagged(2, [{ s: 'Figure' }]), { pagesWithoutText: async () => [2] })
    expect(accessibilityChecks(facts).map((c) => `${c.status}:${c.id}`)).toEqual([
      'fail:language',
      'fail:title',
      'fail:displayTitle',
      'fail:text',
      'fail:altText',
      'warn:headings',
      'pass:tagged',
    ])
    expect(facts.figuresWithoutAlt).toEqual([{ index: 0, page: 1 }])
  })

  test('a tagged document whose pages were moved warns that tags will be lost; file pages map to shown pages', async () => {
    const facts = await readAccessibilityFacts(await tagged(2, [{ s: 'H1' }]), { pagesWithoutText: noText })
    const moved = [
      { pageNumber: 1, originalPageIndex: 1 },
      { pageNumber: 2, originalPageIndex: 0 },
    ]
    expect(statusOf(accessibilityChecks(facts, moved)).rearranged).toBe('warn')
    expect(
      statusOf(
        accessibilityChecks(facts, [
          { pageNumber: 1, originalPageIndex: 0 },
          { pageNumber: 2, originalPageIndex: 1 },
        ]),
      ).rearranged,
    ).toBeUndefined()
    expect(shownPage(moved, 1)).toBe(2)
    expect(shownPage([moved[0]], 1)).toBeNull()
  })

  test('fields without descriptions fail, and the tab order of pages with annotations is checked when tagged', async () => {
    const bytes = await tagged(1, [{ s: 'P' }])
    const doc = await PDFDocument.load(bytes)
    const form = doc.getForm()
    form.createTextField('name').addToPage(doc.getPage(0), { x: 10, y: 10, width: 100, height: 20 })
    const described = form.createTextField('email')
    described.addToPage(doc.getPage(0), { x: 10, y: 40, width: 100, height: 20 })
    described.acroField.dict.set(PDFName.of('TU'), PDFString.of('Your email'))
    const facts = await readAccessibilityFacts(await doc.save(), { pagesWithoutText: noText })
    expect(facts.fieldsWithoutTooltip).toEqual([{ name: 'name', page: 1 }])
    expect(statusOf(accessibilityChecks(facts))).toMatchObject({ formTooltips: 'fail', tabOrder: 'fail' })
    expect(facts.pagesWithoutTabOrder).toEqual([1])
  })

  test('the fixes write title, language, display title, tab order, picture and field descriptions; blank ones are ignored', async () => {
    const base = await tagged(1, [{ s: 'Figure' }, { s: 'Figure' }])
    const doc = await PDFDocument.load(base)
    doc.getForm().createTextField('name').addToPage(doc.getPage(0), { x: 10, y: 10, width: 100, height: 20 })
    const bytes = await doc.save()
    const fixed = await applyAccessibilityFixes(bytes, {
      title: '  Quarterly Report ',
      language: 'de-DE',
      displayTitle: true,
      tabOrder: true,
      figureAlt: { 0: 'A bar chart', 1: '   ' },
      fieldTooltips: { name: 'Your full name', gone: 'Nobody' },
    })
    const facts = await readAccessibilityFacts(fixed, { pagesWithoutText: noText })
    expect(facts).toMatchObject({ title: 'Quarterly Report', language: 'de-DE', displayTitle: true, pagesWithoutTabOrder: [], fieldsWithoutTooltip: [] })
    expect(facts.figuresWithoutAlt).toEqual([{ index: 1, page: 1 }])
    const reread = await PDFDocument.load(fixed)
    expect(reread.catalog.lookup(PDFName.of('ViewerPreferences')).get(PDFName.of('DisplayDocTitle'))).toBe(PDFBool.True)
    // The original bytes are untouched.
    expect((await readAccessibilityFacts(bytes, { pagesWithoutText: noText })).title).toBe('')
  })

  test('an applied fix is one undo step; a failure is shown and changes nothing', async () => {
    const doc = { id: 'd', data: new Uint8Array([1]) }
    const store = {
      documentById: () => doc,
      snapshotDocument: vi.fn(() => ({ data: doc.data })),
      updateDocument: vi.fn((id, changes) => Object.assign(doc, changes)),
      recordContentChange: vi.fn(),
    }
    const messages = { showError: vi.fn(), showInfo: vi.fn() }
    const fixes = [
      async () => new Uint8Array([2]),
      async () => {
        throw new Error('broken xref')
      },
    ]
    const flow = createAnalysisFlow({
      store,
      messages,
      dialogs: {},
      t: (k, p) => `${k} ${p?.error ?? ''}`.trim(),
      refuseForXfa: () => false,
      applyFixes: (b, r) => fixes.shift()(b, r),
    })
    expect(await flow.applyFix('d', { title: 'x' })).toBe(true)
    expect(doc.data).toEqual(new Uint8Array([2]))
    expect(store.recordContentChange).toHaveBeenCalledWith('d', { data: new Uint8Array([1]) }, 'history.accessibility')
    expect(await flow.applyFix('d', { title: 'y' })).toBe(false)
    expect(messages.showError).toHaveBeenCalledWith('accessibility.fixFailed broken xref')
    expect(store.updateDocument).toHaveBeenCalledTimes(1)
  })
})

describe('floating windows', () => {
  const sizes = { defaultWidth: 900, defaultHeight: 640, minWidth: 480, minHeight: 320 }
  const view = { width: 1200, height: 800 }
  test.each([
    ['nothing stored: defaults, centred', undefined, { x: 150, y: 80, width: 900, height: 640 }],
    [
      'stored 5000 × 5000 at x −9000: shrunk to the view, 48 px left reachable',
      { x: -9000, y: 10, w: 5000, h: 5000 },
      { x: 48 - 1200, y: 10, width: 1200, height: 800 },
    ],
    ['stored smaller than the minimum: grown to it', { x: 20, y: 30, w: 100, h: 100 }, { x: 20, y: 30, width: 480, height: 320 }],
    ['stored without a place: at 0, 0', { w: 600, h: 400 }, { x: 0, y: 0, width: 600, height: 400 }],
    ['stored without numbers for the size: as if nothing were stored', { x: 5, w: '600', h: 400 }, { x: 150, y: 80, width: 900, height: 640 }],
  ])('opening: %s', (_, stored, expected) => {
    expect(openingGeometry(stored, sizes, view)).toEqual(expected)
  })

  test('a small view gets the default size less 32 px', () => {
    expect(openingGeometry(undefined, sizes, { width: 700, height: 500 })).toEqual({ x: 16, y: 16, width: 668, height: 468 })
  })

  const start = { x: 100, y: 100, width: 600, height: 400 }
  test.each([
    ['e', 50, 0, { ...start, width: 650 }],
    ['s', 0, -500, { ...start, height: 320 }],
    ['w', -40, 0, { ...start, x: 60, width: 640 }],
    ['w past the minimum', 400, 0, { ...start, x: 220, width: 480 }],
    ['n', 0, 30, { ...start, y: 130, height: 370 }],
    ['se', 10, 20, { ...start, width: 610, height: 420 }],
  ])('resizing from %s', (handle, dx, dy, expected) => {
    expect(resized(start, handle.split(' ')[0], dx, dy, sizes)).toEqual(expected)
  })

  test('moving keeps 48 px of the title bar in view', () => {
    expect(keepInView({ x: 5000, y: -50, width: 400, height: 300 }, view)).toEqual({ x: 1152, y: 0, width: 400, height: 300 })
    expect(keepInView({ x: -5000, y: 5000, width: 400, height: 300 }, view)).toEqual({ x: -352, y: 752, width: 400, height: 300 })
  })
})
