import { describe, expect, test, vi } from 'vitest'
import { PDFDocument, StandardFonts } from 'pdf-lib'
import JSZip from 'jszip'
import { usePdfWorker } from './pdfFixtures.js'
// Imported first: they set pdf.js's worker when loaded, before the test points it at the Node one.
import * as officeExport from '../src/services/export/pdfToOffice.js'
import * as sheetExport from '../src/services/export/spreadsheet.js'
import { byName, createWorks, outputName, runBatch, summary } from '../src/services/convert/batch.js'
import { applyBatesNumbers, formatBatesLabel } from '../src/services/pdf/textStamps.js'
import { choicesOf, preselect, sourceLabelKey } from '../src/dialogs/convert/scanner.js'
import { createUpdateFlow } from '../src/flows/updates.js'

async function pdf(pages) {
  const doc = await PDFDocument.create()
  for (let i = 0; i < pages; i++) doc.addPage([200, 200])
  return doc.save()
}

// A folder on a fake disk: read and write record what happened.
function disk(files) {
  const written = []
  return {
    written,
    read: vi.fn(async (path) => {
      if (!(path in files)) throw new Error(`Could not read ${path}: No such file or directory`)
      return files[path]
    }),
    write: vi.fn(async (folder, name, bytes) => {
      written.push({ folder, name, bytes })
      return `${folder}/${name}`
    }),
  }
}

describe('batch runner', () => {
  test.each([
    ['report.final.pdf', 'docx', 'report.final.docx'],
    ['a.pdf', 'pdf', 'a.pdf'],
    ['.hidden', 'txt', '.hidden.txt'],
    ['noext', 'txt', 'noext.txt'],
  ])('output name of %s as %s', (name, ext, want) => {
    expect(outputName(name, ext)).toBe(want)
  })

  test('natural order without case or accents', () => {
    expect(byName([{ name: '10.pdf' }, { name: 'b.pdf' }, { name: '2.pdf' }, { name: 'Á.pdf' }, { name: '1.pdf' }]).map((f) => f.name)).toEqual([
      '1.pdf',
      '2.pdf',
      '10.pdf',
      'Á.pdf',
      'b.pdf',
    ])
  })

  test('a file that cannot be read fails on its own; progress is reported per file and at the end', async () => {
    const d = disk({ '/in/a.pdf': new Uint8Array([1]), '/in/c.pdf': new Uint8Array([3, 3]) })
    const progress = []
    const works = { compress: async (bytes) => ({ bytes: Uint8Array.of(...bytes, 0), detail: null }) }
    const files = ['a', 'b', 'c'].map((n) => ({ path: `/in/${n}.pdf`, name: `${n}.pdf` }))
    const results = await runBatch(files, 'compress', '/out', { onProgress: (p) => progress.push(p) }, { ...d, works })
    expect(results).toEqual([
      { name: 'a.pdf', outputPath: '/out/a.pdf', bytesIn: 1, bytesOut: 2, detail: null },
      { name: 'b.pdf', error: 'Could not read /in/b.pdf: No such file or directory' },
      { name: 'c.pdf', outputPath: '/out/c.pdf', bytesIn: 2, bytesOut: 3, detail: null },
    ])
    expect(progress).toEqual([
      { done: 0, total: 3, current: 'a.pdf' },
      { done: 1, total: 3, current: 'b.pdf' },
      { done: 2, total: 3, current: 'c.pdf' },
      { done: 3, total: 3, current: '' },
    ])
    expect(summary(results).failed.map((r) => r.name)).toEqual(['b.pdf'])
  })

  test('a stop asked for during the second of five files ends the run after it, without an error', async () => {
    const files = Array.from({ length: 5 }, (_, i) => ({ path: `/in/${i}.pdf`, name: `${i}.pdf` }))
    const d = disk(Object.fromEntries(files.map((f) => [f.path, new Uint8Array(1)])))
    let stop = false
    const works = { txt: async (bytes, _o) => ((stop = d.read.mock.calls.length === 2), { bytes, detail: null }) }
    const results = await runBatch(files, 'txt', '/out', { shouldStop: () => stop }, { ...d, works })
    expect(results.map((r) => r.name)).toEqual(['0.pdf', '1.pdf'])
    expect(results.every((r) => !r.error)).toBe(true)
  })

  test.each([
    ['redact', { redact: { kinds: [], terms: [] } }, 'Nothing was chosen to redact.'],
    ['bates', {}, 'No Bates numbering was set up.'],
  ])('%s without settings fails every file with its reason', async (action, options, message) => {
    const d = disk({ '/in/a.pdf': await pdf(1) })
    const results = await runBatch([{ path: '/in/a.pdf', name: 'a.pdf' }], action, '/out', options, { ...d, works: createWorks({}) })
    expect(results).toEqual([{ name: 'a.pdf', error: message }])
  })

  test('Bates numbers carry on from one file to the next', async () => {
    const d = disk({ '/in/1.pdf': await pdf(2), '/in/2.pdf': await pdf(3) })
    const works = createWorks({ applyBatesNumbers, formatBatesLabel })
    const bates = { prefix: 'ACME-', suffix: '', start: 7, digits: 4, position: 'footer', align: 'right' }
    const files = [
      { path: '/in/1.pdf', name: '1.pdf' },
      { path: '/in/2.pdf', name: '2.pdf' },
    ]
    const results = await runBatch(files, 'bates', '/out', { bates }, { ...d, works })
    expect(results.map((r) => r.detail)).toEqual([
      { kind: 'bates', first: 'ACME-0007', last: 'ACME-0008' },
      { kind: 'bates', first: 'ACME-0009', last: 'ACME-0011' },
    ])
  })

  test("compression sends the preset and keeps the answer; a failing command is the file's error", async () => {
    const invoke = vi.fn(async (name, args) => {
      if (args.options.preset === 'prepress') throw new Error('Task failed: gs crashed')
      return { data: btoa('%PDF-small') }
    })
    const works = createWorks({ invoke })
    const d = disk({ '/in/a.pdf': new Uint8Array(64).fill(37) })
    const ok = await runBatch([{ path: '/in/a.pdf', name: 'a.pdf' }], 'compress', '/o', { compressionPreset: 'screen' }, { ...d, works })
    expect(new TextDecoder().decode(d.written[0].bytes)).toBe('%PDF-small')
    expect(invoke.mock.calls[0][1].options).toEqual({ preset: 'screen' })
    expect(ok[0].bytesOut).toBe(10)
    const bad = await runBatch([{ path: '/in/a.pdf', name: 'a.pdf' }], 'compress', '/o', { compressionPreset: 'prepress' }, { ...d, works })
    expect(bad).toEqual([{ name: 'a.pdf', error: 'Task failed: gs crashed' }])
  })

  test('a compressed copy that is not smaller is replaced by the original, and the result says so', async () => {
    const original = new TextEncoder().encode('%PDF-tiny')
    const works = createWorks({ invoke: async () => ({ data: btoa('%PDF-grown-larger') }) })
    const d = disk({ '/in/a.pdf': original })
    const results = await runBatch([{ path: '/in/a.pdf', name: 'a.pdf' }], 'compress', '/o', {}, { ...d, works })
    expect(d.written[0].bytes).toBe(original)
    expect(results[0].detail).toEqual({ kind: 'notSmaller', original: 9, compressed: 17 })
  })
})

