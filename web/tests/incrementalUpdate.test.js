import { execFileSync, spawnSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { describe, expect, test } from 'vitest'
import { PDFDocument, StandardFonts } from 'pdf-lib'
import { savePDFReport } from '../src/services/pdf/savePdf.js'
import { lastSection } from '../src/services/pdf/incrementalUpdate.js'
import { signPdf } from '../src/services/signing/sign.js'
import { noteSignatures, signedSaveMode } from '../src/services/pdf/signedSave.js'
import { setFallbackFontBytes } from '../src/services/pdf/fonts.js'
import { loadPDFDocument } from '../src/services/pdf/pdfService.js'
import { writeOutline } from '../src/services/pdf/outline.js'
import { fixtureFolder, usePdfWorker } from './pdfFixtures.js'

usePdfWorker()
setFallbackFontBytes(fs.readFileSync(path.resolve('node_modules/dejavu-fonts-ttf/ttf/DejaVuSans.ttf')))
const { dir, checked } = fixtureFolder('brevane-incremental-')
const latin = (bytes) => Buffer.from(bytes).toString('latin1')

// Three pages saying their number and a text field, written by pdf-lib.
async function made({ streams }) {
  const doc = await PDFDocument.create()
  const font = await doc.embedFont(StandardFonts.Helvetica)
  for (let i = 0; i < 3; i++) doc.addPage([300, 400]).drawText(`Page ${i + 1}`, { x: 20, y: 350, size: 18, font })
  doc.getForm().createTextField('name').addToPage(doc.getPage(0), { x: 20, y: 20, width: 120, height: 20 })
  return doc.save({ useObjectStreams: streams })
}

// The same file passed through qpdf, with or without object and cross-reference streams.
function byQpdf(bytes, args) {
  const input = path.join(dir, `in-${Math.random()}.pdf`)
  const output = path.join(dir, `out-${Math.random()}.pdf`)
  fs.writeFileSync(input, bytes)
  execFileSync('qpdf', [...args, input, output], { stdio: 'pipe' })
  return new Uint8Array(fs.readFileSync(output))
}

const records = (n) => Array.from({ length: n }, (_, i) => ({ pageNumber: i + 1, originalPageIndex: i, rotation: 0, formFields: [], designerFields: [] }))
const rectangle = { id: 'r1', type: 'rectangle', x: 40, y: 60, width: 100, height: 50, color: '#ff0000', opacity: 1, strokeWidth: 2 }

// qpdf's reading of the written file: the objects of the newest revision.
function qpdfJson(file) {
  const json = JSON.parse(execFileSync('qpdf', ['--json', '--json-key=pages', '--json-key=qpdf', file], { encoding: 'utf8', maxBuffer: 1 << 28 }))
  const objects = json.qpdf[1]
  return { pages: json.pages.map((p) => p.object), object: (ref) => objects[`obj:${ref}`]?.value ?? objects[`obj:${ref}`]?.stream?.dict }
}

const cases = [
  { name: 'pdf-lib, classic table', kind: 'table', bytes: () => made({ streams: false }) },
  { name: 'pdf-lib, cross-reference stream', kind: 'stream', bytes: () => made({ streams: true }) },
  { name: 'qpdf, classic table', kind: 'table', bytes: async () => byQpdf(await made({ streams: true }), ['--object-streams=disable']) },
  { name: 'qpdf, object streams', kind: 'stream', bytes: async () => byQpdf(await made({ streams: false }), ['--object-streams=generate']) },
]

describe('an incremental update', () => {
  test.each(cases)('$name: the file is kept as it was, the mark and the value are added after it', async ({ kind, bytes: make }) => {
    const original = await make()
    expect(lastSection(original)?.kind).toBe(kind)
    const pages = records(3)
    pages[1].formFields = []
    pages[0].formFields = [{ name: 'name', type: 'text', value: 'Grace Hopper' }]
    const { bytes } = await savePDFReport(original, pages, { 2: [rectangle] }, undefined, { append: true })
    // Every original byte is where it was.
    expect(bytes.length).toBeGreaterThan(original.length)
    expect(Buffer.from(bytes.subarray(0, original.length)).equals(Buffer.from(original))).toBe(true)
    const tail = latin(bytes.subarray(original.length))
    // The new section is of the file's own kind and goes back to the old one.
    expect(lastSection(bytes).kind).toBe(kind)
    expect(tail).toMatch(new RegExp(`/Prev ${lastSection(original).offset}\\b`))
    const file = checked(bytes)
    const json = qpdfJson(file)
    const annots = json.object(json.pages[1])['/Annots']
    const subtypes = (Array.isArray(annots) ? annots : json.object(annots)).map((ref) => json.object(ref)['/Subtype'])
    expect(subtypes).toContain('/Square')
    expect(execFileSync('pdftotext', ['-f', '1', '-l', '1', file, '-'], { encoding: 'utf8' })).toContain('Page 1')
    const form = (await PDFDocument.load(bytes)).getForm()
    expect(form.getTextField('name').getText()).toBe('Grace Hopper')
    // Page 1 and 3 carry no mark: unchanged page objects are not written again.
    const written = [...tail.matchAll(/(\d+) 0 obj/g)].map((m) => Number(m[1]))
    const pageNumbers = json.pages.map((ref) => Number(ref.split(' ')[0]))
    expect(written).toContain(pageNumbers[1])
    expect(written).not.toContain(pageNumbers[2])
  })

  test('a save that changes nothing appends nothing', async () => {
    const original = await made({ streams: false })
    const once = await savePDFReport(original, records(3), {}, undefined, { append: true })
    const twice = await savePDFReport(once.bytes, records(3), {}, undefined, { append: true })
    // The first save writes the empty stored model; the second finds nothing left to write.
    expect(Buffer.from(twice.bytes).equals(Buffer.from(once.bytes))).toBe(true)
    checked(twice.bytes)
  })

  test('pages out of their order cannot be appended', async () => {
    const original = await made({ streams: false })
    const pages = records(3)
      .reverse()
      .map((p, i) => ({ ...p, pageNumber: i + 1 }))
    await expect(savePDFReport(original, pages, {}, undefined, { append: true })).rejects.toThrow(/cannot be appended/)
  })

  test('a file whose end names no cross-reference section cannot be appended', async () => {
    const original = await made({ streams: false })
    const cut = Buffer.from(latin(original).replace(/startxref(?![\s\S]*startxref)/, 'startxrex'), 'latin1')
    expect(lastSection(cut)).toBeNull()
    await expect(savePDFReport(cut, records(3), {}, undefined, { append: true })).rejects.toThrow(/cannot be appended/)
  })

  test('the outline the file has is not written again unless the person changed it', async () => {
    const doc = await PDFDocument.load(await made({ streams: false }))
    writeOutline(doc, [{ title: 'Terms', pageNumber: 2, children: [] }])
    const original = await doc.save({ useObjectStreams: false })
    const record = await loadPDFDocument(original, 'outlined.pdf')
    expect(record.outline.map((n) => n.title)).toEqual(['Terms'])
    const kept = (await savePDFReport(original, record.pages, { 1: [rectangle] }, record.outline, { append: true })).bytes
    expect(latin(kept.subarray(original.length))).not.toMatch(/\/Outlines|Terms|FEFF005400650072006D0073/)
    const changed = [{ ...record.outline[0], title: 'Conditions' }]
    const rewritten = (await savePDFReport(original, record.pages, { 1: [rectangle] }, changed, { append: true })).bytes
    expect(latin(rewritten.subarray(original.length))).toMatch(/\/Outlines/)
    expect(execFileSync('qpdf', ['--check', checked(rewritten)], { encoding: 'utf8' })).toMatch(/No syntax or stream encoding errors/)
  })

  test('two appended saves stack: each update goes back to the one before', async () => {
    const original = await made({ streams: true })
    const first = (await savePDFReport(original, records(3), { 1: [rectangle] }, undefined, { append: true })).bytes
    const second = (await savePDFReport(first, records(3), { 1: [rectangle], 3: [{ ...rectangle, id: 'r2' }] }, undefined, { append: true })).bytes
    expect(Buffer.from(second.subarray(0, first.length)).equals(Buffer.from(first))).toBe(true)
    expect(latin(second.subarray(first.length))).toMatch(new RegExp(`/Prev ${lastSection(first).offset}\\b`))
    const file = checked(second)
    const shown = spawnSync('qpdf', ['--show-xref', file], { encoding: 'utf8' })
    expect(shown.status).toBe(0)
  })
})

const pdfsigSays = (file) => spawnSync('pdfsig', [file], { encoding: 'utf8' }).stdout

describe('a signed document saved by appending', () => {
  const ssl = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: 'pipe' })
  ssl('req', '-x509', '-newkey', 'rsa:2048', '-keyout', 'a.key', '-out', 'a.crt', '-days', '2', '-nodes', '-subj', '/CN=Append Signer/O=Brevane Tests')
  ssl('pkcs12', '-export', '-in', 'a.crt', '-inkey', 'a.key', '-out', 'a.p12', '-passout', 'pass:pw')
  const p12 = new Uint8Array(fs.readFileSync(path.join(dir, 'a.p12')))

  test('keeps its signature valid for pdfsig, with the new mark and value in the file', async () => {
    const { bytes: signed } = await signPdf(await made({ streams: false }), { p12Data: p12, password: 'pw', visiblePage: 1 })
    const pages = records(3)
    pages[0].formFields = [{ name: 'name', type: 'text', value: 'Signed and filled' }]
    const { bytes } = await savePDFReport(signed, pages, { 3: [rectangle] }, undefined, { append: true })
    const file = checked(bytes)
    const report = spawnSync('pdfsig', [file], { encoding: 'utf8' }).stdout
    expect(report).toContain('Signature Validation: Signature is Valid.')
    // The signature covers the signed revision, not the update after it.
    expect(report).not.toContain('Total document signed')
    const json = qpdfJson(file)
    const annots = json.object(json.pages[2])['/Annots']
    expect((Array.isArray(annots) ? annots : json.object(annots)).map((ref) => json.object(ref)['/Subtype'])).toContain('/Square')
    expect((await PDFDocument.load(bytes)).getForm().getTextField('name').getText()).toBe('Signed and filled')
    // The appended file is still appended to.
    expect(signedSaveMode({ data: bytes })).toBe('append')
  })

  test('how a save treats a document: unsigned, signed, signed but rewritten since, signed and encrypted', async () => {
    const unsigned = await made({ streams: false })
    const { bytes: signed } = await signPdf(unsigned, { p12Data: p12, password: 'pw' })
    // pdf-lib's own save of the signed file moves every object: the ranges no longer fit.
    const rewritten = await (await PDFDocument.load(signed)).save()
    expect(pdfsigSays(checked(rewritten))).not.toContain('Signature is Valid')
    const rewrittenFlat = await (await PDFDocument.load(signed)).save({ useObjectStreams: false })
    expect([unsigned, signed, rewrittenFlat, rewritten].map((data) => signedSaveMode({ id: 'anonymous', data }))).toEqual([
      'rewrite',
      'append',
      'ask',
      'rewrite',
    ])
    // With its signature dictionary packed into an object stream only the opening knows it was signed.
    noteSignatures({ id: 'opened-signed' }, signed)
    expect(signedSaveMode({ id: 'opened-signed', data: rewritten })).toBe('ask')
    expect(signedSaveMode({ data: signed }, { protectedFile: true })).toBe('ask')
  })
})
