// Marks land in other readers where they were drawn, whatever the page's
// boxes, user unit and rotation: the mapping against pdf.js's own viewport,
// the written annotations against pdf.js and pdftoppm, and the marks read
// back from the written annotations alone.
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { beforeAll, describe, expect, test } from 'vitest'
import { PDFDocument, PDFName, PDFNumber } from 'pdf-lib'
import { loadPDFDocument, openPdf } from '../src/services/pdf/pdfService.js'
import { cropPDFPages } from '../src/services/pdf/pageAssembly.js'
import { savePDF } from '../src/services/pdf/savePdf.js'
import { saveFlattenedPDF } from '../src/services/pdf/flatten.js'
import { setFallbackFontBytes } from '../src/services/pdf/fonts.js'
import { frameOfPage } from '../src/services/pdf/pageBoxes.js'
import { findWrittenAnnotations, rebuildMark } from '../src/services/pdf/writtenAnnotations.js'
import { applyHeaderFooter } from '../src/services/pdf/textStamps.js'
import { boxToDisplay, fromUser, pageFrame, rectFromUser, rectToUser, shownSize, shownToUser, toUser, userToShown } from '../src/services/pageFrame.js'
import { keepTextItems, searchBox } from '../src/viewer/geometry.js'
import { searchPDF } from '../src/services/pdfSearch.js'
import { pageTextLines } from '../src/viewer/textLines.js'
import { pdfToScreen, screenToPdf } from '../src/viewer/objects/markEdits.js'
import { fixtureFolder, usePdfWorker } from './pdfFixtures.js'
import { nodeCanvas } from './nodeCanvas.js'

usePdfWorker()
beforeAll(() => {
  setFallbackFontBytes(new Uint8Array(fs.readFileSync(path.resolve('node_modules/dejavu-fonts-ttf/ttf/DejaVuSans.ttf'))))
})
const { checked, dir } = fixtureFolder('brevane-frame-')

// Each page case: its boxes as written into the file, user unit, rotation.
const CASES = [
  { name: 'letter', media: [0, 0, 612, 792] },
  { name: 'MediaBox not at 0,0', media: [100, 100, 712, 892] },
  { name: 'MediaBox written corner first from the top right', media: [712, 892, 100, 100] },
  { name: 'CropBox inside the MediaBox', media: [0, 0, 612, 792], crop: [50, 80, 500, 700] },
  // poppler clips this CropBox to [0 0 400 792], not to the MediaBox: its pictures are not compared.
  { name: 'CropBox reaching past the MediaBox', media: [0, 0, 612, 792], crop: [-40, 100, 400, 900], view: [0, 100, 400, 792], poppler: false },
  { name: 'UserUnit 2', media: [0, 0, 306, 396], unit: 2 },
  { name: 'Rotate 90', media: [0, 0, 612, 792], rotate: 90 },
  { name: 'Rotate 180', media: [0, 0, 612, 792], rotate: 180 },
  { name: 'Rotate 270', media: [0, 0, 612, 792], rotate: 270 },
  { name: 'MediaBox off 0,0 with a CropBox, turned 90', media: [100, 100, 712, 892], crop: [150, 140, 650, 860], rotate: 90 },
  { name: 'CropBox, UserUnit 2 and Rotate 270', media: [-50, -50, 350, 450], crop: [0, 0, 300, 400], unit: 2, rotate: 270 },
  { name: 'UserUnit 2 turned 180, MediaBox off 0,0', media: [20, 30, 320, 430], unit: 2, rotate: 180 },
  { name: 'MediaBox inherited from the page tree', media: [100, 100, 712, 892], inherited: true, rotate: 90 },
]

// One page per case, its entries set as written above.
async function casePdf(cases = CASES) {
  const doc = await PDFDocument.create()
  for (const c of cases) {
    const page = doc.addPage([300, 300])
    const node = page.node
    if (c.inherited) {
      node.delete(PDFName.of('MediaBox'))
      doc.catalog.Pages().set(PDFName.of('MediaBox'), doc.context.obj(c.media))
    } else node.set(PDFName.of('MediaBox'), doc.context.obj(c.media))
    if (c.crop) node.set(PDFName.of('CropBox'), doc.context.obj(c.crop))
    if (c.unit) node.set(PDFName.of('UserUnit'), PDFNumber.of(c.unit))
    if (c.rotate) node.set(PDFName.of('Rotate'), PDFNumber.of(c.rotate))
  }
  return doc.save()
}

