// A document's file in the real program: a mark drawn while a long save runs is
// not lost; one file opened under two spellings is one tab; a file another program
// changed is asked about before it is written over; a document opened through a
// symbolic link is saved into the file the link names.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import crypto from 'node:crypto'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { programSuite, until } from './harness.mjs'
import { acceptAgreement, click, drag, run, STORE, visible } from './page.mjs'

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-files-e2e-'))
after(() => fs.rmSync(folder, { recursive: true, force: true }))
// Relative paths on the command line are read from the program's working folder.
process.chdir(folder)
const CTRL = '\uE009'

const onePage = (file, words) =>
  execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-sPAPERSIZE=letter', '-o', file, '-c',
    `/Helvetica findfont 24 scalefont setfont 72 700 moveto (${words}) show showpage`])

// A one-page document carrying `megabytes` of noise in an image on its page, so that
// reading and writing it takes a while.
function bigDocument(file, megabytes) {
  const side = Math.ceil(Math.sqrt((megabytes * 1024 * 1024) / 3))
  const noise = crypto.randomBytes(side * side * 3)
  const parts = []
  const offsets = []
  let at = 0
  const add = (chunk) => {
    const b = typeof chunk === 'string' ? Buffer.from(chunk, 'latin1') : chunk
    parts.push(b)
    at += b.length
  }
  const object = (n, body, stream) => {
    offsets[n] = at
    add(`${n} 0 obj\n${body}\n`)
    if (stream) {
      add('stream\n')
      add(stream)
      add('\nendstream\n')
    }
    add('endobj\n')
  }
  add('%PDF-1.7\n%\xe2\xe3\xcf\xd3\n')
  const content = 'BT /F1 24 Tf 72 700 Td (Big document) Tj ET q 72 0 0 72 72 500 cm /Im1 Do Q'
  object(1, '<< /Type /Catalog /Pages 2 0 R >>')
  object(2, '<< /Type /Pages /Kids [3 0 R] /Count 1 >>')
  object(3, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 6 0 R >> /XObject << /Im1 5 0 R >> >> >>')
  object(4, `<< /Length ${content.length} >>`, Buffer.from(content))
  object(5, `<< /Type /XObject /Subtype /Image /Width ${side} /Height ${side} /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length ${noise.length} >>`, noise)
  object(6, '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>')
  const xref = at
  add(`xref\n0 7\n0000000000 65535 f \n${offsets.slice(1).map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('')}`)
  add(`trailer\n<< /Size 7 /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`)
  fs.writeFileSync(file, Buffer.concat(parts))
  execFileSync('qpdf', ['--check', file], { stdio: 'pipe' })
}

// The names of the editor's marks that other readers see in the file.
const marksInFile = (file) => {
  const json = JSON.parse(execFileSync('qpdf', ['--json', '--json-key=qpdf', file], { encoding: 'utf8', maxBuffer: 1 << 30 }))
  return Object.values(json.qpdf[1]).map((o) => o.value?.['/NM']).filter((n) => n?.startsWith('u:brevane-')).length
}
const documents = (session) =>
  run(session, `return ${STORE}.documents.map((d) => ({ name: d.name, path: d.path, isModified: d.isModified,
    marks: d.pages.reduce((n, p) => n + (p.annotations || []).length, 0) }))`)
const tabs = (session) => run(session, "return [...document.querySelectorAll('.tab-title')].map((e) => e.textContent.trim())")

// Draws a rectangle on page 1 with the rectangle tool, at a place of its own.
async function drawRectangle(session, n) {
  await until(() => visible(session, '.pdf-page-wrapper[data-page="1"]'), 'page 1')
  const f = await run(session, `const r = document.querySelector('.pdf-page-wrapper[data-page="1"]').getBoundingClientRect()
    return { left: r.left, top: r.top, zoom: ${STORE}.activeDocument.zoom }`)
  const at = (x, y) => ({ x: f.left + x * f.zoom, y: f.top + y * f.zoom })
  if (!(await visible(session, '.toolbar-button[data-tool="rectangle"].active'))) await click(session, '.toolbar-button[data-tool="rectangle"]')
  const before = (await documents(session))[0].marks
  await drag(session, at(80 + 60 * n, 120), at(120 + 60 * n, 160))
  await until(async () => (await documents(session))[0].marks === before + 1, `rectangle ${n}`)
}
const stat = (file) => {
  const s = fs.statSync(file)
  return `${s.ino}:${s.size}:${s.mtimeMs}`
}

const big = path.join(folder, 'big.pdf')
bigDocument(big, 60)

programSuite(
  'a long save and the same file twice',
  (suite) => {
    const session = () => suite.app.session

    suite.check('doc.pdf and ./doc.pdf from the command line are one tab', async () => {
      await acceptAgreement(session())
      await until(async () => (await documents(session())).length === 1 && (await tabs(session())).length === 1, 'the document', 60000)
      // Both spellings have been taken from the queue: no second tab comes.
      await until(() => run(session(), "return document.querySelector('#root') !== null"), 'the window')
      await new Promise((r) => setTimeout(r, 3000))
      assert.deepEqual(await tabs(session()), ['big.pdf'])
    })

    suite.check('a mark drawn while the save runs keeps the title modified; the next save writes both', async () => {
      await drawRectangle(session(), 0)
      const before = stat(big)
      const stampOf = () => run(session(), `return JSON.stringify(${STORE}.documents[0].file ?? null)`)
      const opened = await stampOf()
      await session().pressKeys(['s'], [CTRL])
      await drawRectangle(session(), 1)
      const drawnDuringSave = stat(big) === before
      await until(() => stat(big) !== before, 'the first save to land', 60000)
      // The save is over once the page holds the stamp of what it wrote.
      await until(async () => (await stampOf()) !== opened, 'the save to end', 30000)
      assert.ok(drawnDuringSave, 'the second mark came after the save had ended: the document is too small')
      assert.ok((await session().title()).startsWith('• big.pdf'), await session().title())
      assert.equal((await documents(session()))[0].isModified, true)
      assert.equal(marksInFile(big), 1)
      // Quitting asks about it.
      await session().pressKeys(['q'], [CTRL])
      await until(() => visible(session(), '.save-confirm'), 'the save question')
      await click(session(), '.save-confirm-cancel')
      await until(async () => !(await visible(session(), '.save-confirm')), 'the question to close')

      const second = stat(big)
      await session().pressKeys(['s'], [CTRL])
      await until(async () => stat(big) !== second && (await documents(session()))[0].isModified === false, 'the second save', 60000)
      assert.equal(await session().title(), 'big.pdf — Brevane')
      execFileSync('qpdf', ['--check', big], { stdio: 'pipe' })
      assert.equal(marksInFile(big), 2)
    })
  },
  () => ({ args: ['big.pdf', './big.pdf'] }),
)

fs.mkdirSync(path.join(folder, 'real'))
fs.mkdirSync(path.join(folder, 'links'))
const target = path.join(folder, 'real', 'target.pdf')
const link = path.join(folder, 'links', 'link.pdf')
onePage(target, 'Linked document')
fs.symlinkSync('../real/target.pdf', link)

programSuite(
  'a document opened through a symbolic link',
  (suite) => {
    const session = () => suite.app.session
    suite.check('the save goes into the file the link names and the link stays a link', async () => {
      await acceptAgreement(session())
      await until(async () => (await documents(session())).length === 1, 'the document')
      await drawRectangle(session(), 0)
      await session().pressKeys(['s'], [CTRL])
      await until(async () => (await documents(session()))[0].isModified === false, 'the save')
      assert.ok(fs.lstatSync(link).isSymbolicLink(), 'the link is still a link')
      assert.equal(fs.readlinkSync(link), '../real/target.pdf')
      assert.equal(marksInFile(target), 1)
      assert.deepEqual(fs.readdirSync(path.join(folder, 'links')), ['link.pdf'])
      assert.deepEqual(fs.readdirSync(path.join(folder, 'real')), ['target.pdf'])
    })
  },
  () => ({ args: [link] }),
)

const changed = path.join(folder, 'changed.pdf')
onePage(changed, 'Changed by another program')

programSuite(
  'a file another program changed',
  (suite) => {
    const session = () => suite.app.session
    suite.check('Ctrl+S asks first, and Cancel leaves the other program\'s bytes', async () => {
      await acceptAgreement(session())
      await until(async () => (await documents(session())).length === 1, 'the document')
      await drawRectangle(session(), 0)
      execFileSync('qpdf', ['--linearize', changed, '--replace-input'])
      const theirs = fs.readFileSync(changed)
      await session().pressKeys(['s'], [CTRL])
      await until(() => visible(session(), '.file-changed-message'), 'the question about the changed file')
      assert.match(await run(session(), "return document.querySelector('.file-changed-message').textContent"), /"changed\.pdf" was changed by another program/)
      await click(session(), '.file-changed-cancel')
      await until(async () => !(await visible(session(), '.file-changed-message')), 'the question to close')
      assert.ok(fs.readFileSync(changed).equals(theirs), 'the file still holds what the other program wrote')
      assert.equal((await documents(session()))[0].isModified, true)

      // Asked again, Overwrite writes the document over it.
      await session().pressKeys(['s'], [CTRL])
      await until(() => visible(session(), '.file-changed-overwrite'), 'the question again')
      await click(session(), '.file-changed-overwrite')
      await until(async () => (await documents(session()))[0].isModified === false, 'the save')
      assert.equal(marksInFile(changed), 1)
      // The next save compares with what this one wrote: no question.
      await drawRectangle(session(), 1)
      await session().pressKeys(['s'], [CTRL])
      await until(async () => (await documents(session()))[0].isModified === false, 'the next save')
      assert.equal(marksInFile(changed), 2)
    })
  },
  () => ({ args: [changed] }),
)

const kept = path.join(folder, 'kept.pdf')
onePage(kept, 'Kept for recovery')

programSuite(
  'a recovery folder that cannot be written',
  (suite) => {
    const session = () => suite.app.session
    suite.check('the window says so once, and the writer keeps trying until it can', async () => {
      await acceptAgreement(session())
      await until(async () => (await documents(session())).length === 1, 'the document')
      const id = await run(session(), `return ${STORE}.activeDocument.id`)
      const root = path.join(suite.app.driver.dirs.data, 'brevane', 'recovery')
      const [own] = fs.readdirSync(root)
      // A folder where the copy of the document goes: no write can replace it.
      const blocker = path.join(root, own, `${id}.pdf`)
      fs.mkdirSync(path.join(blocker, 'in-the-way'), { recursive: true })
      await drawRectangle(session(), 0)
      await until(() => visible(session(), '.message-text'), 'the notice', 40000)
      assert.match(await run(session(), "return document.querySelector('.message-text').textContent"), /cannot be copied for recovery/)
      await click(session(), '.message-ok')
      await until(async () => !(await visible(session(), '.message-text')), 'the notice to close')
      // Once the way is clear the next pass writes the copy; nothing was said again.
      fs.rmSync(blocker, { recursive: true })
      await until(() => fs.existsSync(blocker) && fs.statSync(blocker).isFile(), 'the recovery copy', 40000)
      assert.equal(await visible(session(), '.message-text'), false)
    })
  },
  () => ({ args: [kept] }),
)
