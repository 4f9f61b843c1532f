// A save that leaves the pages where they were goes through the native writer,
// which passes the pages through and takes only the marks from the page. Its
// file must hold what the whole-document writer's holds: the same pages, text,
// turns, annotations with their appearances, attachments, form, information
// and catalog, and the marks the editor reads back. The native writer is the
// real one, run through the small tool the native build makes; without that
// build these checks are skipped.
import { execFileSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, test } from 'vitest'
import { PDFArray, PDFDict, PDFDocument, PDFName, PDFString, StandardFonts } from 'pdf-lib'
import { getDocument } from 'pdfjs-dist'
import { savePDFReport } from '../src/services/pdf/savePdf.js'
import { mergeFiles } from '../src/services/pdf/pageAssembly.js'
import { outlineAsRead } from '../src/services/pdf/fileOutline.js'
import { loadPDFDocument, releaseLoaded } from '../src/services/pdf/pdfService.js'
import { fixtureFolder, usePdfWorker } from './pdfFixtures.js'
import { mark as markOn, PNG_URL } from './markFixtures.js'
import { haveSheetTool, SHEET_TOOL, sheetToolArgs } from './sheetTool.js'

usePdfWorker()
const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')
const tool = SHEET_TOOL
const haveTool = haveSheetTool
if (!haveTool) console.warn(`pass-through save: ${tool} is absent (no native build), its checks are skipped`)
const corpus = process.env.BREVANE_QPDF_CORPUS || path.resolve(repo, '../shared/corpus/qpdf')
const { dir } = fixtureFolder('brevane-passthrough-')
let serial = 0
const file = (bytes) => {
  const f = path.join(dir, `f${serial++}.pdf`)
  fs.writeFileSync(f, bytes)
  return f
}

// The native commands through the tool; calls lists the names asked for. Each
// run is a process of its own, which holds no document from the call before:
// the write on the held document is refused and the page sends the bytes.
function nativeTool(calls) {
  return async (name, args) => {
    calls.push(name)
    const out = path.join(dir, `out${serial++}.pdf`)
    const argv = sheetToolArgs(name, args, file, out)
    try {
      execFileSync(tool, argv, { stdio: 'pipe' })
    } catch (err) {
      throw String(err.stderr).trim()
    }
    return new Uint8Array(fs.readFileSync(out))
  }
}

const MAX = 512 * 1024 * 1024
const pageTexts = (f) => execFileSync('pdftotext', ['-layout', f, '-'], { encoding: 'utf8', maxBuffer: MAX }).split('\f')

const sha = (bytes) => createHash('sha256').update(bytes).digest('hex')
// An attached file's content, from its stream ("7 0 R").
const streamBytes = (f, ref) => sha(execFileSync('qpdf', [`--show-object=${ref.split(' ')[0]}`, '--filtered-stream-data', f], { maxBuffer: MAX }))

// What a reader finds in the file, without object numbers and dates.
function contents(bytes) {
  const f = file(bytes)
  let check = 0
  try {
    execFileSync('qpdf', ['--check', f], { stdio: 'pipe' })
  } catch (err) {
    check = err.status
  }
  const keys = ['--json-key=pages', '--json-key=qpdf', '--json-key=attachments', '--json-key=acroform']
  const json = JSON.parse(execFileSync('qpdf', ['--json', ...keys, f], { encoding: 'utf8', maxBuffer: MAX }))
  const objects = json.qpdf[1]
  const get = (v) => (typeof v === 'string' && /^\d+ \d+ R$/.test(v) ? (objects[`obj:${v}`]?.value ?? objects[`obj:${v}`]?.stream?.dict) : v)
  const trailer = objects.trailer.value
  const root = get(trailer['/Root'])
  const annotation = (a) => {
    const d = get(a) ?? {}
    return {
      subtype: d['/Subtype'],
      nm: d['/NM'],
      rect: (get(d['/Rect']) ?? []).map((n) => Math.round(n)),
      drawn: !!get(d['/AP'])?.['/N'],
      contents: d['/Contents'] ?? null,
    }
  }
  const fonts = Object.values(objects).filter((o) => o?.value?.['/Type'] === '/Font').length
  const attached = Object.entries(json.attachments ?? {}).map(([name, a]) => [name, streamBytes(f, a.preferredcontents)])
  return {
    check,
    texts: pageTexts(f),
    pages: json.pages.map((p) => {
      const d = get(p.object)
      return { rotate: d['/Rotate'] ?? 0, box: get(d['/MediaBox']), annotations: (get(d['/Annots']) ?? []).map(annotation) }
    }),
    info: Object.fromEntries(Object.entries(get(trailer['/Info']) ?? {}).filter(([k]) => k !== '/ModDate')),
    catalog: Object.keys(root).sort(),
    lang: root['/Lang'] ?? null,
    names: Object.keys(get(root['/Names']) ?? {}).sort(),
    attachments: Object.keys(json.attachments ?? {}).sort(),
    attached: Object.fromEntries(attached),
    af: (get(root['/AF']) ?? []).length,
    fields: (json.acroform?.fields ?? []).map((x) => x.fullname),
    fonts,
  }
}

