import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { afterAll, describe, expect, test } from 'vitest'
import { PDFDocument, PDFName, degrees, rgb } from 'pdf-lib'
import { cropPDFPages } from '../src/services/pdf/pageAssembly.js'
import fontkit from '@pdf-lib/fontkit'

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-crop-'))
afterAll(() => fs.rmSync(dir, { recursive: true, force: true }))

// Page 1 plain, page 2 with a media box away from the origin, page 3 cropped before.
async function fixture() {
  const doc = await PDFDocument.create()
  doc.addPage([600, 800])
  const shifted = doc.addPage([600, 800])
  shifted.setMediaBox(100, 50, 600, 800)
  const cropped = doc.addPage([600, 800])
  cropped.setCropBox(10, 20, 500, 700)
  return doc.save()
}
const boxes = async (bytes) =>
  (await PDFDocument.load(bytes)).getPages().map((p) => {
    const b = p.getCropBox()
    return [b.x, b.y, b.x + b.width, b.y + b.height]
  })

describe('cropPDFPages', () => {
  const margins = { left: 10, top: 20, right: 30, bottom: 40 }
  const cases = [
    {
      what: 'one page',
      pages: [1],
      want: [
        [10, 40, 570, 780],
        [100, 50, 700, 850],
        [10, 20, 510, 720],
      ],
    },
    {
      what: 'a shifted media box keeps its origin',
      pages: [2],
      want: [
        [0, 0, 600, 800],
        [110, 90, 670, 830],
        [10, 20, 510, 720],
      ],
    },
    {
      what: 'an earlier crop box shrinks',
      pages: [3],
      want: [
        [0, 0, 600, 800],
        [100, 50, 700, 850],
        [20, 60, 480, 700],
      ],
    },
    {
      what: 'pages that do not exist are passed over',
      pages: [0, 4, 1, 1],
      want: [
        [10, 40, 570, 780],
        [100, 50, 700, 850],
        [10, 20, 510, 720],
      ],
    },
  ]
  for (const { what, pages, want } of cases) {
    test(what, async () => {
      const out = await cropPDFPages(await fixture(), pages, margins)
      expect(await boxes(out)).toEqual(want)
      const file = path.join(dir, `${what.replace(/\W+/g, '-')}.pdf`)
      fs.writeFileSync(file, out)
      execFileSync('qpdf', ['--check', file], { stdio: 'pipe' })
    })
  }

  test('margins that leave nothing are refused, not written as an inverted box', async () => {
    await expect(cropPDFPages(await fixture(), [3], { left: 300, right: 300, top: 0, bottom: 0 })).rejects.toThrow(/page 3/)
  })

  // A red band along the top of the page as shown and a blue one along its
  // foot, drawn in the unrotated page where each turn puts them.
  const BANDS = {
    0: { top: [0, 772, 612, 20], foot: [0, 0, 612, 20] },
    90: { top: [0, 0, 20, 792], foot: [592, 0, 20, 792] },
    180: { top: [0, 0, 612, 20], foot: [0, 772, 612, 20] },
    270: { top: [592, 0, 20, 792], foot: [0, 0, 20, 792] },
  }
  test.each(Object.keys(BANDS).map(Number))('20 points off the top of a page turned %i come off the top of its content', async (turn) => {
    const doc = await PDFDocument.create()
    const page = doc.addPage([612, 792])
    page.setRotation(degrees(turn))
    const [rx, ry, rw, rh] = BANDS[turn].top
    const [bx, by, bw, bh] = BANDS[turn].foot
    page.drawRectangle({ x: rx, y: ry, width: rw, height: rh, color: rgb(1, 0, 0) })
    page.drawRectangle({ x: bx, y: by, width: bw, height: bh, color: rgb(0, 0, 1) })
    const file = path.join(dir, `turned-${turn}.pdf`)
    fs.writeFileSync(file, await cropPDFPages(await doc.save(), [1], { left: 0, top: 20, right: 0, bottom: 0 }))
    const ppm = execFileSync('pdftoppm', ['-cropbox', '-r', '72', file], { maxBuffer: 16 << 20 })
    const [head, w, h] = ppm.toString('latin1', 0, 40).match(/^P6\s+(\d+)\s+(\d+)\s+255\s/)
    const width = Number(w)
    const height = Number(h)
    const shown = turn % 180 ? [792, 612] : [612, 792]
    expect([width, height]).toEqual([shown[0], shown[1] - 20])
    const body = ppm.subarray(head.length)
    const row = (y) => Array.from({ length: width }, (_, x) => [...body.subarray(3 * (y * width + x), 3 * (y * width + x) + 3)])
    const red = ([r, g, b]) => r > 200 && g < 80 && b < 80
    const blue = ([r, g, b]) => b > 200 && r < 80 && g < 80
    expect([0, 1, 2].map(row).flat().filter(red)).toHaveLength(0)
    expect(row(height - 3).filter(blue).length).toBeGreaterThan(0.9 * width)
  })

  test('the media box is left alone', async () => {
    const out = await PDFDocument.load(await cropPDFPages(await fixture(), [1, 2, 3], margins))
    expect(out.getPages().map((p) => p.node.get(PDFName.of('MediaBox')).toString())).toEqual(['[ 0 0 600 800 ]', '[ 100 50 700 850 ]', '[ 0 0 600 800 ]'])
  })
})

