// Damaged documents opened as a person opens them (given on the command line): one whose
// cross-reference table must be rebuilt and whose opening runs a script shows the Security
// Warning with that script; one whose scan cannot finish (its page content does not decode)
// shows the warning that it could not be checked, without a cleaned copy; both open as they
// are when told to.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { programSuite, until } from './harness.mjs'
import { acceptAgreement, click, run, visible } from './page.mjs'

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-recovered-'))
after(() => fs.rmSync(folder, { recursive: true, force: true }))

// A PDF of these objects, the first the catalog; table: false leaves out the
// cross-reference table and startxref, so readers rebuild the table.
function writePdf(name, objects, { table = true } = {}) {
  let body = '%PDF-1.7\n'
  const offsets = []
  objects.forEach((o, i) => {
    offsets.push(body.length)
    body += `${i + 1} 0 obj\n${o}\nendobj\n`
  })
  const xref = body.length
  if (table) body += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('')}`
  body += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\n`
  if (table) body += `startxref\n${xref}\n`
  body += '%%EOF\n'
  const file = path.join(folder, name)
  fs.writeFileSync(file, body, 'latin1')
  return file
}

const content = 'BT /F1 36 Tf 72 700 Td (Recovered page) Tj ET'
const page = '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>'
const font = '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'
const rebuilt = writePdf(
  'rebuilt.pdf',
  ['<< /Type /Catalog /Pages 2 0 R /OpenAction 6 0 R >>', '<< /Type /Pages /Kids [3 0 R] /Count 1 >>', page,
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`, font, '<< /S /JavaScript /JS (app.alert\\("hello"\\);) >>'],
  { table: false },
)
// Content said to be compressed that is not: no reader decodes it, the page shows nothing.
const unchecked = writePdf('unchecked.pdf', [
  '<< /Type /Catalog /Pages 2 0 R >>', '<< /Type /Pages /Kids [3 0 R] /Count 1 >>', page,
  `<< /Length ${content.length} /Filter /FlateDecode >>\nstream\n${content}\nendstream`, font,
])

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
      assert.equal(await visible(session(), '.security-warning'), false)
    })
  },
  { args: [rebuilt, unchecked] },
)