async function withPdf(bytes, use) {
  const task = openPdf(bytes.slice())
  try {
    return await use(await task.promise)
  } finally {
    await task.destroy()
  }
}

const close = (a, b, tol = 1e-6) => expect(Math.abs(a - b), `${a} vs ${b}`).toBeLessThan(tol)
const SHOWN_POINTS = [
  [0, 0],
  [10, 20],
  [123.5, 456.25],
  [300, 5],
]

describe('the page frame', () => {
  test.each(CASES.map((c, i) => [c.name, i]))('%s: the frame is the one pdf.js shows, and shown -> PDF -> shown comes back', async (_, i) => {
    const bytes = await casePdf()
    const c = CASES[i]
    const page = (await PDFDocument.load(bytes)).getPage(i)
    const f = frameOfPage(page)
    await withPdf(bytes, async (pdf) => {
      const p = await pdf.getPage(i + 1)
      const flat = p.getViewport({ scale: 1, rotation: 0 })
      const shown = p.getViewport({ scale: 1 })
      expect(f.view).toEqual(c.view ?? [...p.view])
      close(f.width, flat.width)
      close(f.height, flat.height)
      expect(f.unit).toBe(c.unit ?? 1)
      expect(f.rotation).toBe(c.rotate ?? 0)
      const size = shownSize(f)
      close(size.width, shown.width)
      close(size.height, shown.height)
      for (const [x, y] of SHOWN_POINTS) {
        const [X, Y] = shownToUser(f, { x, y })
        const [ex, ey] = shown.convertToPdfPoint(x, y)
        close(X, ex)
        close(Y, ey)
        const back = userToShown(f, X, Y)
        close(back.x, x)
        close(back.y, y)
      }
    })
    // A stored box: to the page's space and back, and its user-space size.
    const box = { x: 30, y: 40, width: 120, height: 60 }
    const r = rectToUser(f, box)
    close(r[2] - r[0], 120 / f.unit)
    expect(rectFromUser(f, r)).toEqual(box)
    // Drawn leftwards and upwards: the same rectangle.
    expect(rectToUser(f, { x: 150, y: 100, width: -120, height: -60 })).toEqual(r)
    expect(fromUser(f, ...toUser(f, { x: 7, y: 9 }))).toEqual({ x: 7, y: 9 })
  })

  test('unusable boxes read as the renderer reads them', () => {
    expect(pageFrame({ mediaBox: [0, 0, 0, 0] }).view).toEqual([0, 0, 612, 792])
    expect(pageFrame({ mediaBox: [0, 0, 400, 500], cropBox: [500, 600, 700, 800] }).view).toEqual([0, 0, 400, 500])
    expect(pageFrame({ mediaBox: [0, 0, 400, 500], cropBox: [1, 2, 3] }).view).toEqual([0, 0, 400, 500])
    expect(pageFrame({ mediaBox: [0, 0, 400, 500], userUnit: -2 }).unit).toBe(1)
    expect(pageFrame({ mediaBox: [0, 0, 400, 500], rotation: -90 }).rotation).toBe(270)
    expect(pageFrame({ mediaBox: [0, 0, 400, 500], rotation: 45 }).rotation).toBe(0)
  })
})

// --- Written where it was drawn ------------------------------------------

const records = (cases) => cases.map((c, i) => ({ pageNumber: i + 1, originalPageIndex: i, rotation: c.rotate ?? 0, formFields: [], designerFields: [] }))
const when = new Date('2026-03-04T05:06:07.000Z')
const mark = (id, type, extra = {}) => ({
  id,
  type,
  x: 60,
  y: 90,
  width: 150,
  height: 70,
  color: '#ff0000',
  opacity: 1,
  fillStyle: 'solid',
  strokeWidth: 2,
  createdAt: when,
  updatedAt: when,
  ...extra,
})

