// What page operations keep, in the real program as a person works: a page
// dragged in the sidebar takes its bookmark along (in the saved file and the
// outline panel) and the file does not swell; deleting the first page of a
// form whose fields lie on its last page keeps the form; one redaction on
// page 2 leaves the bookmarks, the fields and the text of pages 1 and 3; a
// merge keeps each file's bookmarks under its name.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import pdfLib from '../../web/node_modules/pdf-lib/cjs/index.js'
import { programSuite, until } from './harness.mjs'
import { answerChooser, startPortal, stopPortal } from './portal.mjs'
import { acceptAgreement, chooseMenu, click, drag, pointer, pointerAt, run, STORE, visible } from './page.mjs'

const { PDFDocument, StandardFonts } = pdfLib
const CTRL = '\uE009'
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-page-outline-'))
after(async () => {
  await stopPortal()
  fs.rmSync(folder, { recursive: true, force: true })
})

// Pages in one embedded font (Ghostscript embeds it whole, once for the whole
// file, so a copy per page would show in the size), each with its heading,
// and with bookmarks made by pdfmark.
function gsPdf(name, pages, marks) {
  const file = path.join(folder, name)
  const ps = pages.map((lines) => '/Helvetica findfont 20 scalefont setfont ' + lines.map(([y, text]) => `72 ${y} moveto (${text}) show `).join('') + 'showpage ').join('')
  const outline = marks.map(([title, page]) => `[/Title (${title}) /Page ${page} /View [/XYZ null null null] /OUT pdfmark `).join('')
  const program = `${file}.ps`
  fs.writeFileSync(program, ps + outline)
  execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-sPAPERSIZE=letter', '-dPDFSETTINGS=/prepress', '-dEmbedAllFonts=true', '-dSubsetFonts=false', '-o', file, program])
  return file
}
const BODY = 'The quick brown fox jumps over the lazy dog, 0123456789.'
const headings = Array.from({ length: 10 }, (_, i) => `Heading ${i + 1}`)
const manual = gsPdf('manual.pdf', headings.map((h) => [[700, h], [600, BODY], [560, BODY.toUpperCase()]]), headings.map((h, i) => [h, i + 1]))

const textOf = (file, n) => execFileSync('pdftotext', ['-f', String(n), '-l', String(n), file, '-'], { encoding: 'utf8' })
const qpdfJson = (file) => JSON.parse(execFileSync('qpdf', ['--json', file], { encoding: 'utf8', maxBuffer: 64 << 20 }))
// Each bookmark as [title, page number], depth first.
function bookmarks(file) {
  const walk = (list) => list.flatMap((o) => [[o.title, o.destpageposfrom1], ...walk(o.kids ?? [])])
  return walk(qpdfJson(file).outlines ?? [])
}
const fieldNames = (file) => (qpdfJson(file).acroform?.fields ?? []).map((f) => f.fullname)
const settled = (fn) => {
  try {
    return fn()
  } catch {
    return false
  }
}
const modified = (session) => run(session, `return ${STORE}.activeDocument.isModified`)
async function saved(session) {
  await session.pressKeys(['s'], [CTRL])
  await until(async () => !(await modified(session)), 'the document saved', 30000)
}
const centre = (session, css) =>
  run(session, 'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }', [css])
const thumb = (n) => `.page-thumb:nth-child(${n})`
const order = (session) => run(session, "return [...document.querySelectorAll('.page-thumb')].map((t) => Number(t.dataset.pageIndex) + 1)")
const setField = (session, css, value) =>
  run(session, "const e = document.querySelector(arguments[0]); e.value = arguments[1]; e.dispatchEvent(new Event(e.tagName === 'SELECT' ? 'change' : 'input'))", [css, value])