// The whole-document writer also writes fonts nothing uses (a mark's font, one
// per merged file); fonts are shared, never copied per page.
function expectSameHeld(mine, theirs) {
  expect(mine.fonts).toBeLessThanOrEqual(theirs.fonts)
  expect({ ...mine, fonts: 0 }).toEqual({ ...theirs, fonts: 0 })
}

// The marks and outline the editor reads back from a saved file.
async function readBack(bytes) {
  const record = await loadPDFDocument(bytes, 'saved.pdf')
  releaseLoaded()
  // Outline entries get fresh ids on every reading.
  const entries = (list) => (list ?? []).map(({ id: _, children, ...rest }) => ({ ...rest, children: entries(children) }))
  return { pages: record.pages.map((p) => ({ rotation: p.rotation, annotations: p.annotations })), outline: entries(record.outline) }
}

// Both writers on the same save; answers the native commands the fast one asked for.
async function bothWriters(bytes, pages, marks, outline) {
  const full = await savePDFReport(bytes, pages, marks, outline)
  const calls = []
  const fast = await savePDFReport(bytes, pages, marks, outline, { native: nativeTool(calls) })
  expect(fast.unwritten).toEqual(full.unwritten)
  expectSameHeld(contents(fast.bytes), contents(full.bytes))
  expect(await readBack(fast.bytes)).toEqual(await readBack(full.bytes))
  return { calls, full: full.bytes, fast: fast.bytes }
}

const mark = (id, type, page, extra = {}) => markOn(id, type, { pageNumber: page, ...extra })

const records = (n, extra = () => ({})) =>
  Array.from({ length: n }, (_, i) => ({ pageNumber: i + 1, originalPageIndex: i, rotation: 0, formFields: [], designerFields: [], ...extra(i) }))

// Pages in one shared font, with a form field, an attachment of its own, a
// language, viewer preferences and its own annotation on page 2.
async function report(count, { form = true } = {}) {
  const doc = await PDFDocument.create()
  const font = await doc.embedFont(StandardFonts.Helvetica)
  for (let i = 0; i < count; i++) doc.addPage([300 + i, 400]).drawText(`Page ${i + 1}`, { x: 20, y: 350, size: 18, font })
  doc.setTitle('Quarterly')
  doc.setKeywords(['figures', 'year'])
  doc.setLanguage('de-DE')
  if (form) doc.getForm().createTextField('name').addToPage(doc.getPage(0), { x: 20, y: 20, width: 100, height: 20 })
  await doc.attach(Uint8Array.from([1, 2, 3]), 'notes.txt', { mimeType: 'text/plain' })
  doc.catalog.set(PDFName.of('ViewerPreferences'), doc.context.obj({ DisplayDocTitle: true }))
  const link = doc.context.obj({ Type: 'Annot', Subtype: 'Link', Rect: [10, 10, 50, 30], NM: PDFString.of('own-link') })
  doc.getPage(1).node.set(PDFName.of('Annots'), doc.context.obj([doc.context.register(link)]))
  return doc.save()
}

const MARKS = {
  1: [mark('t1', 'text', 1, { content: 'Written text' }), mark('r1', 'rectangle', 1), mark('i1', 'image', 1, { imageData: PNG_URL })],
  3: [mark('n1', 'comment', 3, { comment: 'A note', author: 'Ada', width: 10, height: 10 }), mark('h1', 'highlight', 3)],
}