// A picture of the visible page (the crop box, as readers show it) from
// pdftoppm: width, height and the RGB of each pixel.
function render(file, pageNumber, resolution = 72) {
  const out = path.join(dir, `page-${Math.random()}`)
  execFileSync('pdftoppm', ['-cropbox', '-r', String(resolution), '-f', String(pageNumber), '-l', String(pageNumber), '-singlefile', file, out])
  const data = fs.readFileSync(`${out}.ppm`)
  // P6 <w> <h> 255 then the samples.
  const header = data.toString('latin1', 0, 64).match(/^P6\s+(\d+)\s+(\d+)\s+255\s/)
  const [w, h] = [Number(header[1]), Number(header[2])]
  const body = data.subarray(header[0].length)
  return { w, h, at: (x, y) => [0, 1, 2].map((c) => body[(Math.round(y) * w + Math.round(x)) * 3 + c]) }
}

// The box of the reddish pixels, as fractions of the picture.
function redBox(pic) {
  let x0 = Infinity
  let y0 = Infinity
  let x1 = -Infinity
  let y1 = -Infinity
  for (let y = 0; y < pic.h; y++) {
    for (let x = 0; x < pic.w; x++) {
      const [r, g, b] = pic.at(x, y)
      if (r > 200 && g < 90 && b < 90) {
        x0 = Math.min(x0, x)
        y0 = Math.min(y0, y)
        x1 = Math.max(x1, x + 1)
        y1 = Math.max(y1, y + 1)
      }
    }
  }
  return x1 < 0 ? null : { left: x0 / pic.w, top: y0 / pic.h, right: x1 / pic.w, bottom: y1 / pic.h }
}

// Where the stored box shows on the page, as fractions of the page as shown.
function shownFractions(f, box) {
  const s = shownSize(f)
  const d = boxToDisplay(box, f.rotation, f.width, f.height)
  return { left: d.left / s.width, top: d.top / s.height, right: (d.left + d.width) / s.width, bottom: (d.top + d.height) / s.height }
}