// Page assembly: merging, inserting, splitting, extracting and the range rules.
import { createCanvas, loadImage } from '@napi-rs/canvas'
import {
  addPagesToDocument,
  checkRanges,
  convertDocument,
  createBlankPDF,
  everyNRanges,
  extractPages,
  imageToPDF,
  insertBlankPage,
  mergeFiles,
  newDocumentRequest,
  parsePageList,
  splitPDF,
} from '../src/services/pdf/pageAssembly.js'
import { buildImagesPdf, jpegFrame, jpegOrientation, outputName, pageLayout, placement, readOptions, byName } from '../src/services/pdf/imagesToPdf.js'
import { nodeCanvas } from './nodeCanvas.js'

// Pages carry their width as their label: page n of a fixture is 100 + n points wide.
async function numbered(count, offset = 0) {
  const doc = await PDFDocument.create()
  for (let i = 1; i <= count; i++) doc.addPage([100 + offset + i, 200])
  return doc.save()
}
const widths = async (bytes) => (await PDFDocument.load(bytes)).getPages().map((p) => p.getWidth() - 100)

const nodePictures = {
  async decode(bytes, fit) {
    const image = await loadImage(Buffer.from(bytes))
    const s = Math.min(1, fit / Math.max(image.width, image.height))
    return {
      image,
      width: image.width,
      height: image.height,
      size: { width: Math.max(1, Math.round(image.width * s)), height: Math.max(1, Math.round(image.height * s)), scale: s },
    }
  },
  canvas: nodeCanvas,
}
async function picture(width, height, type = 'png', alpha = false) {
  const canvas = createCanvas(width, height)
  const c = canvas.getContext('2d')
  c.fillStyle = alpha ? 'rgba(200, 0, 0, 0.5)' : '#c00000'
  c.fillRect(0, 0, width, height)
  return new Uint8Array(type === 'png' ? await canvas.encode('png') : await canvas.encode('jpeg', 90))
}