describe.skipIf(!haveTool)('a save that leaves the pages in place', () => {
  // Without marks no sheet is made: the native writer keeps the document's own keywords itself.
  const WITH_SHEET = ['pdf_sheet_of_pages', 'write_pdf_with_sheet', 'write_pdf_with_sheet']
  test.each([
    ['new marks on two pages', 4, MARKS, () => 0, WITH_SHEET],
    ['marks on turned pages', 4, MARKS, (i) => [90, 180, 270, 0][i], WITH_SHEET],
    ['every page turned, no marks', 5, {}, () => 90, ['write_pdf_with_sheet']],
  ])('%s writes what the whole-document save writes', async (_, count, marks, turn, asked) => {
    const { calls } = await bothWriters(
      await report(count),
      records(count, (i) => ({ rotation: turn(i) })),
      marks,
    )
    expect(calls).toEqual(asked)
  })

  test.each([
    [
      'a stored model and keywords of its own',
      (model) => `Brevane_Annotations:${JSON.stringify({ ...model, keywords: 'figures year' })}`,
      ['write_pdf_with_sheet'],
    ],
    ['keywords of its own only', () => 'figures, year', ['write_pdf_with_sheet']],
    [
      'a model too deeply nested for the native reader',
      () => `Brevane_Annotations:{"keywords":"deep","x":${'['.repeat(200)}${']'.repeat(200)}}`,
      ['write_pdf_with_sheet', ...WITH_SHEET],
    ],
    ['a model that is no JSON', () => 'Brevane_Annotations:{not json', ['write_pdf_with_sheet', ...WITH_SHEET]],
  ])('no marks left in a file with %s: its own keywords stay, as the whole-document save keeps them', async (_, keywords, asked) => {
    const doc = await PDFDocument.load(await report(3))
    const model = { 1: [{ ...mark('r9', 'rectangle', 1) }] }
    doc.setKeywords([keywords(model)])
    const { calls, fast } = await bothWriters(
      await doc.save(),
      records(3, () => ({ rotation: 90 })),
      {},
    )
    expect(calls).toEqual(asked)
    expect(contents(fast).info['/Keywords']).not.toMatch(/Brevane_Annotations/)
  })

  test('a file saved before gets its old marks and pictures replaced, the others kept', async () => {
    const first = (await savePDFReport(await report(4), records(4), MARKS)).bytes
    const again = { 1: [mark('r2', 'rectangle', 1, { x: 100 }), mark('s1', 'stamp', 1, { imageData: PNG_URL })], 2: [mark('c1', 'circle', 2)] }
    const { fast } = await bothWriters(first, records(4), again)
    const held = contents(fast)
    expect(held.attachments).toEqual(['brevane_img_s1', 'notes.txt'])
    expect(held.pages[0].annotations.map((a) => a.nm)).not.toContain('u:brevane-r1')
    expect(held.pages[1].annotations.map((a) => a.nm)).toEqual(['u:own-link', 'u:brevane-c1'])
  })

  test('removing every mark takes them and the model out, and gives the document its own keywords back', async () => {
    const first = (await savePDFReport(await report(3), records(3), MARKS)).bytes
    const { fast } = await bothWriters(first, records(3), {})
    const held = contents(fast)
    expect(held.attachments).toEqual(['notes.txt'])
    expect(held.info['/Keywords']).toBe('u:figures year')
    expect(
      held.pages
        .flatMap((p) => p.annotations)
        .map((a) => a.nm)
        .filter(Boolean),
    ).toEqual(['u:own-link'])
  })

  // Page records in a new order, numbered as shown.
  const shown = (list) => list.map((p, i) => ({ ...p, pageNumber: i + 1 }))
  const MOVES = [
    ['pages moved', (r) => shown([r[2], r[0], r[3], r[1]])],
    ['the first page removed', (r) => shown(r.slice(1))],
    ['the last pages removed', (r) => shown(r.slice(0, 2))],
    ['a page moved and one removed, the rest turned', (r) => shown([r[3], r[0], r[2]]).map((p) => ({ ...p, rotation: 90 }))],
  ]
  test.each(MOVES)('%s: written as the whole-document save writes it', async (_, change) => {
    // The marks follow their pages: page 3 (which moves) and page 1.
    const pages = change(records(4))
    const marks = {}
    for (const p of pages)
      if (p.originalPageIndex === 0 || p.originalPageIndex === 2)
        marks[p.pageNumber] = MARKS[p.originalPageIndex + 1].map((m) => ({ ...m, pageNumber: p.pageNumber }))
    const { calls } = await bothWriters(await report(4, { form: false }), pages, marks)
    expect(calls).toEqual(['pdf_sheet_of_pages', 'write_pdf_with_sheet', 'write_pdf_with_sheet'])
  })

  // A file saved before holds pictures of its marks beside its own attachment,
  // and scripts: a document-level one and one run on opening.
  async function savedBeforeWithScripts() {
    const doc = await PDFDocument.load(await report(4, { form: false }))
    doc.addJavaScript('hello', 'app.alert(1)')
    doc.catalog.set(PDFName.of('OpenAction'), doc.context.obj({ S: 'JavaScript', JS: PDFString.of('app.alert(2)') }))
    return (await savePDFReport(await doc.save(), records(4), MARKS)).bytes
  }
  test.each(MOVES.slice(0, 2))('%s in a file saved before: its attachment kept, the pictures replaced, no scripts', async (_, change) => {
    const pages = change(records(4))
    const marks = { 1: [mark('s1', 'stamp', 1, { imageData: PNG_URL })] }
    const { calls, fast } = await bothWriters(await savedBeforeWithScripts(), pages, marks)
    expect(calls).toEqual(['pdf_sheet_of_pages', 'write_pdf_with_sheet', 'write_pdf_with_sheet'])
    const held = contents(fast)
    expect(held.attachments).toEqual(['brevane_img_s1', 'notes.txt'])
    expect(held.attached['notes.txt']).toBe(sha(Uint8Array.from([1, 2, 3])))
    expect(held.af).toBe(2)
    expect(held.names).toEqual(['/EmbeddedFiles'])
    expect(held.catalog).not.toContain('/OpenAction')
  })

  // A file of three attachments of its own, in one leaf or in two leaves below
  // the root of its name tree, as larger files hold them.
  async function ownFiles(twoLevels) {
    const doc = await PDFDocument.load(await report(4, { form: false }))
    await doc.attach(Uint8Array.from([4]), 'alpha.txt', { mimeType: 'text/plain' })
    await doc.attach(Uint8Array.from([5]), 'zeta.txt', { mimeType: 'text/plain' })
    await doc.flush()
    const ctx = doc.context
    const tree = doc.catalog.lookup(PDFName.of('Names'), PDFDict).lookup(PDFName.of('EmbeddedFiles'), PDFDict)
    const list = tree.lookup(PDFName.of('Names'), PDFArray).asArray()
    const pairs = Array.from({ length: list.length / 2 }, (_, i) => [list[2 * i], list[2 * i + 1]])
    pairs.sort((a, b) => (a[0].decodeText() < b[0].decodeText() ? -1 : 1))
    if (!twoLevels) tree.set(PDFName.of('Names'), ctx.obj(pairs.flat()))
    else {
      const leaf = (part) => ctx.register(ctx.obj({ Names: part.flat(), Limits: [part[0][0], part[part.length - 1][0]] }))
      tree.delete(PDFName.of('Names'))
      tree.set(PDFName.of('Kids'), ctx.obj([leaf(pairs.slice(0, 1)), leaf(pairs.slice(1))]))
    }
    return doc.save()
  }

  // The keys of a file's attachment tree, leaf by leaf, as qpdf reads them.
  function treeKeys(f) {
    const objects = JSON.parse(execFileSync('qpdf', ['--json', '--json-key=qpdf', f], { encoding: 'utf8', maxBuffer: MAX })).qpdf[1]
    const get = (v) => (typeof v === 'string' && /^\d+ \d+ R$/.test(v) ? objects[`obj:${v}`]?.value : v)
    const walk = (node) => [
      ...(get(node['/Names']) ?? []).filter((_, i) => i % 2 === 0).map((k) => k.replace(/^u:/, '')),
      ...(get(node['/Kids']) ?? []).flatMap((kid) => walk(get(kid))),
    ]
    return walk(get(get(get(objects.trailer.value['/Root'])['/Names'])['/EmbeddedFiles']))
  }

  // A reader looks an attachment up by name, which needs the tree's keys in order.
  test.each([
    ['one leaf', false],
    ['two levels', true],
  ])('attachments in %s: every picture and attachment found by its name in both files', async (_, twoLevels) => {
    const first = (await savePDFReport(await ownFiles(twoLevels), records(4), MARKS)).bytes
    const again = { 1: [mark('s1', 'stamp', 1, { imageData: PNG_URL }), mark('i0', 'image', 1, { imageData: PNG_URL })] }
    const { fast, full } = await bothWriters(first, records(4), again)
    const names = ['alpha.txt', 'brevane_img_i0', 'brevane_img_s1', 'notes.txt', 'zeta.txt']
    for (const bytes of [fast, full]) {
      const f = file(bytes)
      expect(contents(bytes).check).toBe(0)
      expect(treeKeys(f)).toEqual(names)
      for (const name of names) expect(execFileSync('qpdf', [`--show-attachment=${name}`, f]).length, name).toBeGreaterThan(0)
      expect(() => execFileSync('qpdf', ['--show-attachment=brevane_img_i1', f], { stdio: 'pipe' })).toThrow()
    }
  })

  test.each(MOVES)('%s in a document with a form: refused natively, written in full', async (_, change) => {
    const { calls } = await bothWriters(await report(4), change(records(4)), {})
    expect(calls).toContain('write_pdf_with_sheet')
  })

  test.each([
    ['a page shown twice', (r) => shown([r[0], r[1], r[1], r[2]])],
    ['a form value typed', (r) => r.map((p, i) => (i ? p : { ...p, formFields: [{ name: 'name', type: 'text', value: 'Ada' }] }))],
    ['a designer field left', (r) => r.map((p, i) => (i ? p : { ...p, designerFields: ['name'] }))],
    ['an outline edited', (r) => r, [{ title: 'Start', pageNumber: 1, children: [] }]],
    ['pages moved under an outline', (r) => shown([r[1], r[0], r[2]]), outlineAsRead([{ title: 'Start', pageNumber: 1, children: [] }])],
  ])('%s: the whole document is written', async (_, change, outline) => {
    const calls = []
    const bytes = await report(3)
    const pages = change(records(3))
    const fast = await savePDFReport(bytes, pages, {}, outline, { native: nativeTool(calls) })
    expect(calls).toEqual([])
    expect(contents(fast.bytes)).toEqual(contents((await savePDFReport(bytes, pages, {}, outline)).bytes))
  })

  test('a document the native writer refuses is written in full, with the marks', async () => {
    // Every cross-reference offset wrong: readers must mend it, so the native side refuses.
    const good = Buffer.from(await report(2)).toString('latin1')
    const broken = Uint8Array.from(Buffer.from(good.replace(/startxref\s+\d+/, 'startxref\n9'), 'latin1'))
    const calls = []
    const fast = await savePDFReport(broken, records(2), MARKS, undefined, { native: nativeTool(calls) })
    expect(calls).toEqual(['pdf_sheet_of_pages'])
    expect(
      contents(fast.bytes)
        .pages[0].annotations.map((a) => a.nm)
        .filter(Boolean),
    ).toEqual(['u:brevane-t1', 'u:brevane-r1', 'u:brevane-i1'])
  })

  // Without marks the native writer is asked to write the document alone, over
  // its file or for the bytes; refused as it is, it is asked nothing more.
  test.each([
    ['for the bytes', null],
    ['over its file', { path: '/nowhere/report.pdf', expected: null }],
  ])('a document the native writer refuses is asked once %s and written in full', async (_, target) => {
    const good = Buffer.from(await report(2)).toString('latin1')
    const broken = Uint8Array.from(Buffer.from(good.replace(/startxref\s+\d+/, 'startxref\n9'), 'latin1'))
    const calls = []
    const fast = await savePDFReport(broken, records(2), {}, undefined, { native: nativeTool(calls), file: target })
    expect(calls).toEqual(['write_pdf_with_sheet'])
    expect(fast.bytes).toBeInstanceOf(Uint8Array)
    expect(contents(fast.bytes)).toEqual(contents((await savePDFReport(broken, records(2), {}, undefined)).bytes))
  })
})