describe("marks written in the page's own space", () => {
  test('a rectangle on every kind of page: pdf.js finds its Rect where it was drawn, pdftoppm paints it there, and it reads back from the written annotation', async () => {
    const source = await casePdf()
    const box = mark('r', 'rectangle')
    const marks = Object.fromEntries(CASES.map((_, i) => [i + 1, [{ ...box, id: `r${i}` }]]))
    const saved = await savePDF(source, records(CASES), marks)
    const file = checked(saved)
    const doc = await PDFDocument.load(saved)
    const written = findWrittenAnnotations(doc)
    await withPdf(saved, async (pdf) => {
      for (let i = 0; i < CASES.length; i++) {
        const p = await pdf.getPage(i + 1)
        const [a] = await p.getAnnotations()
        const [x0, y0, x1, y1] = p.getViewport({ scale: 1, rotation: 0 }).convertToViewportRectangle(a.rect)
        const got = { x: Math.min(x0, x1), y: Math.min(y0, y1), width: Math.abs(x1 - x0), height: Math.abs(y1 - y0) }
        for (const k of ['x', 'y', 'width', 'height']) close(got[k], box[k], 1e-3)
        const f = frameOfPage(doc.getPage(i))
        if (CASES[i].poppler !== false) {
          const seen = redBox(render(file, i + 1))
          const want = shownFractions(f, box)
          expect(seen, CASES[i].name).not.toBeNull()
          // A pixel or two at 72 dpi.
          for (const k of ['left', 'top', 'right', 'bottom']) expect(Math.abs(seen[k] - want[k]), `${CASES[i].name} ${k}`).toBeLessThan(0.008)
        }
        const back = rebuildMark(
          doc.context,
          written.find((w) => w.pageIndex === i),
          i + 1,
        )
        for (const k of ['x', 'y', 'width', 'height']) close(back[k], box[k], 1e-3)
      }
    })
  })

  test('with the pages in reverse order (a new document of copied pages) each page keeps its frame and its rectangle its place', async () => {
    const source = await casePdf()
    const box = mark('r', 'rectangle')
    const order = CASES.map((_, i) => CASES.length - 1 - i)
    const recs = order.map((opi, pos) => ({
      pageNumber: pos + 1,
      originalPageIndex: opi,
      rotation: CASES[opi].rotate ?? 0,
      formFields: [],
      designerFields: [],
    }))
    const marks = Object.fromEntries(order.map((_, pos) => [pos + 1, [{ ...box, id: `r${pos}` }]]))
    const saved = await savePDF(source, recs, marks)
    checked(saved)
    const before = await PDFDocument.load(source)
    const after = await PDFDocument.load(saved)
    await withPdf(saved, async (pdf) => {
      for (let pos = 0; pos < order.length; pos++) {
        expect(frameOfPage(after.getPage(pos))).toEqual(frameOfPage(before.getPage(order[pos])))
        const p = await pdf.getPage(pos + 1)
        const [a] = await p.getAnnotations()
        const [x0, y0, x1, y1] = p.getViewport({ scale: 1, rotation: 0 }).convertToViewportRectangle(a.rect)
        close(Math.min(x0, x1), box.x, 1e-3)
        close(Math.min(y0, y1), box.y, 1e-3)
        close(Math.abs(x1 - x0), box.width, 1e-3)
      }
    })
  })

  test('flattened, every kind of page keeps its rectangle where it was drawn', async () => {
    const source = await casePdf()
    const marks = Object.fromEntries(
      CASES.map((_, i) => [i + 1, [mark(`r${i}`, 'rectangle'), mark(`x${i}`, 'redaction', { x: 300, y: 300, width: 40, height: 30, color: '#000000' })]]),
    )
    const file = checked(await saveFlattenedPDF(source, records(CASES), marks))
    const doc = await PDFDocument.load(fs.readFileSync(file))
    for (let i = 0; i < CASES.length; i++) {
      expect(doc.getPage(i).node.Annots()?.size() ?? 0).toBe(0)
      if (CASES[i].poppler === false) continue
      const f = frameOfPage(doc.getPage(i))
      const pic = render(file, i + 1)
      const seen = redBox(pic)
      const want = shownFractions(f, mark('', 'rectangle'))
      for (const k of ['left', 'top', 'right', 'bottom']) expect(Math.abs(seen[k] - want[k]), `${CASES[i].name} ${k}`).toBeLessThan(0.008)
      // The redaction box is drawn into the page at its place too.
      const r = shownFractions(f, { x: 300, y: 300, width: 40, height: 30 })
      const centre = pic.at(((r.left + r.right) / 2) * pic.w, ((r.top + r.bottom) / 2) * pic.h)
      expect(
        centre.every((c) => c < 60),
        `${CASES[i].name}: ${centre}`,
      ).toBe(true)
    }
  })

  test('a designer field and a header land on the visible page', async () => {
    const headerCases = [CASES[1], CASES[9], CASES[10], CASES[11]]
    const stamped = await applyHeaderFooter(
      await casePdf(headerCases),
      { header: { left: 'HEAD', center: '', right: '' }, footer: { left: '', center: '', right: '' }, fontSize: 10 },
      {},
    )
    checked(stamped)
    const sdoc = await PDFDocument.load(stamped)
    await withPdf(stamped, async (pdf) => {
      for (let i = 0; i < headerCases.length; i++) {
        const item = (await (await pdf.getPage(i + 1)).getTextContent()).items.find((it) => it.str === 'HEAD')
        const at = userToShown(frameOfPage(sdoc.getPage(i)), item.transform[4], item.transform[5])
        // Its baseline 30 below the top of the page as shown, 24 from its left.
        close(at.x, 24, 0.01)
        close(at.y, 30, 0.01)
      }
    })

    const cases = [CASES[1], CASES[9], CASES[10]]
    const source = await casePdf(cases)
    const field = { ...mark('d', 'formfield'), fieldType: 'text', fieldName: 'who' }
    const marks = Object.fromEntries(cases.map((_, i) => [i + 1, [{ ...field, id: `d${i}`, fieldName: `who${i}` }]]))
    const saved = await savePDF(source, records(cases), marks)
    checked(saved)
    await withPdf(saved, async (pdf) => {
      for (let i = 0; i < cases.length; i++) {
        const p = await pdf.getPage(i + 1)
        const widget = (await p.getAnnotations()).find((a) => a.subtype === 'Widget')
        const [x0, y0, x1, y1] = p.getViewport({ scale: 1, rotation: 0 }).convertToViewportRectangle(widget.rect)
        // The writing library widens a widget by half its border.
        close(Math.min(x0, x1), field.x, 1)
        close(Math.min(y0, y1), field.y, 1)
        close(Math.abs(x1 - x0), field.width, 2)
      }
    })
  })
})