describe('scanner choices', () => {
  test.each([
    ['no options: the built-in choices', [], { source: ['Flatbed', 'ADF'], mode: ['Color', 'Gray', 'Lineart'], resolution: [150, 200, 300, 600] }],
    [
      'an inactive mode has no control',
      [{ name: 'mode', active: false, values: ['Gray'] }],
      { source: ['Flatbed', 'ADF'], mode: null, resolution: [150, 200, 300, 600] },
    ],
    [
      'an active option without values falls back',
      [{ name: 'source', active: true, values: [] }],
      { source: ['Flatbed', 'ADF'], mode: ['Color', 'Gray', 'Lineart'], resolution: [150, 200, 300, 600] },
    ],
    [
      'resolutions only when positive numbers',
      [{ name: 'resolution', active: true, values: ['75', 0, -1, 'x', 1200] }],
      { source: ['Flatbed', 'ADF'], mode: ['Color', 'Gray', 'Lineart'], resolution: [75, 1200] },
    ],
  ])('%s', (_, options, want) => {
    expect(choicesOf(options)).toEqual(want)
  })

  test.each([
    ['resolution', [100, 250, 350], null, 350],
    ['resolution', [600, 1200], 300, 600],
    ['resolution', [150, 300], 150, 150],
    ['source', ['ADF Front', 'Flatbed'], null, 'Flatbed'],
    ['source', ['ADF Front', 'Flat bed'], null, 'Flat bed'],
    ['source', ['Automatic Document Feeder'], 'Flatbed', 'Automatic Document Feeder'],
    ['mode', ['Gray', 'Colour'], null, 'Colour'],
    ['mode', ['Binary', 'Gray'], null, 'Binary'],
    ['mode', null, 'Color', null],
  ])('%s among %j (was %j) -> %j', (name, values, current, want) => {
    expect(preselect(name, values, current)).toBe(want)
  })

  test.each([
    ['Flatbed', 'scanner.sourceFlatbed'],
    ['flat bed', 'scanner.sourceFlatbed'],
    ['Flatbed Duplex', null],
    ['ADF', 'scanner.sourceAdf'],
    ['Automatic Document Feeder', 'scanner.sourceAdf'],
    ['Transparency', null],
  ])('source %s labelled %s', (value, key) => {
    expect(sourceLabelKey(value)).toBe(key)
  })
})

