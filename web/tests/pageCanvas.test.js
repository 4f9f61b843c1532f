import { describe, expect, test } from 'vitest'
import { PDFDocument, PDFName, rgb } from 'pdf-lib'
import { AnnotationMode, getDocument } from 'pdfjs-dist'
import { drawPage } from '../src/services/pdf/pageCanvas.js'
import { usePdfWorker } from './pdfFixtures.js'
import { nodeCanvas } from './nodeCanvas.js'

usePdfWorker()

// A page black on its left half, with a square mark of another program on its
// right half whose appearance is red.
async function markedPage() {
  const doc = await PDFDocument.create()
  const page = doc.addPage([612, 792])
  page.drawRectangle({ x: 0, y: 0, width: 306, height: 792, color: rgb(0, 0, 0) })
  const ctx = doc.context
  const look = ctx.register(ctx.stream('1 0 0 rg 0 0 206 592 re f', { Type: 'XObject', Subtype: 'Form', BBox: [0, 0, 206, 592] }))
  const square = ctx.register(ctx.obj({ Type: 'Annot', Subtype: 'Square', Rect: [356, 100, 562, 692], C: [1, 0, 0], IC: [1, 0, 0], AP: { N: look } }))
  page.node.set(PDFName.of('Annots'), ctx.obj([square]))
  return doc.save()
}

const colour = (context, x, y) => {
  const [r, g, b] = context.getImageData(x, y, 1, 1).data
  return r > 200 && g < 80 ? 'red' : r < 60 && g < 60 && b < 60 ? 'black' : r > 200 && g > 200 && b > 200 ? 'white' : 'other'
}

describe('a page drawn on a canvas', () => {
  test.each([
    ['without annotations by default', undefined, ['black', 'white']],
    ['with the annotations of the storage when asked', AnnotationMode.ENABLE_STORAGE, ['black', 'red']],
  ])('%s, on a white ground at the scale', async (_, annotationMode, expected) => {
    const task = getDocument({ data: await markedPage(), isEvalSupported: false })
    try {
      const page = await (await task.promise).getPage(1)
      const drawn = await drawPage(page, { scale: 0.5, ...(annotationMode === undefined ? {} : { annotationMode }) }, nodeCanvas)
      expect([drawn.width, drawn.height]).toEqual([306, 396])
      expect([colour(drawn.context, 76, 198), colour(drawn.context, 229, 198)]).toEqual(expected)
      // Above the mark the right half is the white ground.
      expect(colour(drawn.context, 229, 20)).toBe('white')
    } finally {
      await task.destroy()
    }
  })

  test('a drawing that fails lets its canvas go and says why', async () => {
    const task = getDocument({ data: await markedPage(), isEvalSupported: false })
    const page = await (await task.promise).getPage(1)
    await task.destroy()
    const released = []
    const factory = { ...nodeCanvas, release: (canvas) => released.push(canvas) }
    let made = null
    const watched = { ...factory, create: (w, h) => (made = factory.create(w, h)) }
    await expect(drawPage(page, { scale: 0.5 }, watched)).rejects.toThrow()
    expect(released).toEqual([made.canvas])
  })
})