// --- Arrows in every direction --------------------------------------------

const DIRECTIONS = [
  ['down-right', 120, 80],
  ['up-right', 120, -80],
  ['down-left', -120, 80],
  ['up-left', -120, -80],
]

describe('arrows drawn in every direction', () => {
  const arrowCases = [CASES[0], CASES[10]]
  test.each(DIRECTIONS)('%s: written from its start to its end, and flattened with its head at the end', async (_, dx, dy) => {
    const source = await casePdf(arrowCases)
    const arrow = mark('a', 'arrow', { x: 200, y: 200, width: dx, height: dy, color: '#ff0000', strokeWidth: 3 })
    const marks = Object.fromEntries(arrowCases.map((_, i) => [i + 1, [{ ...arrow, id: `a${i}` }]]))
    const saved = await savePDF(source, records(arrowCases), marks)
    checked(saved)
    const doc = await PDFDocument.load(saved)
    for (let i = 0; i < arrowCases.length; i++) {
      const f = frameOfPage(doc.getPage(i))
      const annots = doc.getPage(i).node.Annots()
      expect(annots?.size(), arrowCases[i].name).toBe(1)
      const line = doc.context.lookup(annots.get(0))
      expect(line.lookup(PDFName.of('Subtype'))).toBe(PDFName.of('Line'))
      const [tx, ty, hx, hy] = line
        .lookup(PDFName.of('L'))
        .asArray()
        .map((n) => n.asNumber())
      const tail = fromUser(f, tx, ty)
      const head = fromUser(f, hx, hy)
      close(tail.x, 200, 1e-3)
      close(tail.y, 200, 1e-3)
      close(head.x, 200 + dx, 1e-3)
      close(head.y, 200 + dy, 1e-3)
    }
    // Flattened as drawings, and (up-left, the costly way) as page pictures, as printing as images does.
    const sdoc = await PDFDocument.load(source)
    const ways = dx < 0 && dy < 0 ? [{}, { asImage: true, canvas: nodeCanvas }] : [{}]
    for (const options of ways) {
      const flat = checked(await saveFlattenedPDF(source, records(arrowCases), marks, options))
      for (let i = 0; i < arrowCases.length; i++) {
        const what = `${arrowCases[i].name}${options.asImage ? ' as a picture' : ''}`
        const f = frameOfPage(sdoc.getPage(i))
        const pic = render(flat, i + 1, 144)
        const s = shownSize(f)
        // A stored point as a pixel of the picture of the page as shown.
        const px = (x, y) => {
          const d = boxToDisplay({ x, y, width: 0, height: 0 }, f.rotation, f.width, f.height)
          return [(d.left / s.width) * pic.w, (d.top / s.height) * pic.h]
        }
        const red = (p) => {
          const [r, g, b] = pic.at(...p)
          return r > 200 && g < 120 && b < 120
        }
        const len = Math.hypot(dx, dy)
        const [ux, uy] = [dx / len, dy / len]
        // The shaft's middle, and the head's wing 9 units back from the end, 30 degrees off the shaft.
        const wing = (end, back) => {
          const c = Math.cos(Math.PI / 6)
          const sn = Math.sin(Math.PI / 6)
          return [end.x + 9 * (back[0] * c - back[1] * sn), end.y + 9 * (back[0] * sn + back[1] * c)]
        }
        const head = { x: 200 + dx, y: 200 + dy }
        const tail = { x: 200, y: 200 }
        expect(red(px(200 + dx / 2, 200 + dy / 2)), `${what}: the shaft`).toBe(true)
        expect(red(px(...wing(head, [-ux, -uy]))), `${what}: a wing at the end`).toBe(true)
        expect(red(px(...wing(tail, [ux, uy]))), `${what}: no wing at the start`).toBe(false)
      }
    }
  })
})

// --- A text box whose text wraps ------------------------------------------