describe('range parsing', () => {
  const cases = [
    ['1, 3, 5, 7-10', 12, [1, 3, 5, 7, 8, 9, 10]],
    ['0, 13, word', 12, []],
    ['4-2, 2', 5, [4, 3, 2, 2]],
    [' 2 - 3 ,, 1.5, 9-11', 10, [2, 3, 9, 10]],
    // A range far past the end is walked inside the document only.
    ['2-99999999999, 99999999999-3', 4, [2, 3, 4, 4, 3]],
  ]
  test.each(cases)('"%s" of %i pages', (text, count, want) => expect(parsePageList(text, count)).toEqual(want))

  test.each([
    [
      10,
      4,
      [
        [1, 4],
        [5, 8],
        [9, 10],
      ],
    ],
    [
      3,
      0,
      [
        [1, 1],
        [2, 2],
        [3, 3],
      ],
    ],
    [3, 9, [[1, 3]]],
  ])('every N: %i pages by %i', (count, n, want) => expect(everyNRanges(count, n).map((r) => [r.start, r.end])).toEqual(want))

  test.each([
    [[{ start: 4, end: 7 }], 6, /beyond the last page/],
    [[{ start: 3, end: 2 }], 6, /not a page range/],
    [[], 6, /No pages/],
  ])('refused: %j of %i pages', (ranges, count, message) => expect(() => checkRanges(ranges, count)).toThrow(message))
})