programSuite(
  'a page dragged in the sidebar takes its bookmark along',
  (suite) => {
    const session = () => suite.app.session

    suite.check('page 3 dragged to the front, saved: every bookmark leads to its heading, the file hardly grows', async () => {
      const size = fs.statSync(manual).size
      assert.deepEqual(bookmarks(manual), headings.map((h, i) => [h, i + 1]))
      await acceptAgreement(session())
      await until(async () => (await order(session())).length === 10, 'ten thumbnails')
      // The grid with the smallest cells shows every page at once.
      await click(session(), '.page-sidebar-view')
      await until(() => visible(session(), '.page-sidebar-size'), 'the grid')
      await setField(session(), '.page-sidebar-size', '80')
      const from = await centre(session(), thumb(3))
      const to = await centre(session(), thumb(1))
      const steps = []
      for (let i = 1; i <= 12; i++) steps.push(pointerAt({ x: from.x + ((to.x - 20 - from.x) * i) / 12, y: from.y + ((to.y - from.y) * i) / 12 }))
      await pointer(session(), [pointerAt(from), { type: 'pointerDown', button: 0 }, ...steps, { type: 'pause', duration: 300 }, { type: 'pointerUp', button: 0 }])
      await until(async () => (await order(session())).join() === '3,1,2,4,5,6,7,8,9,10', 'page 3 first', 5000)

      // The outline panel: "Heading 3" leads to the first page now.
      await click(session(), '.sidebar-tab-outline')
      await until(() => visible(session(), '.outline-title'), 'the bookmarks')
      assert.deepEqual(await run(session(), "return [...document.querySelectorAll('.outline-title')].map((e) => e.textContent.trim())"), headings)
      await click(session(), '.outline-row:nth-child(3) .outline-title')
      await until(() => run(session(), "return document.querySelector('.page-input')?.value === '1'"), 'page 1 shown')
      assert.equal(await run(session(), "return document.querySelector('.outline-row.active .outline-title').textContent.trim()"), 'Heading 3')
      await click(session(), '.outline-row:nth-child(1) .outline-title')
      await until(() => run(session(), "return document.querySelector('.page-input')?.value === '2'"), 'page 2 shown for Heading 1')

      // Undo puts the bookmark back with its page, redo moves it again.
      await session().pressKeys(['z'], [CTRL])
      await click(session(), '.outline-row:nth-child(3) .outline-title')
      await until(() => run(session(), "return document.querySelector('.page-input')?.value === '3'"), 'Heading 3 on page 3 again')
      await session().pressKeys(['y'], [CTRL])
      await click(session(), '.outline-row:nth-child(3) .outline-title')
      await until(() => run(session(), "return document.querySelector('.page-input')?.value === '1'"), 'Heading 3 on page 1 again')
      await click(session(), '.sidebar-tab-pages')
      await until(async () => (await order(session())).join() === '3,1,2,4,5,6,7,8,9,10', 'the drag redone')

      await saved(session())
      const marks = bookmarks(manual)
      assert.equal(marks.length, 10)
      for (const [title, page] of marks) assert.equal(textOf(manual, page).split('\n')[0].trim(), title, `${title} leads to page ${page}`)
      assert.deepEqual(marks.slice(0, 4), [['Heading 1', 2], ['Heading 2', 3], ['Heading 3', 1], ['Heading 4', 4]])
      const grown = fs.statSync(manual).size / size
      assert.ok(grown < 1.1, `the file grew by ${Math.round((grown - 1) * 100)} %`)
      execFileSync('qpdf', ['--check', manual], { stdio: 'pipe' })
    })
  },
  { args: [manual] },
)

// A form of five pages whose fields all sit on the last one.
async function formPdf() {
  const doc = await PDFDocument.create()
  const font = await doc.embedFont(StandardFonts.Helvetica)
  const pages = [1, 2, 3, 4, 5].map((n) => {
    const p = doc.addPage([612, 792])
    p.drawText(`Form page ${n}`, { x: 72, y: 700, size: 20, font })
    return p
  })
  const form = doc.getForm()
  form.createTextField('applicant').addToPage(pages[4], { x: 72, y: 600, width: 200, height: 24 })
  form.getTextField('applicant').setText('Ada Lovelace')
  form.createCheckBox('consent').addToPage(pages[4], { x: 72, y: 550, width: 18, height: 18 })
  const file = path.join(folder, 'form.pdf')
  fs.writeFileSync(file, await doc.save())
  return file
}

const formFile = await formPdf()