describe('a wrapped text box', () => {
  const long = 'Several words that cannot all stand on one line of this narrow box'
  test.each([0, 90, 180, 270])('turned %i: its Rect and appearance hold every line, and pdftoppm draws the last one', async (rotate) => {
    const cases = [{ name: `Rotate ${rotate}`, media: [100, 100, 712, 892], crop: [120, 120, 700, 880], rotate }]
    const source = await casePdf(cases)
    const turned = rotate % 180 !== 0
    // 140 wide and 22 high as shown.
    const size = turned ? { width: 22, height: 140 } : { width: 140, height: 22 }
    const box = mark('t', 'text', { x: 80, y: 100, ...size, content: `${long} END`, fontSize: 14, color: '#ff0000', fontFamily: 'Arial' })
    const saved = await savePDF(source, records(cases), { 1: [box] })
    const file = checked(saved)
    const doc = await PDFDocument.load(saved)
    const f = frameOfPage(doc.getPage(0))
    const annot = doc.context.lookup(doc.getPage(0).node.Annots().get(0))
    const rect = annot
      .lookup(PDFName.of('Rect'))
      .asArray()
      .map((n) => n.asNumber())
    const held = rectFromUser(f, rect)
    // Five lines or so at 14 points with a leading of 1.2: far more than the one-line box.
    const shownHeight = turned ? held.width : held.height
    expect(shownHeight).toBeGreaterThan(14 + 3 * 1.2 * 14)
    expect(turned ? held.height : held.width).toBeCloseTo(turned ? box.height : box.width, 3)
    const ap = annot.lookup(PDFName.of('AP')).lookup(PDFName.of('N'))
    const bbox = ap.dict
      .lookup(PDFName.of('BBox'))
      .asArray()
      .map((n) => n.asNumber())
    expect(bbox[3] - bbox[1]).toBeCloseTo(shownHeight, 3)
    // The text's lowest red pixel lies well below the box as drawn.
    const seen = redBox(render(file, 1, 144))
    const drawn = shownFractions(f, box)
    expect(seen.bottom - drawn.bottom).toBeGreaterThan((3 * 14) / shownSize(f).height)
    expect(seen.bottom).toBeLessThanOrEqual(shownFractions(f, held).bottom + 0.003)
  })
})

// --- Cropping as shown ------------------------------------------------------

describe('cropping a page as it is shown', () => {
  const cropCases = [CASES[1], CASES[5], CASES[6], CASES[9], CASES[10], CASES[11]]
  const margins = { left: 30, top: 20, right: 50, bottom: 40 }
  test('the margins come off the page as shown, and its stored marks stay on the same spot of the page', async () => {
    const source = await casePdf(cropCases)
    const box = { ...mark('r', 'rectangle'), points: undefined }
    const ink = mark('f', 'freehand', {
      points: [
        { x: 100, y: 120 },
        { x: 140, y: 160 },
      ],
    })
    const marks = Object.fromEntries(
      cropCases.map((_, i) => [
        i + 1,
        [
          { ...box, id: `r${i}` },
          { ...ink, id: `f${i}` },
        ],
      ]),
    )
    const saved = await savePDF(source, records(cropCases), marks)
    const cropped = checked(
      await cropPDFPages(
        saved,
        cropCases.map((_, i) => i + 1),
        margins,
      ),
    )
    const before = await PDFDocument.load(saved)
    const after = await PDFDocument.load(fs.readFileSync(cropped))
    const back = await loadPDFDocument(new Uint8Array(fs.readFileSync(cropped)), 'cropped.pdf')
    for (let i = 0; i < cropCases.length; i++) {
      const f0 = frameOfPage(before.getPage(i))
      const f1 = frameOfPage(after.getPage(i))
      const s0 = shownSize(f0)
      const s1 = shownSize(f1)
      close(s1.width, s0.width - margins.left - margins.right, 1e-6)
      close(s1.height, s0.height - margins.top - margins.bottom, 1e-6)
      // The shown top left of what is left was at (left, top) before.
      const [X, Y] = shownToUser(f1, { x: 0, y: 0 })
      const was = userToShown(f0, X, Y)
      close(was.x, margins.left, 1e-6)
      close(was.y, margins.top, 1e-6)
      const [r, f] = back.pages[i].annotations
      expect(rectToUser(f1, r)).toEqual(rectToUser(f0, box))
      f.points.forEach((p, k) =>
        expect(toUser(f1, p).map((v) => Math.round(v * 1e6) / 1e6)).toEqual(toUser(f0, ink.points[k]).map((v) => Math.round(v * 1e6) / 1e6)),
      )
    }
  })
})