describe('assembling pages', () => {
  test('split keeps the order of the ranges and refuses a range beyond the last page', async () => {
    const parts = await splitPDF(await numbered(6), [
      { start: 1, end: 2 },
      { start: 3, end: 3 },
      { start: 4, end: 6 },
    ])
    expect(await Promise.all(parts.map(widths))).toEqual([[1, 2], [3], [4, 5, 6]])
    await expect(splitPDF(await numbered(6), [{ start: 5, end: 7 }])).rejects.toThrow(/beyond the last page/)
  })

  test('extract writes the pages in the order given', async () => {
    expect(await widths(await extractPages(await numbered(6), [5, 1, 3]))).toEqual([5, 1, 3])
    await expect(extractPages(await numbered(3), [4])).rejects.toThrow(/beyond/)
  })

  // One embedded font on every page: each way of building a document from
  // pages copies it once; a page taken twice is two page objects.
  test.each([
    ['split', (b) => splitPDF(b, [{ start: 1, end: 6 }]).then((p) => p[0]), 6, 1],
    ['extract with a repeat', (b) => extractPages(b, [2, 2, 5, 1]), 4, 1],
    [
      'merge of two files (one font each)',
      async (b) =>
        mergeFiles([
          { name: 'a.pdf', data: b, type: 'pdf' },
          { name: 'b.pdf', data: b, type: 'pdf' },
        ]),
      12,
      2,
    ],
    ['insert', async (b) => addPagesToDocument(await numbered(2), [{ name: 'a.pdf', data: b, type: 'pdf' }], 1), 8, 1],
  ])('%s copies a shared font once', async (_, build, pages, fonts) => {
    const src = await PDFDocument.create()
    src.registerFontkit(fontkit)
    const font = await src.embedFont(fs.readFileSync('node_modules/dejavu-fonts-ttf/ttf/DejaVuSans.ttf'), { subset: false })
    for (let i = 1; i <= 6; i++) src.addPage([200, 200]).drawText(`p${i}`, { x: 10, y: 100, size: 12, font })
    const out = await PDFDocument.load(await build(await src.save()))
    const descriptors = [...out.context.enumerateIndirectObjects()].filter(([, o]) => o?.get?.(PDFName.of('Type')) === PDFName.of('FontDescriptor'))
    expect(descriptors.length).toBe(fonts)
    expect(new Set(out.getPages().map((p) => p.ref.tag)).size).toBe(pages)
  })

  test.each([
    [2, [1, 2, 11, 12, 3, 4]],
    [undefined, [1, 2, 3, 4, 11, 12]],
    [99, [1, 2, 3, 4, 11, 12]],
    [-3, [11, 12, 1, 2, 3, 4]],
  ])('pages inserted at %s', async (at, want) => {
    const extra = await numbered(2, 10)
    expect(await widths(await addPagesToDocument(await numbered(4), [{ name: 'x.pdf', data: extra, type: 'pdf' }], at))).toEqual(want)
  })

  test('merge joins PDFs and pictures in order; a damaged or locked file is refused by name', async () => {
    const merged = await mergeFiles(
      [
        { name: 'a.pdf', data: await numbered(2), type: 'pdf' },
        { name: 'b.png', data: await picture(300, 100), type: 'image' },
      ],
      { pictures: nodePictures },
    )
    const doc = await PDFDocument.load(merged)
    expect(doc.getPageCount()).toBe(3)
    expect(doc.getPage(2).getSize()).toEqual({ width: 300, height: 100 })
    await expect(mergeFiles([{ name: 'broken.pdf', data: new Uint8Array([1, 2, 3]), type: 'pdf' }])).rejects.toThrow(/broken\.pdf/)
    const file = path.join(dir, 'plain.pdf')
    fs.writeFileSync(file, await numbered(1))
    execFileSync('qpdf', ['--encrypt', 'pw', 'pw', '256', '--', file, path.join(dir, 'locked.pdf')])
    const locked = new Uint8Array(fs.readFileSync(path.join(dir, 'locked.pdf')))
    await expect(mergeFiles([{ name: 'locked.pdf', data: locked, type: 'pdf' }])).rejects.toMatchObject({ code: 'ENCRYPTED', fileName: 'locked.pdf' })
  })

  test('a picture becomes one page: large ones scaled to 1440 pt holding at most 2000 px', async () => {
    const doc = await PDFDocument.load(await imageToPDF(await picture(4000, 3000, 'jpeg'), 'p.jpg', nodePictures))
    expect(doc.getPage(0).getSize()).toEqual({ width: 1440, height: 1080 })
    await expect(imageToPDF(new Uint8Array([1, 2, 3, 4]), 'x.gif', nodePictures)).rejects.toThrow('Failed to load image')
  })

  test('conversion: text and Markdown answer plainly until the typesetter is there; others go to the office converter', async () => {
    await expect(convertDocument(new Uint8Array(), 'notes.md', {})).rejects.toThrow(/\.md files is not available/)
    await expect(convertDocument(new Uint8Array(), 'deck.pptx', { check: async () => false })).rejects.toThrow(/No converter available for \.pptx files/)
    const pdf = await numbered(1)
    expect(await convertDocument(new Uint8Array(), 'a.docx', { check: async () => true, convert: async () => pdf })).toBe(pdf)
    // The back end's own answers: {available: false} is no converter.
    const convert = async () => pdf
    await expect(convertDocument(new Uint8Array(), 'deck.pptx', { check: async () => ({ available: false, converter: null }), convert })).rejects.toThrow(
      /No converter available for \.pptx files/,
    )
    expect(await convertDocument(new Uint8Array(), 'deck.pptx', { check: async () => ({ available: true, converter: 'libreoffice' }), convert })).toBe(pdf)
  })

  test('blank documents and pages', async () => {
    expect(newDocumentRequest('a4', 'landscape', '0')).toEqual({ width: 841.89, height: 595.28, pageCount: 1 })
    expect(newDocumentRequest('nope', 'portrait', 250)).toEqual({ width: 612, height: 792, pageCount: 100 })
    expect(newDocumentRequest('letter', 'portrait', 'abc').pageCount).toBe(1)
    const blank = await createBlankPDF({ width: 200, height: 300, pageCount: 3 })
    expect((await PDFDocument.load(blank)).getPageCount()).toBe(3)
    expect(await widths(await insertBlankPage(await numbered(3), 3))).toEqual([1, 2, 3, 3])
  })
})

