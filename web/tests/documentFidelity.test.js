// What a document keeps across saves and other programs: marks the editor
// wrote are read back when another program dropped the stored model, and the
// document's own Keywords survive saves with and without marks.
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { describe, expect, test } from 'vitest'
import { PDFDocument } from 'pdf-lib'
import { savePDF } from '../src/services/pdf/savePdf.js'
import { loadPDFDocument, openPdf, readOnlyDocument, releaseLoaded, startEarlyParse } from '../src/services/pdf/pdfService.js'
import { extractPDFMetadata } from '../src/services/pdf/docInfo.js'
import { ownKeywords } from '../src/services/pdf/storedModel.js'
import { findWrittenAnnotations, writtenIdsOf } from '../src/services/pdf/writtenAnnotations.js'
import { fixtureFolder, usePdfWorker } from './pdfFixtures.js'

usePdfWorker()
const { checked, dir } = fixtureFolder('brevane-fidelity-')

async function plain(keywords) {
  const doc = await PDFDocument.create()
  doc.addPage([612, 792])
  doc.addPage([612, 792])
  if (keywords !== undefined) doc.setKeywords([keywords])
  return doc.save()
}
const records = (n) => Array.from({ length: n }, (_, i) => ({ pageNumber: i + 1, originalPageIndex: i, rotation: 0, formFields: [], designerFields: [] }))
const base = { opacity: 1, fontSize: 14, fontFamily: 'Arial', strokeWidth: 2, createdAt: new Date(), updatedAt: new Date() }
const PNG_1x1 = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFklEQVR4nGP4z8DwHwyBDAYGBgYGBgAsYAX7ipRbyQAAAABJRU5ErkJggg=='

// One mark of every kind the editor writes.
const MARKS = [
  { id: 'hl', type: 'highlight', x: 50, y: 60, width: 120, height: 14, color: '#FFEB3B' },
  { id: 'ul', type: 'underline', x: 50, y: 90, width: 120, height: 14, color: '#2196F3' },
  { id: 'so', type: 'strikethrough', x: 50, y: 120, width: 120, height: 14, color: '#F44336' },
  { id: 'sq', type: 'rectangle', x: 200, y: 200, width: 80, height: 40, color: '#4CAF50', fillStyle: 'solid', strokeWidth: 3 },
  { id: 'ci', type: 'circle', x: 300, y: 200, width: 60, height: 60, color: '#9C27B0', fillStyle: 'outline' },
  {
    id: 'ink',
    type: 'freehand',
    x: 100,
    y: 300,
    width: 50,
    height: 20,
    color: '#000000',
    points: [
      { x: 100, y: 300 },
      { x: 120, y: 320 },
      { x: 150, y: 305 },
    ],
  },
  { id: 'ar', type: 'arrow', x: 400, y: 400, width: -60, height: 30, color: '#FF9800', strokeWidth: 4 },
  { id: 'tx', type: 'text', x: 60, y: 500, width: 200, height: 40, color: '#3F51B5', content: 'Check the totals', fontSize: 18 },
  { id: 'note', type: 'comment', x: 500, y: 50, width: 24, height: 24, color: '#FFEB3B', comment: 'Ask Ada', author: 'Bo' },
  { id: 'lk', type: 'link', x: 60, y: 600, width: 100, height: 14, color: '#0066CC', linkUrl: 'https://example.org/q' },
  {
    id: 'me',
    type: 'measure',
    x: 100,
    y: 700,
    width: 144,
    height: 0,
    color: '#000000',
    points: [
      { x: 100, y: 700 },
      { x: 244, y: 700 },
    ],
    measure: { kind: 'distance', scale: { paper: 1, paperUnit: 'in', real: 2, realUnit: 'cm' } },
    content: '4.00 cm',
  },
  { id: 'img', type: 'image', x: 300, y: 600, width: 40, height: 40, color: '#000000', imageData: PNG_1x1 },
].map((m) => ({ ...base, pageNumber: 1, ...m }))

// qpdf writes the pages into a new file: no document information, no attachments.
function withoutInfo(bytes, name) {
  const from = path.join(dir, `${name}-in.pdf`)
  const to = path.join(dir, `${name}-out.pdf`)
  fs.writeFileSync(from, bytes)
  execFileSync('qpdf', ['--empty', '--object-streams=generate', '--pages', from, '--', to])
  return new Uint8Array(fs.readFileSync(to))
}
const nms = (bytes) =>
  readOnlyDocument(bytes).then((doc) =>
    findWrittenAnnotations(doc)
      .map((w) => w.id)
      .sort(),
  )

