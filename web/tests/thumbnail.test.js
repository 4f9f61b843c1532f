// Page thumbnails with their marks: drawn with the real renderer and writer
// under Node, and the rules for when a thumbnail is drawn again.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { PDFDocument, PDFName, PDFString } from 'pdf-lib'
import { getDocument } from 'pdfjs-dist'
import { drawThumbnail } from '../src/services/pdf/thumbnail.js'
import { hideWritten } from '../src/services/pdf/shownAnnotations.js'
import { marksOf, settler, showsMarks } from '../src/panels/thumbMarks.js'
import { usePdfWorker } from './pdfFixtures.js'
import { nodeCanvas } from './nodeCanvas.js'

usePdfWorker()

const SCALE = 0.5

// A letter page (its visible box cropped by 36 points on every side, 540 x 720) holding
// a yellow highlight of another program and a red square an earlier save of
// this program wrote (its model draws it).
async function fixture() {
  const doc = await PDFDocument.create()
  const page = doc.addPage([612, 792])
  page.setCropBox(36, 36, 540, 720)
  const ctx = doc.context
  const look = (colour, w, h) => ctx.register(ctx.stream(`${colour} rg 0 0 ${w} ${h} re f`, { Type: 'XObject', Subtype: 'Form', BBox: [0, 0, w, h] }))
  const annots = [
    ctx.obj({
      Type: 'Annot',
      Subtype: 'Highlight',
      Rect: [72, 600, 272, 640],
      C: [1, 1, 0],
      QuadPoints: [72, 640, 272, 640, 72, 600, 272, 600],
      AP: { N: look('1 1 0', 200, 40) },
    }),
    ctx.obj({ Type: 'Annot', Subtype: 'Square', Rect: [350, 600, 550, 700], NM: PDFString.of('brevane-old'), AP: { N: look('1 0 0', 200, 100) } }),
  ].map((a) => ctx.register(a))
  page.node.set(PDFName.of('Annots'), ctx.obj(annots))
  return doc.save()
}

// A red rectangle mark, 100 x 50 points, its top left 100 points right of and
// 200 below the top left of the visible box.
const rectangle = {
  id: 'r1',
  type: 'rectangle',
  pageNumber: 1,
  x: 100,
  y: 200,
  width: 100,
  height: 50,
  color: '#FF0000',
  fillStyle: 'solid',
  opacity: 1,
  strokeWidth: 2,
}

const colour = (context, x, y) => {
  const [r, g, b] = context.getImageData(Math.round(x), Math.round(y), 1, 1).data
  if (r > 200 && g > 200 && b < 120) return 'yellow'
  if (r > 200 && g < 90 && b < 90) return 'red'
  if (r > 230 && g > 230 && b > 230) return 'white'
  return `other ${r},${g},${b}`
}

// Page points (y up, the page's own space) as canvas pixels of an unturned thumbnail.
const at = (x, y) => [(x - 36) * SCALE, (756 - y) * SCALE]
// Points from the visible box's top left (as marks are placed) as canvas pixels.
const fromTop = (x, y) => [x * SCALE, y * SCALE]

async function thumbnailOf(bytes, options, tools = {}) {
  const task = getDocument({ data: bytes.slice(), isEvalSupported: false })
  try {
    const pdf = await task.promise
    await hideWritten(pdf, bytes)
    const page = await pdf.getPage(1)
    return await drawThumbnail(page, { scale: SCALE, ...options }, { factory: nodeCanvas, ...tools })
  } finally {
    await task.destroy()
  }
}

describe('a thumbnail shows the page as the view does', () => {
  test("another program's highlight shows, the written square does not; the marks are drawn over the page", async () => {
    const bytes = await fixture()
    const bare = await thumbnailOf(bytes, {})
    expect([bare.width, bare.height]).toEqual([270, 360])
    expect(colour(bare.context, ...at(172, 620))).toBe('yellow')
    expect(colour(bare.context, ...at(450, 650))).toBe('white')
    expect(colour(bare.context, ...fromTop(150, 225))).toBe('white')

    const marked = await thumbnailOf(bytes, { marks: [rectangle] })
    expect(colour(marked.context, ...fromTop(150, 225))).toBe('red')
    expect(colour(marked.context, ...fromTop(150, 300))).toBe('white')
    expect(colour(marked.context, ...at(172, 620))).toBe('yellow')
  })

  test('on a page turned 90 degrees the mark turns with it', async () => {
    const marked = await thumbnailOf(await fixture(), { rotation: 90, marks: [rectangle] })
    // Turned clockwise the box is 720 wide and 540 high: a point (x, y) from the top left goes to (720 - y, x).
    expect([marked.width, marked.height]).toEqual([360, 270])
    expect(colour(marked.context, ...fromTop(720 - 225, 150))).toBe('red')
    expect(colour(marked.context, ...fromTop(720 - 300, 150))).toBe('white')
  })

  test('a picture mark is handed over at the size it is drawn in the thumbnail', async () => {
    // A 1 x 1 red PNG.
    const png = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg=='
    const shrink = vi.fn(async (url) => url)
    const picture = { id: 'p1', type: 'image', pageNumber: 1, x: 300, y: 20, width: 80, height: 40, imageData: 'data:image/png;base64,large', opacity: 1 }
    const marked = await thumbnailOf(await fixture(), { marks: [{ ...picture, imageData: png }] }, { shrink })
    expect(shrink).toHaveBeenCalledWith(png, 80, 40)
    expect(colour(marked.context, ...fromTop(340, 40))).toBe('red')
  })
})

describe('when a thumbnail is drawn again for its marks', () => {
  const other = { ...rectangle, id: 'r2' }
  const page = (annotations) => ({ pageNumber: 1, annotations })
  test.each([
    ['the same records', [rectangle, other], [rectangle, other], true],
    ['a page that never had marks', [], undefined, true],
    ['a mark added', [rectangle], [rectangle, other], false],
    ['a mark removed', [rectangle, other], [other], false],
    ['a mark edited (its record replaced)', [rectangle], [{ ...rectangle, color: '#00FF00' }], false],
    ['the marks restacked', [rectangle, other], [other, rectangle], false],
    ['never drawn', undefined, [], false],
  ])('%s: up to date %s', (_, drawn, now, expected) => {
    expect(showsMarks(drawn, page(now))).toBe(expected)
  })

  test("the records drawn are a copy: the store's list changing in place is seen", () => {
    const list = [rectangle]
    const drawn = marksOf(page(list))
    list.push(other)
    expect(showsMarks(drawn, page(list))).toBe(false)
  })

  describe('edits are drawn once they pause', () => {
    beforeEach(() => vi.useFakeTimers())
    afterEach(() => vi.useRealTimers())
    test('a run of edits is one drawing, a later edit another; a stopped panel draws none', () => {
      const run = vi.fn()
      const s = settler(400, run)
      s.poke()
      vi.advanceTimersByTime(300)
      s.poke()
      vi.advanceTimersByTime(300)
      expect(run).not.toHaveBeenCalled()
      vi.advanceTimersByTime(100)
      expect(run).toHaveBeenCalledTimes(1)
      s.poke()
      vi.advanceTimersByTime(400)
      expect(run).toHaveBeenCalledTimes(2)
      s.poke()
      s.stop()
      vi.advanceTimersByTime(1000)
      expect(run).toHaveBeenCalledTimes(2)
    })
  })
})