programSuite(
  'the form after its first page is deleted',
  (suite) => {
    const session = () => suite.app.session
    suite.check('page 1 deleted in the sidebar, saved: the form and its fields are in the file', async () => {
      const file = formFile
      await acceptAgreement(session())
      await until(async () => (await order(session())).length === 5, 'five thumbnails')
      await click(session(), `${thumb(1)} .page-thumb-delete`)
      await until(async () => (await order(session())).join() === '2,3,4,5', 'page 1 gone')
      await saved(session())
      await until(() => settled(() => Number(execFileSync('qpdf', ['--show-npages', file], { encoding: 'utf8' })) === 4), 'four pages in the file')
      assert.match(execFileSync('pdfinfo', [file], { encoding: 'utf8' }), /^Form:\s+AcroForm$/m)
      assert.deepEqual(fieldNames(file), ['applicant', 'consent'])
      const back = await PDFDocument.load(fs.readFileSync(file))
      assert.equal(back.getForm().getTextField('applicant').getText(), 'Ada Lovelace')
      const lastPage = back.getPage(3).ref
      for (const f of back.getForm().getFields()) for (const w of f.acroField.getWidgets()) assert.equal(w.P(), lastPage)
      assert.equal(textOf(file, 1).trim(), 'Form page 2')
    })
  },
  { args: [formFile] },
)

// Three pages with bookmarks and a field on pages 1 and 3; page 2 holds a secret.
async function redactPdf() {
  const gs = gsPdf('redact-src.pdf', [
    [[700, 'First page stays as text.']],
    [[700, 'The secret word is marmalade.'], [400, 'Below the box.']],
    [[700, 'Third page stays as text.']],
  ], [['Opening', 1], ['Middle', 2], ['Closing', 3]])
  const doc = await PDFDocument.load(fs.readFileSync(gs))
  const form = doc.getForm()
  form.createTextField('first').addToPage(doc.getPage(0), { x: 72, y: 500, width: 200, height: 24 })
  form.getTextField('first').setText('One')
  form.createTextField('third').addToPage(doc.getPage(2), { x: 72, y: 500, width: 200, height: 24 })
  form.getTextField('third').setText('Three')
  const file = path.join(folder, 'redact.pdf')
  fs.writeFileSync(file, await doc.save())
  return file
}

const spanOf = (session, page, word) =>
  run(session, `const e = [...document.querySelectorAll('.pdf-page-wrapper[data-page="${page}"] .text-layer-item')].find((x) => x.textContent.includes(arguments[0]))
    if (!e) return null; const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom }`, [word])

const redactFile = await redactPdf()

programSuite(
  'one redaction on page 2',
  (suite) => {
    const session = () => suite.app.session
    suite.check('a box over the secret on page 2, applied from the menu and saved: bookmarks, fields and the text of pages 1 and 3 stay', async () => {
      const file = redactFile
      assert.deepEqual(fieldNames(file), ['first', 'third'])
      await acceptAgreement(session())
      await until(() => visible(session(), '.pdf-page-wrapper[data-page="1"] .text-layer-item'), 'the text of page 1', 20000)
      await run(session(), "document.querySelector('.pdf-page-wrapper[data-page=\"2\"]').scrollIntoView()")
      await until(() => spanOf(session(), 2, 'marmalade'), 'the sentence on page 2', 20000)
      await click(session(), '.toolbar-button[data-tool="redact"]')
      const span = await spanOf(session(), 2, 'marmalade')
      await drag(session(), { x: span.left - 4, y: span.top - 4 }, { x: span.right + 6, y: span.bottom + 8 })
      await until(() => run(session(), `return ${STORE}.activeDocument.pages[1].annotations.some((a) => a.type === 'redaction')`), 'the redaction mark')

      await chooseMenu(session(), 'tools', 'apply-redactions')
      await until(() => visible(session(), '.message-dialog'), 'the question')
      const question = await run(session(), "return document.querySelector('.message-text').textContent")
      assert.match(question, /^Apply 1 redaction on 1 page\?/)
      assert.match(question, /becomes a 300 dpi picture of itself/)
      assert.match(question, /form fields and marks under a redaction, bookmarks that repeat covered text/)
      await click(session(), '.message-ok')
      await until(() => run(session(), `return !${STORE}.activeDocument.pages.some((p) => (p.annotations || []).some((a) => a.type === 'redaction'))`), 'the redaction applied', 30000)
      // The outline panel still holds the three bookmarks.
      await click(session(), '.sidebar-tab-outline')
      await until(() => visible(session(), '.outline-title'), 'the bookmarks')
      assert.deepEqual(await run(session(), "return [...document.querySelectorAll('.outline-title')].map((e) => e.textContent.trim())"), ['Opening', 'Middle', 'Closing'])
      await saved(session())

      execFileSync('qpdf', ['--check', file], { stdio: 'pipe' })
      assert.deepEqual(bookmarks(file), [['Opening', 1], ['Middle', 2], ['Closing', 3]])
      assert.deepEqual(fieldNames(file), ['first', 'third'])
      const back = await PDFDocument.load(fs.readFileSync(file))
      assert.deepEqual([back.getForm().getTextField('first').getText(), back.getForm().getTextField('third').getText()], ['One', 'Three'])
      assert.match(textOf(file, 1), /First page stays as text\./)
      assert.match(textOf(file, 3), /Third page stays as text\./)
      assert.doesNotMatch(textOf(file, 2), /marmalade|Below the box/)
      assert.doesNotMatch(execFileSync('qpdf', ['--qdf', '--object-streams=disable', '--decode-level=all', file, '-'], { encoding: 'latin1', maxBuffer: 64 << 20 }), /marmalade/)
    })
  },
  { args: [redactFile] },
)

