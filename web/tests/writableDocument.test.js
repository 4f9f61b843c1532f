// Saving documents whose structure the writing library reads badly: the
// saved file keeps what the person saw, or the save is written from the
// native repair of the bytes.
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { describe, expect, test, vi } from 'vitest'
import { PDFDocument, PDFName, StandardFonts } from 'pdf-lib'
import { savePDFReport } from '../src/services/pdf/savePdf.js'
import { UnwritableDocumentError } from '../src/services/pdf/writableDocument.js'
import { writeRepairing } from '../src/services/pdf/saveRepair.js'
import { fixtureFolder } from './pdfFixtures.js'

const { dir } = fixtureFolder('brevane-writable-')
const records = (n) => Array.from({ length: n }, (_, i) => ({ pageNumber: i + 1, originalPageIndex: i, rotation: 0, formFields: [], designerFields: [] }))
const square = (page) => ({
  id: `sq${page}`,
  type: 'rectangle',
  pageNumber: page,
  x: 40,
  y: 40,
  width: 80,
  height: 40,
  color: '#FF0000',
  opacity: 1,
  fillStyle: 'solid',
  createdAt: new Date(),
  updatedAt: new Date(),
})

// Subtypes of the annotations on each page of a written file, as qpdf reads them.
function annotationsPerPage(bytes) {
  const file = path.join(dir, `out-${Math.random()}.pdf`)
  fs.writeFileSync(file, bytes)
  execFileSync('qpdf', ['--check', file], { stdio: 'pipe' })
  const json = JSON.parse(execFileSync('qpdf', ['--json=2', '--json-key=pages', '--json-key=qpdf', file], { encoding: 'utf8' }))
  const objects = json.qpdf[1]
  const value = (v) => (typeof v === 'string' && / R$/.test(v) ? objects[`obj:${v}`].value : v)
  return json.pages.map((p) => (value(value(p.object)['/Annots']) ?? []).map((a) => value(a)['/Subtype']))
}

async function twoPages() {
  const doc = await PDFDocument.create()
  const font = await doc.embedFont(StandardFonts.Helvetica)
  for (const n of [1, 2]) doc.addPage([300, 300]).drawText(`Page ${n}`, { x: 20, y: 250, font })
  return doc
}

describe('saving', () => {
  test('a page object listed twice in the page tree: a mark on the first page is on that page only', async () => {
    const doc = await twoPages()
    const kids = doc.catalog.Pages().Kids()
    kids.set(1, kids.get(0))
    const { bytes: saved } = await savePDFReport(await doc.save(), records(2), { 1: [square(1)] })
    expect(annotationsPerPage(saved)).toEqual([['/Square'], []])
  })

  test('a document without pages is saved without pages', async () => {
    const doc = await PDFDocument.create()
    const { bytes } = await savePDFReport(await doc.save({ addDefaultPage: false }), [], {})
    const file = path.join(dir, 'empty.pdf')
    fs.writeFileSync(file, bytes)
    expect(execFileSync('qpdf', ['--show-npages', file], { encoding: 'utf8' }).trim()).toBe('0')
  })

  test('a catalog whose /Type is misspelt is still saved with the mark', async () => {
    const doc = await twoPages()
    doc.catalog.set(PDFName.of('Type'), PDFName.of('Catalgg'))
    const { bytes } = await savePDFReport(await doc.save(), records(2), { 2: [square(2)] })
    expect(annotationsPerPage(bytes)).toEqual([[], ['/Square']])
  })

  test('a file the writing library cannot parse is refused with an error that says so', async () => {
    const doc = await twoPages()
    const text = new TextDecoder('latin1').decode(await doc.save({ useObjectStreams: false }))
    const broken = Uint8Array.from(text.replace('/Type /Pages', '/Type /Pages ]'), (c) => c.charCodeAt(0))
    const err = await savePDFReport(broken, records(2), { 1: [square(1)] }).catch((e) => e)
    expect(err).toBeInstanceOf(UnwritableDocumentError)
    expect(err.message).toMatch(/^The structure of this document cannot be read for writing/)
  })
})

describe('writing from the repair', () => {
  const unreadable = new UnwritableDocumentError(new Error('Failed to parse PDF document'))
  const cases = [
    { name: 'a readable document is written from its own bytes', first: null, repaired: true, result: 'own' },
    { name: 'an unreadable one from the repaired bytes', first: unreadable, repaired: true, result: 'repaired' },
    { name: 'an unreadable one whose repair fails reports the first error', first: unreadable, repaired: false, result: unreadable },
    {
      name: 'any other failure is reported as it is, with no repair',
      first: new Error('WinAnsi cannot encode'),
      repaired: true,
      result: 'WinAnsi cannot encode',
    },
  ]
  test.each(cases)('$name', async ({ first, repaired, result }) => {
    const own = new Uint8Array([1])
    const fixed = new Uint8Array([2])
    const write = vi.fn(async (d) => {
      if (d.data === own && first) throw first
      return { bytes: d.data === own ? 'own' : 'repaired' }
    })
    const repair = vi.fn(async () => {
      if (!repaired) throw new Error('Failed to repair PDF')
      return fixed
    })
    const out = writeRepairing(write, repair)({ id: 'd', data: own })
    if (typeof result === 'string' && !first) await expect(out).resolves.toEqual({ bytes: result })
    else if (result === 'repaired') await expect(out).resolves.toEqual({ bytes: 'repaired' })
    else await expect(out).rejects.toBe(first)
    expect(repair).toHaveBeenCalledTimes(first === unreadable ? 1 : 0)
  })

  test('an appended save reaches the writer with its options and is never written from the repair', async () => {
    const own = new Uint8Array([1])
    const seen = []
    const write = vi.fn(async (d, options) => {
      seen.push(options)
      if (options?.append === 'unreadable') throw unreadable
      return { bytes: 'own' }
    })
    const repair = vi.fn(async () => new Uint8Array([2]))
    await expect(writeRepairing(write, repair)({ id: 'd', data: own }, { append: true })).resolves.toEqual({ bytes: 'own' })
    expect(seen).toEqual([{ append: true }])
    const err = await writeRepairing(write, repair)({ id: 'd', data: own }, { append: 'unreadable' }).catch((e) => e)
    expect(err.name).toBe('CannotAppend')
    expect(repair).not.toHaveBeenCalled()
  })
})