describe('page builder', () => {
  const near = (o) => Object.fromEntries(Object.entries(o).map(([k, v]) => [k, Math.round(v * 100) / 100]))
  test.each([
    ['1000 x 750 at 96 pixels an inch', 1000, 750, {}, [750, 562.5], { x: 0, y: 0, width: 750, height: 562.5 }],
    ['a long strip is held to 792 pt', 20000, 1000, {}, [792, 39.6], { x: 0, y: 0, width: 792, height: 39.6 }],
    [
      'a wide picture on A4 turns the page, normal margin',
      4000,
      3000,
      { pageSize: 'a4', margin: 'normal' },
      [841.89, 595.28],
      { x: 72.09, y: 36, width: 697.71, height: 523.28 },
    ],
    ['a tall picture on letter, small margin', 1000, 2000, { pageSize: 'letter', margin: 'small' }, [612, 792], { x: 117, y: 18, width: 378, height: 756 }],
    ['margin around the own shape', 96, 96, { margin: 'small' }, [108, 108], { x: 18, y: 18, width: 72, height: 72 }],
  ])('%s', (_, w, h, opts, page, box) => {
    const got = pageLayout(w, h, opts)
    expect(got.page.map((v) => Math.round(v * 100) / 100)).toEqual(page)
    expect(near(got.box)).toEqual(box)
  })

  test.each([
    [0, { x: 10, y: 20, width: 30, height: 40, rotate: 0 }],
    [90, { x: 10, y: 60, width: 40, height: 30, rotate: 270 }],
    [180, { x: 40, y: 60, width: 30, height: 40, rotate: 180 }],
    [270, { x: 40, y: 20, width: 40, height: 30, rotate: 90 }],
  ])('turn %i covers the box', (t, want) => expect(placement(t, { x: 10, y: 20, width: 30, height: 40 })).toEqual(want))

  test('options: unknown values fall back one by one; names sort naturally', () => {
    expect(readOptions({ pageSize: 'a3', margin: 'small', quality: 'compact' })).toEqual({ pageSize: 'image', margin: 'small', quality: 'compact' })
    expect(
      ['scan10', 'Scan2', 'scan1']
        .map((name) => ({ name }))
        .sort(byName)
        .map((e) => e.name),
    ).toEqual(['scan1', 'Scan2', 'scan10'])
    expect(outputName([{ name: 'photo.one.jpg', data: new Uint8Array([255, 216]) }])).toBe('photo.one.pdf')
  })

  test('PNG and JPEG on A4 pages; a picture that cannot be read is left out; a large PNG goes in whole', async () => {
    const jpeg = await picture(800, 600, 'jpeg')
    expect(jpegFrame(jpeg)).toMatchObject({ width: 800, height: 600, components: 3 })
    expect(jpegOrientation(jpeg)).toBe(1)
    const { data, skipped } = await buildImagesPdf(
      [
        { name: 'a.png', data: await picture(300, 600, 'png', true) },
        { name: 'b.jpg', data: jpeg },
        // (The test's decoder crashes on a cut-off GIF header, so the unreadable one is no GIF at all.)
        { name: 'c.gif', data: new Uint8Array([1, 2, 3, 4, 5, 6]) },
        { name: 'd.png', data: await picture(6000, 100, 'png') },
      ],
      { pageSize: 'a4', margin: 'normal' },
      nodePictures,
    )
    expect(skipped).toEqual([{ name: 'c.gif', heic: false }])
    const doc = await PDFDocument.load(data)
    expect(doc.getPages().map((p) => [Math.round(p.getWidth()), Math.round(p.getHeight())])).toEqual([
      [595, 842],
      [842, 595],
      [842, 595],
    ])
    const file = path.join(dir, 'pictures.pdf')
    fs.writeFileSync(file, data)
    const images = execFileSync('pdfimages', ['-list', file], { encoding: 'utf8' })
      .split('\n')
      .slice(2)
      .filter(Boolean)
      .map((l) => l.trim().split(/\s+/))
    // At "original" both PNGs go in whole, as PNG, whatever their size; the transparent one keeps its alpha.
    expect(images.filter((r) => r[2] === 'image').map((r) => [r[3], r[4], r[8]])).toEqual([
      ['300', '600', 'image'],
      ['800', '600', 'jpeg'],
      ['6000', '100', 'image'],
    ])
    expect(images.filter((r) => r[2] === 'smask').map((r) => [r[3], r[4]])).toEqual([['300', '600']])
    await expect(buildImagesPdf([{ name: 'x.gif', data: new Uint8Array([1]) }], {}, nodePictures)).rejects.toThrow('None of the pictures could be read')
  })

  // Each kind of picture a person may choose, through the builder at both qualities.
  const pictureKinds = [
    ['GIF', async () => encoded(120, 80, 'gif'), 'jpeg'],
    ['WebP', async () => encoded(120, 80, 'webp'), 'jpeg'],
    ['BMP', async () => bmp(120, 80), 'jpeg'],
    ['TIFF, uncompressed, big-endian', async () => tiff(120, 80, { big: true }), 'jpeg'],
    ['TIFF, PackBits', async () => tiff(120, 80, { packBits: true }), 'jpeg'],
    ['PNG', async () => picture(120, 80, 'png'), 'image'],
    ['JPEG', async () => picture(120, 80, 'jpeg'), 'jpeg'],
  ]
  test.each(pictureKinds)('%s becomes a page of its own shape, red as it was', async (_, make, kind) => {
    for (const quality of ['original', 'compact']) {
      const { data, skipped } = await buildImagesPdf([{ name: 'x', data: await make() }], { quality }, nodePictures)
      expect(skipped).toEqual([])
      const doc = await PDFDocument.load(data, { updateMetadata: false })
      expect(doc.getPages().map((p) => [p.getWidth(), p.getHeight()])).toEqual([[90, 60]])
      expect(doc.getCreator()).toBe('Brevane')
      expect(doc.getProducer()).toBe('Brevane')
      const file = path.join(dir, `kind-${quality}.pdf`)
      fs.writeFileSync(file, data)
      const rows = execFileSync('pdfimages', ['-list', file], { encoding: 'utf8' }).split('\n').slice(2).filter(Boolean)
      const [, , , width, height, , , , enc] = rows[0].trim().split(/\s+/)
      expect([width, height, enc]).toEqual(['120', '80', quality === 'compact' && kind === 'image' ? 'jpeg' : kind])
      // The middle of the page is the picture's red.
      const png = execFileSync('pdftoppm', ['-png', '-r', '72', '-x', '45', '-y', '30', '-W', '1', '-H', '1', file])
      const { data: px } = await canvasPixels(png)
      expect(px[0]).toBeGreaterThan(170)
      expect(px[1]).toBeLessThan(60)
    }
  })

  test('five kinds chosen together make five pages; a TIFF that is not one is left out by name', async () => {
    const entries = []
    for (const [name, make] of pictureKinds.slice(0, 5)) entries.push({ name, data: await make() })
    entries.push({ name: 'broken.tif', data: new Uint8Array([0x49, 0x49, 42, 0, 9, 9, 9, 9]) })
    const { data, skipped } = await buildImagesPdf(entries, {}, nodePictures)
    expect((await PDFDocument.load(data)).getPageCount()).toBe(5)
    expect(skipped).toEqual([{ name: 'broken.tif', heic: false }])
  })

  test('a large camera JPEG at "original" is embedded byte for byte; at "compact" it is reduced', async () => {
    const jpeg = await picture(6000, 4000, 'jpeg')
    const original = await buildImagesPdf([{ name: 'camera.jpg', data: jpeg }], { quality: 'original' }, nodePictures)
    const file = path.join(dir, 'camera.pdf')
    fs.writeFileSync(file, original.data)
    const objects = execFileSync('qpdf', ['--show-xref', file], { encoding: 'utf8' })
    const ids = [...objects.matchAll(/^(\d+)\/0:/gm)].map((m) => m[1])
    const streams = ids.map((id) => execFileSync('qpdf', [`--show-object=${id}`, '--raw-stream-data', file], { maxBuffer: 1 << 28 }))
    expect(streams.some((s) => Buffer.compare(s, Buffer.from(jpeg)) === 0)).toBe(true)
    const compact = await buildImagesPdf([{ name: 'camera.jpg', data: jpeg }], { quality: 'compact' }, nodePictures)
    fs.writeFileSync(file, compact.data)
    const row = execFileSync('pdfimages', ['-list', file], { encoding: 'utf8' }).split('\n')[2].trim().split(/\s+/)
    expect([row[3], row[4]]).toEqual(['2000', '1333'])
  })
})