// A long document saved before its other pages are read: every record has the
// first page's size and turn (plus what the person turned).
describe.skipIf(!haveTool)('a save asked before the pages are read', () => {
  // Pages of their own turns: 90, 0, 270 and 180 from the page tree.
  async function turnedReport() {
    const doc = await PDFDocument.load(await report(4, { form: false }))
    ;[90, 0, 270].forEach((angle, i) => doc.getPage(i).node.set(PDFName.of('Rotate'), doc.context.obj(angle)))
    doc.getPage(3).node.delete(PDFName.of('Rotate'))
    doc.catalog.Pages().set(PDFName.of('Rotate'), doc.context.obj(180))
    return doc.save()
  }
  const first = { 1: [mark('r1', 'rectangle', 1), mark('i1', 'image', 1, { imageData: PNG_URL })] }

  test('each page keeps its own turn, the person turns add to it, and the marks on page 1 are written', async () => {
    const bytes = await turnedReport()
    // Page 2 turned a quarter by the person; the others as the placeholder has them.
    const unread = records(4, (i) => ({ rotation: i === 1 ? 180 : 90 }))
    const read = records(4, (i) => ({ rotation: [90, 90, 270, 180][i] }))
    const calls = []
    const early = await savePDFReport(bytes, unread, first, undefined, { native: nativeTool(calls), pagesUnread: true })
    expect(calls).toEqual(['pdf_sheet_of_pages', 'write_pdf_with_sheet', 'write_pdf_with_sheet'])
    expect(contents(early.bytes).pages.map((p) => p.rotate)).toEqual([90, 90, 270, 180])
    const { fast } = await bothWriters(bytes, read, first)
    expect(contents(early.bytes)).toEqual(contents(fast))
    expect(await readBack(early.bytes)).toEqual(await readBack(fast))
  })

  test.each([
    ['marks an earlier save wrote into the file', { saved: true }],
    ['a mark on a page not read yet', { marks: { 2: [mark('r2', 'rectangle', 2)] } }],
    ['a form value typed', { pages: (r) => r.map((p, i) => (i ? p : { ...p, formFields: [{ name: 'name', type: 'text', value: 'Ada' }] })) }],
    ['a page shown twice', { pages: (r) => [r[0], r[1], r[1]].map((p, i) => ({ ...p, pageNumber: i + 1 })) }],
    ['no native writer', { native: false }],
  ])('%s: refused until the pages are read, nothing written', async (_, { saved = false, marks = first, pages = (r) => r, native = true }) => {
    const plain = await report(3)
    const bytes = saved ? (await savePDFReport(plain, records(3), { 3: [mark('c1', 'circle', 3)] })).bytes : plain
    const calls = []
    const asked = savePDFReport(bytes, pages(records(3)), marks, undefined, { native: native ? nativeTool(calls) : null, pagesUnread: true })
    await expect(asked).rejects.toMatchObject({ name: 'PagesUnread' })
    expect(calls.filter((c) => c === 'write_pdf_with_sheet')).toEqual([])
  })
})