// --- The viewer's text on a page of any frame -------------------------------

describe('the page text the viewer places marks on', () => {
  test.each([CASES[1], CASES[5], CASES[10], CASES[11]].map((c) => [c.name, c]))('%s: its lines sit where pdf.js draws the text', async (_, c) => {
    const doc = await PDFDocument.load(await casePdf([c]))
    const font = await doc.embedFont('Helvetica')
    const [x0, , , y1] = frameOfPage(doc.getPage(0)).view
    doc.getPage(0).drawText('Placed words', { x: x0 + 40, y: y1 - 60, size: 12, font })
    await withPdf(await doc.save(), async (pdf) => {
      const p = await pdf.getPage(1)
      const vp = p.getViewport({ scale: 1, rotation: 0 })
      const raw = (await p.getTextContent()).items.find((it) => it.str === 'Placed words')
      const [line] = pageTextLines(keepTextItems([raw], p), { height: vp.height, zoom: 1, offsetX: vp.viewBox[0], offsetY: vp.viewBox[1] })
      const [ex, ey] = vp.convertToViewportPoint(raw.transform[4], raw.transform[5])
      close(line.minX, ex, 1e-6)
      // The line's top is its ascent above the baseline.
      close(line.y + line.ascent, ey, 1e-6)
    })
  })
})

describe('page objects placed on the screen', () => {
  test.each(CASES.map((c, i) => [c.name, i]))('%s: the page-object frame maps as pdf.js does, and back', async (_, i) => {
    await withPdf(await casePdf(), async (pdf) => {
      const p = await pdf.getPage(i + 1)
      const zoom = 1.5
      const vp = p.getViewport({ scale: zoom })
      const flat = p.getViewport({ scale: 1, rotation: 0 })
      const f = { width: flat.width, height: flat.height, rotation: p.rotate, zoom, offsetX: vp.viewBox[0], offsetY: vp.viewBox[1], unit: p.userUnit }
      for (const [X, Y] of [
        [p.view[0], p.view[1]],
        [p.view[0] + 33, p.view[3] - 21],
        [p.view[2], p.view[3]],
      ]) {
        const [sx, sy] = pdfToScreen(X, Y, f)
        const [ex, ey] = vp.convertToViewportPoint(X, Y)
        close(sx, ex, 1e-6)
        close(sy, ey, 1e-6)
        const [bx, by] = screenToPdf(sx, sy, f)
        close(bx, X, 1e-6)
        close(by, Y, 1e-6)
      }
    })
  })
})

describe('search hits shown over their words', () => {
  test.each([CASES[1], CASES[3], CASES[5], CASES[11]].map((c) => [c.name, c]))('%s: the highlight box covers the word as pdf.js places it', async (_, c) => {
    const doc = await PDFDocument.load(await casePdf([{ ...c, rotate: 0 }]))
    const font = await doc.embedFont('Helvetica')
    const [x0, , , y1] = frameOfPage(doc.getPage(0)).view
    doc.getPage(0).drawText('needle', { x: x0 + 40, y: y1 - 60, size: 12, font })
    const bytes = await doc.save()
    const [hit] = await searchPDF(bytes, 'needle', [{ pageNumber: 1, originalPageIndex: 0 }])
    await withPdf(bytes, async (pdf) => {
      const p = await pdf.getPage(1)
      const zoom = 1.5
      const vp = p.getViewport({ scale: zoom })
      const b = searchBox(hit, vp.height, zoom, { offsetX: vp.viewBox[0], offsetY: vp.viewBox[1], unit: p.userUnit })
      const [ex, ey] = vp.convertToViewportPoint(hit.x, hit.y)
      close(b.left, ex, 1e-6)
      close(b.top + b.height, ey, 1e-6)
    })
  })
})
