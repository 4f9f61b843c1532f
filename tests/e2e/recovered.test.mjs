// Damaged documents opened as a person opens them (given on the command line): one whose
// cross-reference table must be rebuilt and whose opening runs a script shows the Security
// Warning with that script; one whose scan cannot finish (its page content does not decode)
// shows the warning that it could not be checked, without a cleaned copy; both open as they
// are when told to. A document that encrypts only its attachment opens without asking for a
// password, and the warning names the encrypted attachment.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { programSuite, until } from './harness.mjs'
import { writePdf } from './rawPdf.mjs'
import { acceptAgreement, click, run, visible } from './page.mjs'

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-recovered-'))
after(() => fs.rmSync(folder, { recursive: true, force: true }))

const writeNamed = (name, objects, options) => writePdf(path.join(folder, name), objects, options)

const content = 'BT /F1 36 Tf 72 700 Td (Recovered page) Tj ET'
const page = '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>'
const font = '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'
const rebuilt = writeNamed(
  'rebuilt.pdf',
  ['<< /Type /Catalog /Pages 2 0 R /OpenAction 6 0 R >>', '<< /Type /Pages /Kids [3 0 R] /Count 1 >>', page,
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`, font, '<< /S /JavaScript /JS (app.alert\\("hello"\\);) >>'],
  { table: false },
)
// Content said to be compressed that is not: no reader decodes it, the page shows nothing.
const unchecked = writeNamed('unchecked.pdf', [
  '<< /Type /Catalog /Pages 2 0 R >>', '<< /Type /Pages /Kids [3 0 R] /Count 1 >>', page,
  `<< /Length ${content.length} /Filter /FlateDecode >>\nstream\n${content}\nendstream`, font,
])

// Objects by number ([number, body]); the trailer gets `extra` after its /Root.
function writeNumbered(name, objects, extra = '') {
  let body = '%PDF-1.7\n'
  const at = new Map()
  for (const [n, o] of objects) {
    at.set(n, body.length)
    body += `${n} 0 obj\n${o}\nendobj\n`
  }
  const size = Math.max(...at.keys()) + 1
  const xref = body.length
  body += `xref\n0 ${size}\n0000000000 65535 f \n`
  for (let n = 1; n < size; n++) body += at.has(n) ? `${String(at.get(n)).padStart(10, '0')} 00000 n \n` : '0000000000 00001 f \n'
  body += `trailer\n<< /Size ${size} /Root 21 0 R${extra} >>\nstartxref\n${xref}\n%%EOF\n`
  const file = path.join(folder, name)
  fs.writeFileSync(file, body, 'latin1')
  return file
}

// qpdf encrypts the document with the attachment's password; the attachment's encrypted bytes
// are then written again, under the same number and file identifier, into a document whose
// strings and streams use the identity filter: only the attachment needs the password.
function attachmentOnly() {
  const objects = (file, fileBody) => [
    [21, '<< /Type /Catalog /Pages 22 0 R /Names << /EmbeddedFiles << /Names [(secret.txt) 26 0 R] >> >> >>'],
    [22, '<< /Type /Pages /Kids [23 0 R] /Count 1 >>'],
    [23, page.replace('2 0 R', '22 0 R').replace('4 0 R', '24 0 R').replace('5 0 R', '25 0 R')],
    [24, `<< /Length ${content.length} >>\nstream\n${content}\nendstream`],
    [25, font],
    [26, `<< /Type /Filespec /F (secret.txt) /UF (secret.txt) /EF << /F ${file} 0 R >> >>`],
    [file, fileBody],
  ]
  const plain = writeNumbered('plain-attachment.pdf', objects(27, '<< /Type /EmbeddedFile /Length 15 >>\nstream\nattached secret\nendstream'))
  const encrypted = path.join(folder, 'encrypted-attachment.pdf')
  execFileSync('qpdf', ['--encrypt', 'att', 'own', '128', '--use-aes=y', '--', '--object-streams=disable', '--stream-data=preserve', plain, encrypted])
  const qpdf = (...args) => execFileSync('qpdf', ['--password=att', ...args, encrypted]).toString()
  const file = Number(/secret\.txt -> (\d+),0/.exec(qpdf('--list-attachments'))[1])
  const trailer = qpdf('--show-object=trailer')
  const crypt = qpdf(`--show-object=${/\/Encrypt (\d+) 0 R/.exec(trailer)[1]}`)
    .replace('/StmF /StdCF', '/StmF /Identity /EFF /StdCF').replace('/StrF /StdCF', '/StrF /Identity').replace('/DocOpen', '/EFOpen')
  const raw = fs.readFileSync(encrypted).toString('latin1')
  const head = raw.indexOf(`\n${file} 0 obj`) + 1
  const length = Number(/\/Length (\d+)/.exec(raw.slice(head, raw.indexOf('stream', head)))[1])
  const start = raw.indexOf('stream\n', head) + 7
  const secret = raw.slice(start, start + length)
  fs.rmSync(encrypted)
  fs.rmSync(plain)
  return writeNumbered('attachment-only.pdf', [...objects(file, `<< /Type /EmbeddedFile /Length ${length} >>\nstream\n${secret}\nendstream`), [30, crypt]],
    ` /Encrypt 30 0 R /ID ${/\/ID (\[[^\]]*\])/.exec(trailer)[1]}`)
}
const attachmentOnlyPdf = attachmentOnly()

const tabs = (session) => run(session, "return [...document.querySelectorAll('.tab-title')].map((e) => e.textContent.trim())")
const warning = (session) =>
  run(session, `const w = document.querySelector('.security-warning')
    return w && { file: w.querySelector('.security-file').textContent.trim(), heading: w.querySelector('h3').textContent.trim(),
      findings: w.querySelector('.security-findings')?.textContent ?? '', cleaned: !!document.querySelector('.security-sanitize') }`)

programSuite(
  'damaged documents and the security warning',
  (suite) => {
    const session = () => suite.app.session

    suite.check('a document whose table is rebuilt and whose opening runs a script shows the warning with the script', async () => {
      await acceptAgreement(session())
      const shown = await until(async () => (await warning(session()))?.file === 'rebuilt.pdf' && warning(session()), 'the warning for rebuilt.pdf', 20000)
      assert.equal(shown.heading, 'This document contains active content')
      assert.match(shown.findings, /Risk: High/)
      assert.match(shown.findings, /Action on opening/)
      assert.equal(shown.cleaned, true)
      assert.ok(!(await tabs(session())).includes('rebuilt.pdf'))
      await click(session(), '.security-proceed')
      await until(async () => (await tabs(session())).includes('rebuilt.pdf'), 'rebuilt.pdf as a tab', 20000)
    })

    suite.check('a document whose scan cannot finish warns that it could not be checked, and opens as it is', async () => {
      const shown = await until(async () => (await warning(session()))?.file === 'unchecked.pdf' && warning(session()), 'the warning for unchecked.pdf', 20000)
      assert.equal(shown.heading, 'This document could not be checked for active content')
      assert.match(shown.findings, /Not checked/)
      assert.match(shown.findings, /Part of the document could not be read/)
      // The reader that would clean a copy is the one that could not read it.
      assert.equal(shown.cleaned, false)
      assert.ok(!(await tabs(session())).includes('unchecked.pdf'))
      await click(session(), '.security-proceed')
      await until(async () => (await tabs(session())).includes('unchecked.pdf'), 'unchecked.pdf as a tab', 20000)
      // The next file's warning may already be up; this one's is gone.
      assert.notEqual((await warning(session()))?.file, 'unchecked.pdf')
    })

    suite.check('a document that encrypts only its attachment opens without a password and names the attachment', async () => {
      const shown = await until(async () => (await warning(session()))?.file === 'attachment-only.pdf' && warning(session()), 'the warning for attachment-only.pdf', 20000)
      assert.equal(await visible(session(), '#pdf-password'), false)
      assert.match(shown.findings, /Encrypted attachments/)
      await click(session(), '.security-proceed')
      await until(async () => (await tabs(session())).includes('attachment-only.pdf'), 'attachment-only.pdf as a tab', 20000)
      assert.equal(await visible(session(), '#pdf-password'), false)
    })
  },
  { args: [rebuilt, unchecked, attachmentOnlyPdf] },
)