// qpdf's own files: annotations of every kind, forms, attachments, labels, outlines.
const CORPUS = [
  '11-pages-with-labels.pdf',
  'annotations-rotated-90.pdf',
  'add-attachments-1.pdf',
  'comment-annotation.pdf',
  'form-filled-by-acrobat.pdf',
  'form-fields-and-annotations-shared.pdf',
  'direct-outlines.pdf',
]
describe.skipIf(!haveTool || !fs.existsSync(corpus))('real documents', () => {
  test.each(CORPUS)('%s with a new mark on page 1 and its last page turned', async (name) => {
    const bytes = new Uint8Array(fs.readFileSync(path.join(corpus, name)))
    const record = await loadPDFDocument(bytes, name)
    releaseLoaded()
    const n = record.pages.length
    const pages = record.pages.map((p, i) => ({ ...p, rotation: i === n - 1 ? (p.rotation + 90) % 360 : p.rotation }))
    const marks = { 1: [...pages[0].annotations, mark('r9', 'rectangle', 1)] }
    for (const p of pages.slice(1)) if (p.annotations.length) marks[p.pageNumber] = p.annotations
    const { calls } = await bothWriters(bytes, pages, marks, record.outline)
    expect(calls).toContain('write_pdf_with_sheet')
  })

  test('every bookmark removed goes from the file', async () => {
    const bytes = new Uint8Array(fs.readFileSync(path.join(corpus, 'direct-outlines.pdf')))
    const record = await loadPDFDocument(bytes, 'direct-outlines.pdf')
    releaseLoaded()
    expect(record.outline.length).toBeGreaterThan(0)
    const { calls, fast } = await bothWriters(bytes, record.pages, {}, [])
    expect(calls).toContain('write_pdf_with_sheet')
    expect(contents(fast).catalog).not.toContain('/Outlines')
  })

  // Each file's attachments, listed and extracted by qpdf.
  const attachmentsOf = (bytes) => {
    const f = file(bytes)
    const listed = execFileSync('qpdf', ['--list-attachments', f], { encoding: 'utf8' })
    const names = [...listed.matchAll(/^(.+) -> \d+,\d+$/gm)].map((m) => m[1]).sort()
    return Object.fromEntries(names.map((n) => [n, sha(execFileSync('qpdf', [`--show-attachment=${n}`, f], { maxBuffer: MAX }))]))
  }
  test.each([
    ['examples_qtest_attach-file_output.pdf', true],
    ['other-file-first.pdf', false],
  ])('%s with a page deleted keeps its attachments', async (name, natively) => {
    const bytes = new Uint8Array(fs.readFileSync(path.join(corpus, name)))
    const before = attachmentsOf(bytes)
    expect(Object.keys(before).length).toBeGreaterThan(0)
    const record = await loadPDFDocument(bytes, name)
    releaseLoaded()
    const pages = record.pages.slice(1).map((p, i) => ({ ...p, pageNumber: i + 1 }))
    const { fast, full } = await bothWriters(bytes, pages, {}, record.outline)
    // The native writer's file is its own; one it refused is the whole-document one.
    expect(Buffer.from(fast).equals(Buffer.from(full))).toBe(!natively)
    expect(attachmentsOf(fast)).toEqual(before)
    expect(attachmentsOf(full)).toEqual(before)
  })

  test.each(CORPUS)('%s with its first page removed and the others reversed', async (name) => {
    const bytes = new Uint8Array(fs.readFileSync(path.join(corpus, name)))
    const record = await loadPDFDocument(bytes, name)
    releaseLoaded()
    const kept = record.pages.length > 1 ? record.pages.slice(1).reverse() : record.pages
    const pages = kept.map((p, i) => ({ ...p, pageNumber: i + 1 }))
    const marks = Object.fromEntries(pages.filter((p) => p.annotations.length).map((p) => [p.pageNumber, p.annotations]))
    await bothWriters(bytes, pages, marks, record.outline)
  })
})

