import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { describe, expect, test } from 'vitest'
import { PDFDocument, degrees } from 'pdf-lib'
import { applyBatesNumbers, applyHeaderFooter, bandFontSize, expandTokens, formatBatesLabel, pageRange, textsFor } from '../src/services/pdf/textStamps.js'
import { setFallbackFontBytes } from '../src/services/pdf/fonts.js'
import { withPdf } from '../src/services/pdf/textExtraction.js'
import { fixtureFolder, usePdfWorker } from './pdfFixtures.js'

usePdfWorker()
setFallbackFontBytes(fs.readFileSync(path.resolve('node_modules/dejavu-fonts-ttf/ttf/DejaVuSans.ttf')))
const { checked } = fixtureFolder('brevane-numbering-')
const pagesText = (bytes) =>
  execFileSync('pdftotext', [checked(bytes), '-'], { encoding: 'utf8' })
    .split('\f')
    .slice(0, -1)

async function blank(n, rotate = () => 0) {
  const doc = await PDFDocument.create()
  for (let i = 0; i < n; i++) doc.addPage([300, 400]).setRotation(degrees(rotate(i)))
  return doc.save()
}
const none = { left: '', center: '', right: '' }
const ctx = { date: '27 Dec 2026', title: 'Report', fileName: 'report.pdf' }

describe('headers and footers', () => {
  test('tokens in any case; page numbers count from the start number over the range', () => {
    const settings = {
      header: none,
      footer: { left: '', center: 'Page {PAGE} of {pages}', right: '{Title} {filename} {date}' },
      fromPage: 3,
      toPage: 5,
      startNumber: 1,
    }
    const texts = textsFor(settings, 10, ctx)
    expect(texts.map((t) => [t.pageIndex, t.footer.center])).toEqual([
      [2, 'Page 1 of 3'],
      [3, 'Page 2 of 3'],
      [4, 'Page 3 of 3'],
    ])
    expect(texts[0].footer.right).toBe('Report report.pdf 27 Dec 2026')
    expect(expandTokens('{nothing} {page}', 4, 9, ctx)).toBe('{nothing} 4')
  })

  test.each([
    [{ fromPage: 0, toPage: 99 }, 4, [0, 1, 2, 3]],
    [{ fromPage: 2.7, toPage: null }, 4, [1, 2, 3]],
    [{ fromPage: 'x', toPage: 'y' }, 2, [0, 1]],
    [{ fromPage: 3, toPage: 2 }, 4, []],
  ])('range %j of %i pages', (s, count, want) => {
    expect(pageRange(s, count)).toEqual(want)
  })

  test.each([
    [40, 24],
    [2, 6],
    [0, 10],
    [undefined, 10],
    [12, 12],
  ])('font size %s is drawn at %i', (size, want) => {
    expect(bandFontSize(size)).toBe(want)
  })

  test('texts land in their bands, Greek and Cyrillic included', async () => {
    const settings = {
      header: { left: 'Αθήνα', center: '', right: 'Москва' },
      footer: { left: '', center: 'Seite {page}/{pages}', right: '' },
      fontSize: 10,
      color: '#336699',
    }
    const out = await applyHeaderFooter(await blank(2), settings, ctx)
    const texts = pagesText(out)
    expect(texts[0]).toContain('Αθήνα')
    expect(texts[0]).toContain('Москва')
    expect(texts[1]).toContain('Seite 2/2')
    const items = await withPdf(out, async (pdf) => (await (await pdf.getPage(1)).getTextContent()).items.filter((i) => i.str.trim()))
    const at = (s) => items.find((i) => i.str.includes(s)).transform
    expect(at('Αθήνα')[4]).toBeCloseTo(24)
    expect(at('Αθήνα')[5]).toBeCloseTo(400 - 30)
    expect(at('Seite')[5]).toBeCloseTo(20)
  })

  test('on a page turned 90 degrees the footer runs along the edge shown at the bottom', async () => {
    const out = await applyHeaderFooter(await blank(1, () => 90), { header: none, footer: { left: 'Footer', center: '', right: '' } }, ctx)
    const [item] = await withPdf(out, async (pdf) => (await (await pdf.getPage(1)).getTextContent()).items.filter((i) => i.str.trim()))
    // Shown 400 wide and 300 high: the footer sits 20 from the shown bottom,
    // which is the page's right edge, and reads upwards.
    const [a, b, , , e, f] = item.transform
    expect(Math.abs(a)).toBeLessThan(1e-6)
    expect(b).toBeGreaterThan(0)
    expect(e).toBeCloseTo(300 - 20)
    expect(f).toBeCloseTo(24)
  })
})

describe('Bates numbers', () => {
  test.each([
    [{ prefix: 'ACME-', digits: 6 }, 7, 'ACME-000007'],
    [{ prefix: 'X', suffix: '-A', digits: 2 }, 12345, 'X12345-A'],
    [{}, 3, '3'],
  ])('%j with %i reads %s', (s, n, want) => {
    expect(formatBatesLabel(s, n)).toBe(want)
  })

  test('every page gets the next number and the last one is answered, to carry on in the next document', async () => {
    const settings = { prefix: 'ACME-', start: 7, digits: 6, position: 'footer', align: 'right', fontSize: 10 }
    const { bytes, lastNumber } = await applyBatesNumbers(await blank(3), settings)
    expect(lastNumber).toBe(9)
    expect(pagesText(bytes).map((t) => t.trim())).toEqual(['ACME-000007', 'ACME-000008', 'ACME-000009'])
    const next = await applyBatesNumbers(await blank(1), { ...settings, start: lastNumber + 1 })
    expect(pagesText(next.bytes)[0].trim()).toBe('ACME-000010')
  })

  test('a prefix beyond the standard fonts is written, not refused', async () => {
    const { bytes } = await applyBatesNumbers(await blank(2), { prefix: 'ΔΙΚ-', start: 1, digits: 3, position: 'header', align: 'left' })
    expect(pagesText(bytes).map((t) => t.trim())).toEqual(['ΔΙΚ-001', 'ΔΙΚ-002'])
  })
})
