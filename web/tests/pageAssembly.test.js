import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { afterAll, describe, expect, test } from 'vitest'
import { PDFDocument, PDFName } from 'pdf-lib'
import { cropPDFPages } from '../src/services/pdf/pageAssembly.js'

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
    { what: 'one page', pages: [1], want: [[10, 40, 570, 780], [100, 50, 700, 850], [10, 20, 510, 720]] },
    { what: 'a shifted media box keeps its origin', pages: [2], want: [[0, 0, 600, 800], [110, 90, 670, 830], [10, 20, 510, 720]] },
    { what: 'an earlier crop box shrinks', pages: [3], want: [[0, 0, 600, 800], [100, 50, 700, 850], [20, 60, 480, 700]] },
    { what: 'pages that do not exist are passed over', pages: [0, 4, 1, 1], want: [[10, 40, 570, 780], [100, 50, 700, 850], [10, 20, 510, 720]] },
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

  test('the media box is left alone', async () => {
    const out = await PDFDocument.load(await cropPDFPages(await fixture(), [1, 2, 3], margins))
    expect(out.getPages().map((p) => p.node.get(PDFName.of('MediaBox')).toString())).toEqual([
      '[ 0 0 600 800 ]', '[ 100 50 700 850 ]', '[ 0 0 600 800 ]',
    ])
  })
})