// Two files of pages with a link from page 1 to page 3 of its own file.
async function linked(word, count) {
  const doc = await PDFDocument.create()
  const font = await doc.embedFont(StandardFonts.Helvetica)
  for (let i = 0; i < count; i++) doc.addPage([300, 400]).drawText(`${word} ${i + 1}`, { x: 20, y: 350, size: 18, font })
  const link = doc.context.obj({ Type: 'Annot', Subtype: 'Link', Rect: [10, 10, 50, 30], Dest: [doc.getPage(2).ref, PDFName.of('Fit')] })
  doc.getPage(0).node.set(PDFName.of('Annots'), doc.context.obj([doc.context.register(link)]))
  return doc.save()
}

describe.skipIf(!haveTool)('merging through the native writer', () => {
  const nativeMerge = (calls) => async (name, args) => {
    calls.push(name)
    const out = path.join(dir, `merged${serial++}.pdf`)
    let answer
    try {
      answer = execFileSync(tool, ['merge', out, args.now, ...args.documents.map(file)], { stdio: 'pipe', encoding: 'utf8' })
    } catch (err) {
      throw String(err.stderr).trim()
    }
    // The command's answer as the bridge gives it: its one part is the merged file.
    return JSON.parse(answer, (key, v) => (v?.$part === 0 ? new Uint8Array(fs.readFileSync(out)) : v))
  }
  // The dates are the time of each merge.
  const held = (bytes) => {
    const c = contents(bytes)
    return { ...c, info: { ...c.info, '/CreationDate': null } }
  }
  // Where each page's link leads, as a page number.
  const linkTargets = (bytes) => {
    const f = file(bytes)
    const json = JSON.parse(execFileSync('qpdf', ['--json', '--json-key=pages', '--json-key=qpdf', f], { encoding: 'utf8', maxBuffer: MAX }))
    const objects = json.qpdf[1]
    const numbers = json.pages.map((p) => p.object)
    return json.pages.map((p) => {
      const annots = objects[`obj:${p.object}`].value['/Annots']
      const list = typeof annots === 'string' ? objects[`obj:${annots}`].value : (annots ?? [])
      return list.map((a) => numbers.indexOf(objects[`obj:${a}`]?.value?.['/Dest']?.[0]) + 1)
    })
  }
  const corpusItem = (name) => ({ name, type: 'pdf', data: new Uint8Array(fs.readFileSync(path.join(corpus, name))) })

  // Both merges of the same items hold the same; answers the native one.
  async function bothMerges(items) {
    const calls = []
    const fast = await mergeFiles(items, { native: nativeMerge(calls) })
    const full = await mergeFiles(items)
    expect(calls).toEqual(['merge_pdf_documents'])
    expectSameHeld(held(fast), held(full))
    return { fast, full }
  }

  test('two files merge as the page merges them, links leading to their pages', async () => {
    const items = [
      { name: 'a.pdf', type: 'pdf', data: await linked('First', 4) },
      { name: 'b.pdf', type: 'pdf', data: await linked('Second', 3) },
    ]
    const { fast } = await bothMerges(items)
    expect(linkTargets(fast)).toEqual([[3], [], [], [], [7], [], []])
    expect(contents(fast).info['/Producer']).toBe('u:Brevane')
  })

  // A page tree whose nodes pass their boxes and turns down: a turn set two
  // levels up and turned again below, a crop box larger than its media box,
  // a user unit, turns of -90 and 450.
  function oddTree() {
    const objects = [
      '<< /Type /Catalog /Pages 2 0 R >>',
      '<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 5 /MediaBox [0 0 400 300] /Rotate 90 >>',
      '<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 /CropBox [10 10 210 310] >>',
      '<< /Type /Page /Parent 3 0 R >>',
      '<< /Type /Page /Parent 3 0 R /Rotate -90 /MediaBox [0 0 200 500] /CropBox [-50 -50 900 900] >>',
      '<< /Type /Pages /Parent 2 0 R /Kids [7 0 R 8 0 R 9 0 R] /Count 3 /Rotate 0 >>',
      '<< /Type /Page /Parent 6 0 R /UserUnit 2 >>',
      '<< /Type /Page /Parent 6 0 R /Rotate 450 /MediaBox [100 100 0 0] >>',
      '<< /Type /Page /Parent 6 0 R /Rotate 180 /MediaBox [0 0 612 792] >>',
    ]
    let body = '%PDF-1.7\n'
    const offsets = objects.map((o, i) => {
      const at = body.length
      body += `${i + 1} 0 obj\n${o}\nendobj\n`
      return at
    })
    const xref = body.length
    body += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('')}`
    body += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`
    return new Uint8Array(Buffer.from(body, 'latin1'))
  }

  // Each page's size and turn as pdf.js reads them itself from the file.
  async function pdfjsShapes(bytes) {
    const task = getDocument({ data: bytes.slice(), isEvalSupported: false })
    try {
      const doc = await task.promise
      const shapes = []
      for (let n = 1; n <= doc.numPages; n++) {
        const page = await doc.getPage(n)
        const { width, height } = page.getViewport({ scale: 1 })
        shapes.push({ width, height, rotation: page.rotate })
      }
      return shapes
    } finally {
      await task.destroy()
    }
  }

  // The record of a native merge is made from the sizes and turns the writer
  // tells, before pdf.js has read a page: they must be the ones pdf.js reads.
  test.each([
    ['a page tree passing its boxes and turns down', () => [oddTree(), oddTree()]],
    ...['to-rotate.pdf', 'boxes.pdf', 'inherited-rotate.pdf', 'inherited-flattened.pdf', 'fxo-blue.pdf'].map((name) => [
      `${name} and 11-pages.pdf`,
      () => (fs.existsSync(corpus) ? [name, '11-pages.pdf'].map((n) => corpusItem(n).data) : null),
    ]),
  ])('%s: the merged record holds every page as pdf.js reads it', async (_, made) => {
    const files = made()
    if (!files) return console.warn('the qpdf corpus is not here: skipped')
    const calls = []
    const merged = await mergeFiles(
      files.map((data, i) => ({ name: `${i}.pdf`, type: 'pdf', data })),
      { native: nativeMerge(calls) },
    )
    expect(calls).toEqual(['merge_pdf_documents'])
    const record = await loadPDFDocument(merged, 'Merged Document.pdf', null, { behind: true })
    releaseLoaded()
    expect(record.pagesPending).toBeUndefined()
    expect(record.pages.map(({ width, height, rotation }) => ({ width, height, rotation }))).toEqual(await pdfjsShapes(merged))
  })

  test.runIf(fs.existsSync(corpus)).each([
    ['real files', ['11-pages.pdf', 'comment-annotation.pdf', 'add-attachments-1.pdf', '11-pages-with-labels.pdf'], true],
    ['a file with a form among them', ['11-pages.pdf', 'form-filled-by-acrobat.pdf'], false],
    ['a file with fields but no form among them', ['annotations-no-acroform.pdf', '11-pages.pdf'], false],
    ['a file with bookmarks among them', ['direct-outlines.pdf', '11-pages.pdf'], false],
  ])('%s: the same merge', async (_, names, natively) => {
    const { fast, full } = await bothMerges(names.map(corpusItem))
    if (natively) expect(fast).not.toEqual(full)
  })
})