async function encoded(width, height, format) {
  const canvas = createCanvas(width, height)
  const c = canvas.getContext('2d')
  c.fillStyle = '#c00000'
  c.fillRect(0, 0, width, height)
  return new Uint8Array(await canvas.encode(format))
}

async function canvasPixels(png) {
  const image = await loadImage(png)
  const canvas = createCanvas(image.width, image.height)
  const c = canvas.getContext('2d')
  c.drawImage(image, 0, 0)
  return c.getImageData(0, 0, 1, 1)
}

// A 24-bit bottom-up BMP filled with one red.
function bmp(width, height) {
  const row = Math.ceil((width * 3) / 4) * 4
  const out = Buffer.alloc(54 + row * height)
  out.write('BM', 0, 'latin1')
  out.writeUInt32LE(out.length, 2)
  out.writeUInt32LE(54, 10)
  out.writeUInt32LE(40, 14)
  out.writeInt32LE(width, 18)
  out.writeInt32LE(height, 22)
  out.writeUInt16LE(1, 26)
  out.writeUInt16LE(24, 28)
  out.writeUInt32LE(row * height, 34)
  for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) out.set([0, 0, 0xc0], 54 + y * row + x * 3)
  return new Uint8Array(out)
}

// An RGB TIFF of one strip, uncompressed or PackBits, in either byte order.
function tiff(width, height, { big = false, packBits = false } = {}) {
  let pixels = Buffer.alloc(width * height * 3)
  for (let i = 0; i < pixels.length; i += 3) pixels.set([0xc0, 0, 0], i)
  if (packBits) {
    // Each row: runs of at most 128 repeats of one byte value are all this needs.
    const parts = []
    for (let y = 0; y < height; y++) {
      const rowBytes = pixels.subarray(y * width * 3, (y + 1) * width * 3)
      for (let i = 0; i < rowBytes.length; i++) parts.push(0, rowBytes[i])
    }
    pixels = Buffer.from(parts)
  }
  const entries = [
    [256, 3, 1, width],
    [257, 3, 1, height],
    [258, 3, 3, 8, 8, 8],
    [259, 3, 1, packBits ? 32773 : 1],
    [262, 3, 1, 2],
    [273, 4, 1, 0],
    [277, 3, 1, 3],
    [278, 3, 1, height],
    [279, 4, 1, pixels.length],
  ]
  const ifdAt = 8
  const extraAt = ifdAt + 2 + entries.length * 12 + 4
  const dataAt = extraAt + 6
  const out = Buffer.alloc(dataAt + pixels.length)
  const u16 = (v, o) => (big ? out.writeUInt16BE(v, o) : out.writeUInt16LE(v, o))
  const u32 = (v, o) => (big ? out.writeUInt32BE(v, o) : out.writeUInt32LE(v, o))
  out.write(big ? 'MM' : 'II', 0, 'latin1')
  u16(42, 2)
  u32(ifdAt, 4)
  u16(entries.length, ifdAt)
  entries.forEach(([tag, type, count, ...values], i) => {
    const at = ifdAt + 2 + i * 12
    u16(tag, at)
    u16(type, at + 2)
    u32(count, at + 4)
    if (tag === 258) {
      u32(extraAt, at + 8)
      values.forEach((v, k) => u16(v, extraAt + k * 2))
    } else if (tag === 273) u32(dataAt, at + 8)
    else if (type === 3) u16(values[0], at + 8)
    else u32(values[0], at + 8)
  })
  pixels.copy(out, dataAt)
  return new Uint8Array(out)
}
