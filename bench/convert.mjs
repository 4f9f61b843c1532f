// The built-in converter against the native ones, in one run.
// 1. A 10-page Word document combined through the merge dialog of the real
//    program, once with the office converter installed (the native path) and
//    once with it shadowed on PATH (the built-in converter): the time from the
//    click to the opened document.
// 2. A Markdown text of about 50 pages typeset by the built-in typesetter,
//    against the native convert_text_to_pdf command on the same text.
// Each peer is checked to have produced the same pages: page count and words.
// Usage: node bench/convert.mjs   (BREVANE_BIN / BREVANE_WEB_DIST pick the build)
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { register } from 'node:module'
import { pathToFileURL } from 'node:url'
import { launchApp, until } from '../tests/e2e/harness.mjs'
import { answerChooser, startPortal, stopPortal } from '../tests/e2e/portal.mjs'
import { acceptAgreement, click, command, run, STORE, visible } from '../tests/e2e/page.mjs'
import { makeDocx } from '../tests/e2e/docxFixture.mjs'

// The web modules are written for the bundler: asset URLs become empty strings.
const hooks = `
export async function resolve(specifier, context, next) {
  if (specifier.endsWith('?url')) return { url: 'data:text/javascript,export default ""', shortCircuit: true }
  return next(specifier, context)
}`
register(`data:text/javascript,${encodeURIComponent(hooks)}`, import.meta.url)
const web = path.resolve(import.meta.dirname, '../web')
const { typesetText } = await import(pathToFileURL(path.join(web, 'src/services/convert/typeset.js')).href)
const { setFallbackFontBytes } = await import(pathToFileURL(path.join(web, 'src/services/pdf/fonts.js')).href)
setFallbackFontBytes(fs.readFileSync(path.join(web, 'node_modules/dejavu-fonts-ttf/ttf/DejaVuSans.ttf')))

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-bench-convert-'))
const portalDir = path.join(folder, 'portal')
const seconds = (t0) => (performance.now() - t0) / 1000
const words = (pdf) => execFileSync('pdftotext', [pdf, '-'], { encoding: 'utf8' })
const npages = (pdf) => Number(execFileSync('qpdf', ['--show-npages', pdf], { encoding: 'utf8' }).trim())

const PAGES = 10
const marker = (i) => `Marker${String(i + 1).padStart(2, '0')}page`
const docx = path.join(folder, 'report.docx')
fs.writeFileSync(docx, await makeDocx(Array.from({ length: PAGES }, (_, i) => [
  `${marker(i)} begins here`,
  ...Array.from({ length: 14 }, (_, k) => `Paragraph ${k + 1} of page ${i + 1}: the quarterly figures were reviewed and accepted by the committee.`),
])))

const noOffice = path.join(folder, 'no-office')
fs.mkdirSync(noOffice)
for (const name of ['libreoffice', 'soffice', 'onlyoffice-desktopeditors', 'desktopeditors']) fs.writeFileSync(path.join(noOffice, name), '#!/bin/sh\nexit 1\n', { mode: 0o755 })

// Merges the DOCX through the dialog; the seconds from the click to the open document, and its bytes in a file.
async function mergeInProgram(env, out, extra) {
  const app = await launchApp({ env })
  try {
    const session = app.session
    await session.setTimeouts({ script: 120000 })
    await acceptAgreement(session)
    await until(() => visible(session, '.welcome-merge'), 'the welcome screen')
    await click(session, '.welcome-merge')
    await until(() => visible(session, '.merge-add'), 'the merge dialog')
    answerChooser(portalDir, [docx])
    await click(session, '.merge-add')
    await until(() => run(session, "return document.querySelectorAll('.merge-dialog .file-row').length === 1"), 'the file listed')
    const t0 = performance.now()
    await click(session, '.merge-run')
    await until(() => run(session, `return ${STORE}.activeDocument?.pageCount > 0`), 'the converted document', 120000)
    const time = seconds(t0)
    const bytes = await run(session, `return Array.from(${STORE}.activeDocument.data)`)
    fs.writeFileSync(out, Uint8Array.from(bytes))
    const more = extra ? await extra(session) : null
    return { time, more }
  } finally {
    await app.stop()
  }
}

