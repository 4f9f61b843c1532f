// qpdf's own form documents through the save path as the program runs it:
// fields read by pdf.js as the viewer reads them, saved without an edit
// (every field's /V and /DA stay as they were), then with one text field
// typed into (its /DA font is one the form's /DR holds).
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { describe, expect, test } from 'vitest'
import { PDFDict, PDFDocument, PDFName, PDFRef } from 'pdf-lib'
import { openPdf } from '../src/services/pdf/pdfService.js'
import { savePDF } from '../src/services/pdf/savePdf.js'
import { readPageFields } from '../src/viewer/forms/readFields.js'
import { setFallbackFontBytes } from '../src/services/pdf/fonts.js'
import { usePdfWorker } from './pdfFixtures.js'

usePdfWorker()
setFallbackFontBytes(fs.readFileSync('node_modules/dejavu-fonts-ttf/ttf/DejaVuSans.ttf'))

const corpus = process.env.BREVANE_QPDF_CORPUS || path.resolve('..', '..', 'shared', 'corpus', 'qpdf')
const present = fs.existsSync(corpus)
if (!present) console.warn(`qpdf's test documents are not at ${corpus}; the form corpus check is skipped`)

// The form documents qpdf accepts, unencrypted.
function formFiles() {
  if (!present) return []
  return fs.readdirSync(corpus).filter((name) => {
    if (!name.endsWith('.pdf')) return false
    const file = path.join(corpus, name)
    if (!fs.readFileSync(file).includes('/AcroForm')) return false
    try {
      execFileSync('qpdf', ['--check', file], { stdio: 'pipe' })
    } catch {
      return false
    }
    // Encrypted documents reach the save path decrypted by the native side.
    try {
      execFileSync('qpdf', ['--is-encrypted', file], { stdio: 'pipe' })
      return false
    } catch {
      return true
    }
  })
}

async function pageRecords(bytes) {
  const pdf = await openPdf(bytes.slice()).promise
  const pages = []
  try {
    for (let i = 1; i <= pdf.numPages; i++) {
      const page = await pdf.getPage(i)
      const formFields = readPageFields(await page.getAnnotations(), {
        pageIndex: i - 1,
        viewport: page.getViewport({ scale: 1 }),
        zoom: 1,
        newId: () => `n${i}-${Math.random()}`,
      })
      pages.push({ pageNumber: i, originalPageIndex: i - 1, rotation: page.rotate, annotations: [], formFields, designerFields: [] })
    }
  } finally {
    await pdf.destroy()
  }
  return pages
}

// Each field's /V and /DA as written, or null when the writing library cannot list the fields.
async function fieldEntries(bytes) {
  try {
    const doc = await PDFDocument.load(bytes, { ignoreEncryption: true, updateMetadata: false })
    const entries = doc
      .getForm()
      .getFields()
      .map((f) => [f.getName(), String(f.acroField.dict.get(PDFName.of('V'))), String(f.acroField.dict.get(PDFName.of('DA')))])
    return { doc, entries }
  } catch {
    return null
  }
}

// The font tag a field's first widget draws with, and whether the form's /DR holds it.
function daInDR(doc, name) {
  const acroField = doc.getForm().getField(name).acroField
  const widget = acroField.getWidgets()[0]
  const da = [widget.dict, acroField.dict, doc.getForm().acroForm.dict].map((d) => d.lookup(PDFName.of('DA'))).find(Boolean)
  const tag = /\/([^\s/]+)\s+[\d.]+\s+Tf/.exec(da.decodeText())[1]
  let dr = doc.getForm().acroForm.dict.lookup(PDFName.of('DR'))
  let fonts = dr instanceof PDFDict ? dr.lookup(PDFName.of('Font')) : undefined
  if (fonts instanceof PDFRef) fonts = doc.context.lookup(fonts)
  return { tag, held: fonts instanceof PDFDict && fonts.has(PDFName.of(tag)) }
}

describe.skipIf(!present)("qpdf's form documents", () => {
  test("saved without an edit keep every field's value and appearance string; a typed field draws with a font from /DR", { timeout: 300000 }, async () => {
    const files = formFiles()
    expect(files.length).toBeGreaterThan(40)
    const changed = []
    const fontless = []
    let typed = 0
    for (const name of files) {
      const bytes = new Uint8Array(fs.readFileSync(path.join(corpus, name)))
      const before = await fieldEntries(bytes)
      // Forms the writing library cannot read are left out (they are saved as they are).
      if (!before) continue
      const pages = await pageRecords(bytes)
      const after = await fieldEntries(await savePDF(bytes, pages, {}))
      // A form whose field list is broken gets it rebuilt from its widgets; its fields are then compared.
      const byName = (entries) => {
        const map = new Map()
        for (const [n, ...rest] of entries) map.set(n, [...(map.get(n) ?? []), rest.join('|')])
        return map
      }
      const old = byName(before.entries)
      if ([...byName(after.entries)].some(([n, list]) => old.has(n) && old.get(n).join('\n') !== list.join('\n'))) changed.push(name)

      const field = pages.flatMap((p) => p.formFields).find((f) => f.type === 'text' && f.name && !f.readOnly && !f.hidden && f.width > 1)
      if (!field) continue
      Object.assign(field, { value: 'Typed here', edited: true })
      const saved = await fieldEntries(await savePDF(bytes, pages, {}))
      if (saved?.doc.getForm().getTextField(field.name).getText() !== 'Typed here') continue
      typed++
      if (!daInDR(saved.doc, field.name).held) fontless.push(name)
    }
    expect(changed).toEqual([])
    expect(typed).toBeGreaterThan(30)
    expect(fontless).toEqual([])
  })
})