// Two files with bookmarks of their own, merged from the welcome screen.
const partA = gsPdf('part-a.pdf', [[[700, 'Alpha one']], [[700, 'Alpha two']]], [['Alpha one', 1], ['Alpha two', 2]])
const partB = gsPdf('part-b.pdf', [[[700, 'Beta one']], [[700, 'Beta two']], [[700, 'Beta three']]], [['Beta two', 2], ['Beta three', 3]])
const portalDir = path.join(folder, 'portal')

programSuite(
  'a merge keeps each file\'s bookmarks',
  (suite) => {
    const session = () => suite.app.session
    suite.check('two files merged in the merge dialog, saved: each file\'s bookmarks under one named by its file, on the merged pages', async () => {
      await acceptAgreement(session())
      await until(() => visible(session(), '.welcome-merge'), 'the welcome screen')
      await click(session(), '.welcome-merge')
      await until(() => visible(session(), '.merge-add'), 'the merge dialog')
      answerChooser(portalDir, [partA, partB])
      await click(session(), '.merge-add')
      await until(() => run(session(), "return document.querySelectorAll('.merge-dialog .file-row').length === 2"), 'two files listed')
      await click(session(), '.merge-run')
      await until(() => run(session(), "return [...document.querySelectorAll('.tab-title')].some((e) => e.textContent.trim() === 'Merged Document.pdf')"), 'the merged document')
      await click(session(), '.sidebar-tab-outline')
      await until(async () => (await run(session(), "return document.querySelectorAll('.outline-title').length")) === 6, 'six bookmarks')
      assert.deepEqual(await run(session(), "return [...document.querySelectorAll('.outline-title')].map((e) => e.textContent.trim())"),
        ['part-a.pdf', 'Alpha one', 'Alpha two', 'part-b.pdf', 'Beta two', 'Beta three'])
      const merged = path.join(folder, 'merged.pdf')
      answerChooser(portalDir, [merged])
      await session().pressKeys(['s'], [CTRL])
      await until(() => settled(() => bookmarks(merged).length === 6), 'the merged file')
      assert.deepEqual(bookmarks(merged), [['part-a.pdf', 1], ['Alpha one', 1], ['Alpha two', 2], ['part-b.pdf', 3], ['Beta two', 4], ['Beta three', 5]])
      // Each file's own bookmarks lead to their headings.
      for (const [title, page] of bookmarks(merged).filter(([t]) => !t.endsWith('.pdf'))) assert.equal(textOf(merged, page).trim(), title)
    })
  },
  async () => ({ env: await startPortal(portalDir) }),
)
