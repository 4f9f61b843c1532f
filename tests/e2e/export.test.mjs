// Exporting in the real program as a person exports: the File menu or Ctrl+E,
// the format and page choices of the dialog, the Export button; the save
// dialogs are answered by the portal's test backend, and the written files are
// read back with the tools people open them with (JSZip, ExcelJS, pdftotext).
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import { createRequire } from 'node:module'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { programSuite, REPO, until } from './harness.mjs'
import { startFileChooserPortal } from './portal.mjs'
import { acceptAgreement, click, run, STORE, visible } from './page.mjs'

const web = createRequire(path.join(REPO, 'web/package.json'))
const JSZip = web('jszip')
const ExcelJS = web('exceljs')
const CTRL = '\uE009'

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-export-'))
const out = (name) => path.join(folder, name)
let portal = null
after(async () => {
  await portal?.stop()
  fs.rmSync(folder, { recursive: true, force: true })
})

// Page 1: a heading and a table of three columns; pages 2 and 3: a sentence each.
const doc = out('figures.pdf')
const table = [['Item', 'Qty', 'Price'], ['Apples', '3', '1.20'], ['Pears', '12', '0.80'], ['Plums', '7', '2.50']]
const rows = table.map((row, r) => row.map((cell, c) => `${72 + 180 * c} ${640 - 24 * r} moveto (${cell}) show`).join(' ')).join(' ')
execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-sPAPERSIZE=letter', '-o', doc, '-c',
  `/Helvetica-Bold findfont 20 scalefont setfont 72 700 moveto (Quarterly figures) show /Helvetica findfont 12 scalefont setfont ${rows} showpage ` +
  '72 700 moveto (The second page speaks of pears.) show showpage 72 700 moveto (The third page ends it.) show showpage'])

const saveRequests = () => portal.requests().filter((r) => r.method === 'SaveFile')
const text = (session, css) => run(session, 'return document.querySelector(arguments[0])?.textContent.trim() ?? null', [css])

async function openExport(session) {
  await session.pressKeys(['e'], [CTRL])
  await until(() => visible(session, '.export-modal'), 'the export dialog', 20000)
}
async function choose(session, css, value) {
  await click(session, css)
  await run(session, 'const s = document.querySelector(arguments[0]); s.value = arguments[1]; s.dispatchEvent(new Event("change"))', [css, value])
}
async function exportTo(session, file) {
  portal.answer(file)
  const before = saveRequests().length
  await click(session, '.export-go')
  await until(() => fs.existsSync(file), `${path.basename(file)} to be written`, 60000)
  await until(async () => !(await visible(session, '.export-modal')), 'the dialog to close', 20000)
  return saveRequests().slice(before)
}
// An information note after the file was written (the built-in converter's limits) is closed.
async function dismissNote(session) {
  if (await visible(session, '.message-dialog')) await click(session, '.message-ok')
}
async function docxText(file) {
  const zip = await JSZip.loadAsync(fs.readFileSync(file))
  const xml = await zip.file('word/document.xml').async('string')
  return [...xml.matchAll(/<w:t(?:\s[^>]*)?>([^<]*)<\/w:t>/g)].map((m) => m[1]).join(' ')
}