describe('marks written by earlier saves', () => {
  test('are read back from their standard form when the stored model is gone, and the next save keeps them', async () => {
    const saved = await savePDF(await plain(), records(2), { 1: MARKS })
    const stripped = withoutInfo(saved, 'all')
    const doc = await loadPDFDocument(stripped, 'q.pdf')
    const back = Object.fromEntries(doc.pages[0].annotations.map((a) => [a.id, a]))
    expect(Object.keys(back).sort()).toEqual(MARKS.map((m) => m.id).sort())
    const near = (a, b) => expect(Math.abs(a - b)).toBeLessThan(0.01)
    for (const m of MARKS) {
      const a = back[m.id]
      expect(a.type, m.id).toBe(m.type)
      expect(a.pageNumber).toBe(1)
      if (m.type !== 'comment') expect(a.color.toUpperCase(), m.id).toBe(m.color.toUpperCase())
      for (const k of ['x', 'y', 'width', 'height']) if (m.type !== 'comment' && m.type !== 'freehand') near(a[k], m[k])
    }
    expect(back.sq.fillStyle).toBe('solid')
    expect(back.sq.strokeWidth).toBe(3)
    expect(back.ci.fillStyle).toBe('outline')
    expect(back.ink.points).toEqual(MARKS.find((m) => m.id === 'ink').points)
    expect(back.tx).toMatchObject({ content: 'Check the totals', fontSize: 18 })
    expect(back.note).toMatchObject({ comment: 'Ask Ada', author: 'Bo', x: 500, y: 50 })
    expect(back.lk.linkUrl).toBe('https://example.org/q')
    expect(back.me.measure.kind).toBe('distance')
    expect(back.me.content).toBe('4.00 cm')
    expect(back.img.imageData).toMatch(/^data:image\/png;base64,/)

    const again = await savePDF(stripped, doc.pages, { 1: doc.pages[0].annotations })
    checked(again)
    expect(await nms(again)).toEqual(MARKS.map((m) => m.id).sort())
    const reopened = await loadPDFDocument(again, 'q.pdf')
    expect(reopened.pages[0].annotations.map((a) => a.id).sort()).toEqual(MARKS.map((m) => m.id).sort())
  })

  test('marks the stored model holds are not read twice, and a model without them keeps the others', async () => {
    const saved = await savePDF(await plain(), records(2), { 1: MARKS.slice(0, 2), 2: [{ ...MARKS[3], pageNumber: 2 }] })
    const doc = await loadPDFDocument(saved, 'q.pdf')
    expect(doc.pages.map((p) => p.annotations.map((a) => a.id))).toEqual([['hl', 'ul'], ['sq']])
    // The viewer learns which objects not to draw from the same read.
    const ids = await writtenIdsOf(saved, () => {
      throw new Error('read twice')
    })
    expect([...ids.keys()].sort()).toEqual([0, 1])
    expect(ids.get(0)).toHaveLength(2)
    expect(ids.get(0).every((id) => /^\d+R\d*$/.test(id))).toBe(true)
  })
})

describe("the document's own Keywords", () => {
  test.each([
    ['a save without marks', {}],
    ['a save with marks', { 1: MARKS.slice(0, 1) }],
  ])('survive %s and the next save without them', async (_, marks) => {
    const first = await savePDF(await plain('finance quarterly'), records(2), marks)
    checked(first)
    expect((await extractPDFMetadata(first)).keywords).toBe('finance quarterly')
    const doc = await loadPDFDocument(first, 'k.pdf')
    expect(doc.pages[0].annotations).toHaveLength(Object.keys(marks).length ? 1 : 0)
    const second = await savePDF(first, records(2), {})
    const read = await PDFDocument.load(second, { updateMetadata: false })
    expect(read.getKeywords()).toBe('finance quarterly')
  })

  test.each([
    [undefined, ''],
    ['plain words', 'plain words'],
    ['Brevane_Annotations:{"1":[],"keywords":"kept"}', 'kept'],
    ['Brevane_Annotations:{"1":[]}', ''],
    ['Brevane_Annotations:{not json', ''],
    ['Brevane_Annotations:{"keywords":7}', ''],
  ])('ownKeywords(%j) is %j', (text, own) => {
    expect(ownKeywords(text)).toBe(own)
  })
})

describe('several documents open at once', () => {
  async function pages(n) {
    const doc = await PDFDocument.create()
    for (let i = 0; i < n; i++) doc.addPage([300 + i, 400])
    return doc.save()
  }

  test('each answers every one of its own pages, whichever was parsed last', async () => {
    const long = openPdf(await pages(5))
    const longDoc = await long.promise
    const short = openPdf(await pages(2))
    const shortDoc = await short.promise
    try {
      expect((await longDoc.getPage(5)).view).toEqual([0, 0, 304, 400])
      expect((await shortDoc.getPage(2)).view).toEqual([0, 0, 301, 400])
      await expect(shortDoc.getPage(3)).rejects.toThrow(/Invalid page request/)
      // The same after the short one has asked last.
      expect((await longDoc.getPage(4)).view).toEqual([0, 0, 303, 400])
    } finally {
      await Promise.all([long.destroy(), short.destroy()])
    }
  })

  test('a long document loads though a shorter one was parsed while its opening picture was drawn', async () => {
    const [longBytes, shortBytes] = [await pages(6), await pages(1)]
    // The load waits for the picture; another document is opened meanwhile.
    let short = null
    startEarlyParse(longBytes, () => (short = openPdf(shortBytes)).promise)
    const loaded = await loadPDFDocument(longBytes, 'long.pdf')
    await short.destroy()
    releaseLoaded()
    expect(loaded.pages.map((p) => p.width)).toEqual([300, 301, 302, 303, 304, 305])
  })
})
