import { execFileSync, spawnSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { describe, expect, test } from 'vitest'
import { PDFArray, PDFDocument, PDFRawStream, PDFString, StandardFonts, decodePDFRawStream, degrees } from 'pdf-lib'
import { getDocument } from 'pdfjs-dist'
import { applyRedactions, dropRedactedMarks, findRedactionTargets, overlapsRedaction, redactDocument } from '../src/services/pdf/redaction.js'
import { getPageText } from '../src/services/pdf/textExtraction.js'
import { savePDF } from '../src/services/pdf/savePdf.js'
import { parseStoredModel } from '../src/services/pdf/annotationModel.js'
import { readOutlineObjects } from '../src/services/pdf/outline.js'
import { setFallbackFontBytes } from '../src/services/pdf/fonts.js'
import { fixtureFolder, usePdfWorker } from './pdfFixtures.js'
import { nodeCanvas } from './nodeCanvas.js'

usePdfWorker()
setFallbackFontBytes(fs.readFileSync(path.resolve('node_modules/dejavu-fonts-ttf/ttf/DejaVuSans.ttf')))
const { checked } = fixtureFolder('brevane-redaction-')
// The page's text; the reader must find nothing wrong with the file on the way.
function pdftotext(file, page) {
  const run = spawnSync('pdftotext', ['-f', String(page), '-l', String(page), file, '-'], { encoding: 'utf8' })
  expect(run.stderr).toBe('')
  return run.stdout
}
// The whole file as qpdf writes it with every stream decoded: referenced or not, nothing escapes this.
function everything(file) {
  const out = `${file}.qdf`
  execFileSync('qpdf', ['--qdf', '--object-streams=disable', '--decode-level=all', '--preserve-unreferenced', file, out])
  return fs.readFileSync(out, 'latin1')
}
// Text as it stands in a page's content: the standard fonts are written in hexadecimal.
const hexOf = (text) => Buffer.from(text, 'latin1').toString('hex')

const PNG_1PX = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='

// Three pages: a secret sentence on page 1 with a filled field, page 2 with a
// field of its own, page 3 plain.
async function source() {
  const doc = await PDFDocument.create()
  const font = await doc.embedFont(StandardFonts.Helvetica)
  const pages = [0, 1, 2].map(() => doc.addPage([400, 400]))
  pages[0].drawText('The vault code is 4711 and nobody may know it.', { x: 40, y: 340, size: 12, font })
  pages[0].drawText('This line stays readable.', { x: 40, y: 200, size: 12, font })
  pages[1].drawText('Page two keeps its text.', { x: 40, y: 340, size: 12, font })
  pages[2].drawText('Page three as well.', { x: 40, y: 340, size: 12, font })
  // A comment on page 1 that a reply on page 2 points at, and a link on page 2 to page 1.
  const ctx = doc.context
  const note = ctx.register(ctx.obj({ Type: 'Annot', Subtype: 'Text', Rect: [40, 330, 60, 350], Contents: PDFString.of('vault comment') }))
  pages[0].node.addAnnot(note)
  pages[1].node.addAnnot(ctx.register(ctx.obj({ Type: 'Annot', Subtype: 'Text', Rect: [40, 300, 60, 320], Contents: PDFString.of('reply'), IRT: note })))
  pages[1].node.addAnnot(ctx.register(ctx.obj({ Type: 'Annot', Subtype: 'Link', Rect: [40, 250, 200, 270], Dest: [pages[0].ref, 'XYZ', null, null, null] })))
  const form = doc.getForm()
  const one = form.createTextField('one')
  one.addToPage(pages[0], { x: 40, y: 100, width: 200, height: 20 })
  const two = form.createTextField('two')
  two.addToPage(pages[1], { x: 40, y: 100, width: 200, height: 20 })
  // A field lying under the first sentence of page 1.
  form.createTextField('under').addToPage(pages[0], { x: 250, y: 336, width: 60, height: 14 })
  return doc.save()
}

const records = (values) => [0, 1, 2].map((i) => ({ pageNumber: i + 1, originalPageIndex: i, rotation: 0, formFields: values[i] ?? [], designerFields: [] }))
const mark = (id, type, x, y, width, height, extra = {}) => ({
  id,
  type,
  pageNumber: 1,
  x,
  y,
  width,
  height,
  color: '#ff0000',
  opacity: 1,
  createdAt: new Date(0),
  updatedAt: new Date(0),
  ...extra,
})

async function modelOf(bytes) {
  const task = getDocument({ data: bytes.slice(), isEvalSupported: false })
  const pdf = await task.promise
  try {
    const { info } = await pdf.getMetadata()
    return { model: parseStoredModel(info?.Keywords), attachments: Object.keys((await pdf.getAttachments()) ?? {}) }
  } finally {
    await task.destroy()
  }
}

describe('the overlap rule', () => {
  const r = { x: 100, y: 100, width: 50, height: 20 }
  test.each([
    ['inside', { x: 110, y: 105, width: 10, height: 5 }, true],
    ['covering it', { x: 0, y: 0, width: 400, height: 400 }, true],
    ['across one edge', { x: 140, y: 90, width: 40, height: 15 }, true],
    ['within the painted margin', { x: 150.5, y: 100, width: 10, height: 10 }, true],
    ['beside it, past the margin', { x: 151.5, y: 100, width: 10, height: 10 }, false],
    ['below it', { x: 100, y: 122, width: 50, height: 10 }, false],
    ['a point inside', { x: 120, y: 110, width: 0, height: 0 }, true],
    ['a box drawn up and left into it', { x: 160, y: 130, width: -20, height: -20 }, true],
    ['a box drawn up and left away from it', { x: 99, y: 99, width: -20, height: -20 }, false],
    [
      'a stroke whose points cross it',
      {
        x: 0,
        y: 0,
        width: 0,
        height: 0,
        points: [
          { x: 0, y: 0 },
          { x: 120, y: 110 },
        ],
      },
      true,
    ],
    ['a stroke whose points stay away', { x: 0, y: 0, width: 10, height: 10, points: [{ x: 5, y: 5 }] }, false],
    ['a mark without a readable place', { x: 'left', y: 10, width: 1, height: 1 }, true],
  ])('%s: %s', (_, m, want) => {
    expect(overlapsRedaction(m, r)).toBe(want)
  })

  test('a redaction drawn up and left counts as its normalised box', () => {
    expect(overlapsRedaction({ x: 110, y: 105, width: 1, height: 1 }, { x: 150, y: 120, width: -50, height: -20 })).toBe(true)
  })

  test('marks go only under a redaction of their own page', () => {
    const a = { id: 'a', x: 110, y: 105, width: 5, height: 5 }
    const b = { id: 'b', x: 300, y: 300, width: 5, height: 5 }
    const { kept, removed } = dropRedactedMarks({ 1: [a, b], 2: [a] }, { 1: [r] })
    expect(kept).toEqual({ 1: [b], 2: [a] })
    expect(removed).toEqual([a])
  })
})

describe('burning redactions in', () => {
  test('the sentence under the mark is gone from the file; the rest stays', async () => {
    // The box over the first sentence, in the top-left frame of the marks.
    const redaction = mark('red-1', 'redaction', 36, 44, 330, 22, { color: '#000000' })
    const overText = mark('note-over', 'text', 200, 50, 80, 14, { content: 'vault code 4711' })
    const elsewhere = mark('note-away', 'text', 40, 300, 80, 14, { content: 'harmless' })
    const picOver = mark('pic-over', 'image', 60, 40, 20, 20, { imageData: PNG_1PX })
    const picAway = mark('pic-away', 'image', 300, 300, 20, 20, { imageData: PNG_1PX })
    const saved = await savePDF(
      await source(),
      records([
        [
          { name: 'one', type: 'text', value: 'Kept value' },
          { name: 'under', type: 'text', value: 'FIELDSECRET' },
        ],
        [{ name: 'two', type: 'text', value: 'Second value' }],
      ]),
      { 1: [redaction, overText, elsewhere, picOver, picAway], 2: [mark('p2', 'rectangle', 36, 44, 330, 22, { pageNumber: 2 })] },
      [
        { title: 'The vault code', pageNumber: 1, children: [{ title: 'Inside', pageNumber: 3, children: [] }] },
        { title: 'Readable part', pageNumber: 1, children: [] },
        { title: 'Page two', pageNumber: 2, children: [] },
      ],
    )
    const out = await applyRedactions(saved, { 1: [redaction] }, { canvas: nodeCanvas })
    const file = checked(out)

    expect(pdftotext(file, 1)).not.toMatch(/vault|4711|readable/)
    expect(pdftotext(file, 2)).toContain('Page two keeps its text.')
    expect(pdftotext(file, 3)).toContain('Page three as well.')
    expect(await getPageText(out, 1)).toBe('')

    const dump = everything(file).toLowerCase()
    for (const secret of ['vault', '4711', 'fieldsecret']) {
      expect(dump).not.toContain(secret)
      expect(dump).not.toContain(hexOf(secret))
    }
    // The source file does hold them, in the same forms.
    const before = everything(checked(saved)).toLowerCase()
    expect(before).toContain(hexOf('vault'))
    expect(before).toContain('vault comment')

    const { model, attachments } = await modelOf(out)
    expect(model[1].map((m) => m.id)).toEqual(['note-away', 'pic-away'])
    // A mark under the same box on another page stays.
    expect(model[2].map((m) => m.id)).toEqual(['p2'])
    expect(attachments).toEqual(['brevane_img_pic-away'])

    const doc = await PDFDocument.load(out)
    expect(doc.getPages().map((p) => [p.getWidth(), p.getHeight()])).toEqual([
      [400, 400],
      [400, 400],
      [400, 400],
    ])
    // The fields that were not under the box stay fields with their values, on their pages.
    const fields = doc.getForm()
    expect(fields.getFields().map((f) => f.getName())).toEqual(['one', 'two'])
    expect([fields.getTextField('one').getText(), fields.getTextField('two').getText()]).toEqual(['Kept value', 'Second value'])
    expect(doc.getPage(0).node.Annots().size()).toBe(1)
    // The bookmark that repeats covered text goes, its child takes its place; the others stay.
    const shape = (nodes) => nodes.map((n) => [n.title, n.pageNumber, shape(n.children)])
    expect(shape(readOutlineObjects(doc))).toEqual([
      ['Inside', 3, []],
      ['Readable part', 1, []],
      ['Page two', 2, []],
    ])
    // The pages without marks are the same objects with the same content.
    const was = await PDFDocument.load(saved)
    const content = (d, i) => {
      const c = d.getPage(i).node.Contents()
      const streams = c instanceof PDFArray ? c.asArray().map((r) => d.context.lookup(r)) : [c]
      return streams.map((st) => Buffer.from(st instanceof PDFRawStream ? decodePDFRawStream(st).decode() : st.getContents()).toString('latin1')).join('\n')
    }
    for (const i of [1, 2]) expect(content(doc, i)).toBe(content(was, i))
    expect(pdftotext(file, 3)).toBe(pdftotext(checked(saved), 3))
  })

  // The sentence drawn running right, up, left and down its page, found by
  // the redaction search and burnt in: the bookmark repeating it goes too.
  test.each([
    [0, 40, 200],
    [90, 200, 40],
    [180, 360, 200],
    [270, 200, 360],
  ])('a sentence drawn turned %i is found, boxed and burnt in with the bookmark that repeats it', async (turn, x, y) => {
    const doc = await PDFDocument.create()
    const font = await doc.embedFont(StandardFonts.Helvetica)
    doc.addPage([400, 400]).drawText('The vault code is 4711.', { x, y, size: 12, font, rotate: degrees(turn) })
    doc.addPage([400, 400]).drawText('Page two keeps its text.', { x: 40, y: 340, size: 12, font })
    const bytes = await doc.save()
    const { hits } = await findRedactionTargets(bytes, { kinds: [], terms: ['The vault code is 4711'], wholeWords: true })
    expect(hits.map((h) => [h.pageIndex, h.rects.length])).toEqual([[0, 1]])
    const [r] = hits[0].rects
    const redaction = mark('red', 'redaction', r.x, r.y, r.width, r.height, { color: '#000000' })
    const outline = [
      { title: 'The vault code', pageNumber: 1, children: [] },
      { title: 'Page two', pageNumber: 2, children: [] },
    ]
    const saved = await savePDF(bytes, records([]).slice(0, 2), { 1: [redaction] }, outline)
    const file = checked(await applyRedactions(saved, { 1: [redaction] }, { canvas: nodeCanvas }))
    expect(pdftotext(file, 1)).not.toMatch(/vault|4711/)
    expect(pdftotext(file, 2)).toContain('Page two keeps its text.')
    const back = await PDFDocument.load(fs.readFileSync(file))
    expect(readOutlineObjects(back).map((n) => n.title)).toEqual(['Page two'])
    expect(everything(file).toLowerCase()).not.toContain('vault')
  })

  test('on a page whose box is away from the origin, a field under the mark goes and one beside it stays', async () => {
    const doc = await PDFDocument.create()
    const font = await doc.embedFont(StandardFonts.Helvetica)
    const page = doc.addPage([400, 400])
    page.setMediaBox(100, 200, 400, 400)
    page.drawText('Secret name here', { x: 140, y: 540, size: 12, font })
    const form = doc.getForm()
    form.createTextField('covered').addToPage(page, { x: 140, y: 500, width: 100, height: 20 })
    form.createTextField('beside').addToPage(page, { x: 300, y: 300, width: 100, height: 20 })
    doc.addPage([400, 400])
    // In the top-left frame of the marks: x from 30, y from 70 (the top is 600).
    const out = await applyRedactions(await doc.save(), { 1: [{ x: 30, y: 50, width: 150, height: 60 }] }, { canvas: nodeCanvas })
    const file = checked(out)
    expect(pdftotext(file, 1)).not.toMatch(/Secret/)
    const back = await PDFDocument.load(out)
    expect(
      back
        .getForm()
        .getFields()
        .map((f) => f.getName()),
    ).toEqual(['beside'])
    expect(back.getPage(0).getMediaBox()).toEqual({ x: 100, y: 200, width: 400, height: 400 })
  })

  test('the page picture is black under the mark and keeps the page elsewhere', async () => {
    const saved = await savePDF(await source(), records([]), {})
    const out = await applyRedactions(saved, { 1: [{ x: 36, y: 44, width: 330, height: 22 }] }, { canvas: nodeCanvas })
    const file = checked(out)
    const png = path.join(path.dirname(file), 'page')
    execFileSync('pdftoppm', ['-r', '30', '-f', '1', '-l', '1', '-gray', '-png', file, png])
    const { loadImage, createCanvas } = await import('@napi-rs/canvas')
    const img = await loadImage(fs.readFileSync(`${png}-1.png`))
    const c = createCanvas(img.width, img.height)
    const ctx = c.getContext('2d')
    ctx.drawImage(img, 0, 0)
    const at = (x, y) => ctx.getImageData(Math.round((x * 30) / 72), Math.round((y * 30) / 72), 1, 1).data[0]
    expect(at(200, 55)).toBeLessThan(40)
    expect(at(200, 380)).toBeGreaterThan(220)
  })

  test('redactDocument burns in what the finder finds and leaves a scanned page alone', async () => {
    const bytes = await source()
    const { bytes: out, found, pagesWithoutText } = await redactDocument(bytes, { terms: ['keeps its'], kinds: [] }, { canvas: nodeCanvas })
    expect(found).toBe(1)
    expect(pagesWithoutText).toEqual([])
    expect(await getPageText(out, 2)).toBe('')
    expect(await getPageText(out, 1)).toContain('vault code')
    const none = await redactDocument(bytes, { terms: ['no such words'] }, { canvas: nodeCanvas })
    expect(none).toEqual({ bytes, found: 0, pagesWithoutText: [] })
  })

  test('an encoding failure rejects with its message and marks on missing pages change nothing', async () => {
    const bytes = await source()
    const broken = {
      ...nodeCanvas,
      encode: async () => {
        throw new Error('no jpeg')
      },
    }
    await expect(applyRedactions(bytes, { 1: [{ x: 0, y: 0, width: 10, height: 10 }] }, { canvas: broken })).rejects.toThrow(
      'Failed to encode redacted page image',
    )
    expect(await applyRedactions(bytes, { 9: [{ x: 0, y: 0, width: 10, height: 10 }], 2: [] }, { canvas: broken })).toBe(bytes)
  })
})