programSuite(
  'export',
  (suite) => {
    const session = () => suite.app.session

    suite.check('page 1 as a PNG picture, from the File menu, named after the document', async () => {
      await acceptAgreement(session())
      await until(() => run(session(), `return ${STORE}.activeDocument?.pageCount === 3`), 'the document')
      await click(session(), '[data-menu="file"]')
      await until(() => visible(session(), '[data-menu-list="file"] [data-command="export-pdf"]:not([disabled])'), 'Export in the File menu')
      await click(session(), '[data-menu-list="file"] [data-command="export-pdf"]')
      await until(() => visible(session(), '.export-modal'), 'the export dialog', 20000)
      assert.equal(await run(session(), "return document.querySelector('#export-format').value"), 'png')
      assert.equal(await run(session(), "return document.querySelector('.export-current input').checked"), true)
      const asked = await exportTo(session(), out('figures.png'))
      assert.deepEqual(asked.map((r) => r.options.current_name), ['figures.png'])
      const png = fs.readFileSync(out('figures.png'))
      assert.equal(png.subarray(1, 4).toString(), 'PNG')
      // 150 dots per inch of a letter page.
      assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [1275, 1650])
    })

    suite.check('a typed page list "1, 3" gives one picture per page, named by page', async () => {
      await openExport(session())
      await click(session(), '.export-custom input')
      await click(session(), '#export-custom-pages')
      await session().pressKeys([...'3, 1, 3-9'])
      portal.answer(out('first.jpg'))
      await choose(session(), '#export-format', 'jpg')
      await choose(session(), '#export-dpi', '72')
      assert.match(await text(session(), '.export-preview'), /Pages: 3, 1, 3-9/)
      const before = saveRequests().length
      await click(session(), '.export-go')
      await until(() => saveRequests().length >= before + 2, 'two save dialogs', 60000)
      await until(async () => !(await visible(session(), '.export-modal')), 'the dialog to close', 20000)
      assert.deepEqual(saveRequests().slice(before).map((r) => r.options.current_name), ['figures_page1.jpg', 'figures_page3.jpg'])
      const jpg = fs.readFileSync(out('first.jpg'))
      assert.deepEqual([jpg[0], jpg[1]], [0xff, 0xd8])
    })

    suite.check('the whole document as plain text', async () => {
      await openExport(session())
      assert.equal(await run(session(), "return document.querySelector('#export-format').value"), 'jpg', 'the choices stay from the last export')
      await choose(session(), '#export-format', 'txt')
      const asked = await exportTo(session(), out('figures.txt'))
      assert.deepEqual(asked.map((r) => r.options.current_name), ['figures.txt'])
      const words = fs.readFileSync(out('figures.txt'), 'utf8')
      assert.match(words, /Quarterly figures/)
      assert.match(words, /Pears[\s\S]*The second page speaks of pears\.[\s\S]*The third page ends it\./)
    })

    suite.check('the table page as a Word document keeps its words', async () => {
      await openExport(session())
      await choose(session(), '#export-format', 'docx')
      assert.match(await text(session(), '.export-note'), /.+/)
      const asked = await exportTo(session(), out('figures.docx'))
      assert.deepEqual(asked.map((r) => r.options.current_name), ['figures.docx'])
      await dismissNote(session())
      const words = await docxText(out('figures.docx'))
      for (const w of ['Quarterly', 'figures', 'Apples', 'Pears', '12', '2.50', 'third']) assert.ok(words.includes(w), `${w} in ${words}`)
    })

    suite.check('the table page as an Excel workbook has the rows and columns of the table', async () => {
      await openExport(session())
      await choose(session(), '#export-format', 'xlsx')
      const asked = await exportTo(session(), out('figures.xlsx'))
      assert.deepEqual(asked.map((r) => r.options.current_name), ['figures.xlsx'])
      const book = new ExcelJS.Workbook()
      await book.xlsx.readFile(out('figures.xlsx'))
      assert.deepEqual(book.worksheets.map((w) => w.name), ['Page 1', 'Page 2', 'Page 3'])
      const sheet = book.getWorksheet('Page 1')
      const values = []
      sheet.eachRow((row) => values.push(row.values.slice(1).map((v) => v ?? '')))
      assert.deepEqual(values, [['Quarterly figures'], ...table])
      assert.equal(book.getWorksheet('Page 2').getRow(1).getCell(1).value, 'The second page speaks of pears.')
      assert.equal(await visible(session(), '.message-dialog'), false)
    })

    suite.check('Save Flattened writes a copy whose mark is page content, not an annotation', async () => {
      // Set-up: a solid red box on page 1, as the rectangle tool leaves it.
      await run(session(), `const app = ${STORE}; const d = app.activeDocument
        app.addAnnotation(d.id, { id: 'box', type: 'rectangle', pageNumber: 1, x: 300, y: 60, width: 120, height: 40,
          color: '#cc0000', opacity: 1, content: '', fontSize: 14, fontFamily: 'Arial', strokeWidth: 2, fillStyle: 'solid',
          createdAt: new Date(), updatedAt: new Date() })`)
      await click(session(), '[data-menu="file"]')
      await until(() => visible(session(), '[data-menu-list="file"] [data-command="save-flatten"]:not([disabled])'), 'Save Flattened in the File menu')
      const file = out('figures_flattened.pdf')
      portal.answer(file)
      await click(session(), '[data-menu-list="file"] [data-command="save-flatten"]')
      await until(() => visible(session(), '.message-dialog'), 'the note that it was saved', 30000)
      assert.equal(await text(session(), '.message-text'), 'The document was flattened and saved.')
      await click(session(), '.message-ok')
      assert.equal(saveRequests().at(-1).options.current_name, 'figures_flattened.pdf')
      execFileSync('qpdf', ['--check', file], { stdio: 'pipe' })
      assert.doesNotMatch(execFileSync('qpdf', ['--json', file], { encoding: 'utf8' }), /\/Annots/)
      assert.match(execFileSync('pdftotext', [file, '-'], { encoding: 'utf8' }), /Quarterly figures[\s\S]*The third page ends it\./)
      // The box is drawn in the page: its middle is red at 72 dots per inch.
      const ppm = execFileSync('pdftoppm', ['-r', '72', '-f', '1', '-l', '1', file], { maxBuffer: 16 << 20 })
      const header = ppm.toString('latin1', 0, 20).match(/^P6\s+(\d+)\s+(\d+)\s+255\s/)
      const at = (x, y) => [...ppm.subarray(header[0].length + 3 * (y * Number(header[1]) + x)).subarray(0, 3)]
      assert.deepEqual(at(360, 80), [204, 0, 0])
      assert.deepEqual(at(200, 300), [255, 255, 255])
      // The open document keeps its mark.
      assert.equal(await run(session(), `return ${STORE}.activeDocument.pages[0].annotations.length`), 1)
    })
  },
  async () => ({ args: [doc], env: (portal = await startFileChooserPortal(path.join(folder, 'portal'))).env }),
)