describe('update notice', () => {
  function setup(dismissed, answer) {
    const stored = { k: dismissed }
    const settings = { KEYS: { updateDismissedVersion: 'k' }, readText: (k) => stored[k] ?? null, writeText: (k, v) => (stored[k] = v) }
    const dialogs = { open: vi.fn(async () => answer) }
    const invoke = async () => ({
      update_available: true,
      current_version: '2.0.0',
      latest_version: '3.0.0',
      download_url: 'https://x.test/d',
      notes: 'n',
      is_linux: true,
      via_repo: false,
    })
    const flow = createUpdateFlow({ invoke, messages: {}, settings, t: (k) => k, dialogs, version: () => '2.0.0' })
    return { flow, stored, dialogs }
  }
  test.each([
    ['silent, never dismissed: shown; remind later stores the version', null, false, 'remindLater', 1, '3.0.0'],
    ['silent, dismissed this version: not shown', '3.0.0', false, 'remindLater', 0, '3.0.0'],
    ['silent, dismissed an older version: shown', '2.5.0', false, 'close', 1, '2.5.0'],
    ['manual, dismissed this version: shown anyway', '3.0.0', true, 'download', 1, '3.0.0'],
  ])('%s', async (_, dismissed, manual, answer, opened, after) => {
    const s = setup(dismissed, answer)
    await s.flow.check(manual)
    expect(s.dialogs.open).toHaveBeenCalledTimes(opened)
    if (opened)
      expect(s.dialogs.open.mock.calls[0]).toEqual([
        'updateAvailable',
        { currentVersion: '2.0.0', latestVersion: '3.0.0', downloadUrl: 'https://x.test/d', notes: 'n', isLinux: true, viaRepo: false },
      ])
    expect(s.stored.k).toBe(after)
  })
})

describe('batch office exports', () => {
  usePdfWorker()
  const refusing = vi.fn(async () => Promise.reject(new Error('no office suite')))
  const works = createWorks({
    invoke: refusing,
    exporters: { office: async () => officeExport, sheets: async () => sheetExport },
  })
  async function letter() {
    const doc = await PDFDocument.create()
    const font = await doc.embedFont(StandardFonts.Helvetica)
    doc.addPage([400, 400]).drawText('Quarterly figures for the board', { x: 40, y: 300, size: 14, font })
    return doc.save()
  }
  test.each([
    ['docx', 'word/document.xml'],
    ['odt', 'content.xml'],
    ['xlsx', 'xl/sharedStrings.xml'],
    ['ods', 'content.xml'],
  ])('%s writes the page words into %s, by the built-in writer without an office suite', async (action, part) => {
    const d = disk({ '/in/report.final.pdf': await letter() })
    const [result] = await runBatch([{ path: '/in/report.final.pdf', name: 'report.final.pdf' }], action, '/out', {}, { ...d, works })
    expect(result.error).toBeUndefined()
    expect(d.written.map((w) => w.name)).toEqual([`report.final.${action}`])
    const zip = await JSZip.loadAsync(d.written[0].bytes)
    const xml = await zip.file(part)?.async('string')
    expect(xml).toMatch(/Quarterly figures/)
  })
})

describe('the batch dialog', async () => {
  const { useDialogMount } = await import('./dialogMount.js')
  const { default: BatchModal } = await import('../src/dialogs/convert/BatchModal.vue')
  const { mount, q, settle } = useDialogMount()
  const choose = (props) => ({
    chooseFiles: async () => [
      { path: '/in/a.pdf', name: 'a.pdf' },
      { path: '/in/b.pdf', name: 'b.pdf' },
    ],
    chooseFolder: async () => '/out',
    listFolder: async () => [],
    checkOcr: async () => true,
    listLanguages: async () => ['deu', 'fra'],
    checkGhostscript: async () => true,
    batesLabel: () => '',
    run: async () => [],
    ...props,
  })
  const select = async (css, value) => {
    const el = q(css)
    el.value = value
    el.dispatchEvent(new Event('change'))
    await settle()
  }

  test('a run that cannot start (a part failed to load) ends with a message', async () => {
    const run = vi.fn(async () => {
      throw new Error('Importing a module script failed.')
    })
    mount(BatchModal, choose({ run }))
    await settle()
    q('.batch-files').click()
    q('.batch-output').click()
    await settle()
    expect(q('.batch-chosen').textContent).toBe('2 files chosen')
    q('.batch-start').click()
    await settle()
    expect(run).toHaveBeenCalledTimes(1)
    expect(q('.batch-run-failed').textContent).toBe('The batch could not run: Importing a module script failed.')
  })

  test('OCR without English installed takes the first installed language', async () => {
    const run = vi.fn(async () => [])
    mount(BatchModal, choose({ run }))
    await settle()
    await select('.batch-action', 'ocr')
    // The list offers only what is installed; the first of it is chosen.
    expect([...q('.batch-language').options].map((o) => o.value).sort()).toEqual(['deu', 'fra'])
    const first = q('.batch-language').options[0].value
    expect(q('.batch-language').value).toBe(first)
    q('.batch-files').click()
    q('.batch-output').click()
    await settle()
    q('.batch-start').click()
    await settle()
    expect(run.mock.calls[0][3].ocrLanguages).toBe(first)
  })
})