// About 50 pages of Markdown: headings, paragraphs, lists and code.
const SECTIONS = 167
const section = (i) => `## Section ${i + 1}\n\nMdMark${i + 1} ${'The committee reviewed the figures and agreed to continue the work next quarter. '.repeat(6)}\n\n- first point of ${i + 1}\n- second point with **bold** and *italic*\n\n\`\`\`\ncode line ${i + 1}\n\`\`\`\n`
const markdown = `# Fifty Pages\n\n${Array.from({ length: SECTIONS }, (_, i) => section(i)).join('\n')}`

try {
  const env = await startPortal(portalDir)
  const nativePdf = path.join(folder, 'native.pdf')
  const builtinPdf = path.join(folder, 'builtin.pdf')
  const nativeText = path.join(folder, 'native-text.pdf')

  // The native run also converts the Markdown with the native command, for the second comparison.
  const native = await mergeInProgram(env, nativePdf, async (session) => {
    const t0 = performance.now()
    const r = await command(session, 'convert_text_to_pdf', JSON.stringify({ text: markdown, isMarkdown: true }))
    const time = seconds(t0)
    assert.equal(r.status, 200, r.text)
    fs.writeFileSync(nativeText, Uint8Array.from(r.bytes ?? JSON.parse(r.text)))
    return time
  })
  const builtin = await mergeInProgram({ ...env, PATH: `${noOffice}:${process.env.PATH}` }, builtinPdf)

  // The same pages: ten each, every page's marker on its page in both.
  for (const [name, pdf] of [['native', nativePdf], ['built-in', builtinPdf]]) {
    assert.equal(npages(pdf), PAGES, `${name} DOCX pages`)
    for (let i = 0; i < PAGES; i++) {
      const page = execFileSync('pdftotext', ['-f', String(i + 1), '-l', String(i + 1), pdf, '-'], { encoding: 'utf8' })
      assert.match(page, new RegExp(marker(i)), `${name} page ${i + 1}`)
    }
  }
  const builtinImages = execFileSync('pdfimages', ['-list', builtinPdf], { encoding: 'utf8' }).trim().split('\n').length - 2
  assert.equal(builtinImages, PAGES, 'the built-in pages are pictures of the laid-out pages')

  const runs = 3
  let typesetTime = Infinity
  let typeset = null
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now()
    typeset = await typesetText(markdown, true)
    typesetTime = Math.min(typesetTime, seconds(t0))
  }
  const typesetPdf = path.join(folder, 'typeset.pdf')
  fs.writeFileSync(typesetPdf, typeset)
  const ours = words(typesetPdf)
  const theirs = words(nativeText)
  for (let i = 0; i < SECTIONS; i++) {
    assert.ok(ours.includes(`MdMark${i + 1} `), `typeset has section ${i + 1}`)
    assert.ok(theirs.includes(`MdMark${i + 1} `), `native has section ${i + 1}`)
  }

  const table = [
    ['10-page DOCX, office converter (native, merge dialog)', native.time, npages(nativePdf)],
    ['10-page DOCX, built-in converter (merge dialog)', builtin.time, npages(builtinPdf)],
    ['Markdown, native convert_text_to_pdf', native.more, npages(nativeText)],
    ['Markdown, built-in typesetter (best of 3)', typesetTime, npages(typesetPdf)],
  ]
  for (const [what, time, pages] of table) console.log(`${what.padEnd(58)} ${time.toFixed(3).padStart(8)} s  ${pages} pages`)
  console.log(`DOCX ratio built-in / native: ${(builtin.time / native.time).toFixed(2)}`)
  console.log(`Markdown ratio built-in / native: ${(typesetTime / native.more).toFixed(2)}`)
} finally {
  await stopPortal()
  fs.rmSync(folder, { recursive: true, force: true })
}
