// Documents turned into PDF in the real program as a person does it: a Word
// file and a Markdown file combined through the welcome screen's merge dialog
// on a machine without an office suite (the office converter's commands fail
// here), so the built-in converter does the work. The saved file's words are
// read back with pdftotext.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { programSuite, until } from './harness.mjs'
import { answerChooser, startPortal, stopPortal } from './portal.mjs'
import { acceptAgreement, click, run, visible } from './page.mjs'
import { makeDocx } from './docxFixture.mjs'

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-convert-'))
const portalDir = path.join(folder, 'portal')
const chooser = (paths) => answerChooser(portalDir, paths)
const file = (name) => path.join(folder, name)
const CTRL = '\uE009'

// Office suites that are installed answer nothing useful: these shadow them on PATH.
const noOffice = path.join(folder, 'no-office')
fs.mkdirSync(noOffice)
for (const name of ['libreoffice', 'soffice', 'onlyoffice-desktopeditors', 'desktopeditors']) {
  fs.writeFileSync(path.join(noOffice, name), '#!/bin/sh\nexit 1\n', { mode: 0o755 })
}

const docx = file('letter.docx')
fs.writeFileSync(docx, await makeDocx([['Dear committee members', 'The harvest figures arrived yesterday'], ['Second page closing remarks']]))
const markdown = file('notes.md')
fs.writeFileSync(markdown, '# Meeting Notes\n\nWe agreed on **three** points:\n\n1. budget approved\n- travel *postponed*\n\n> Ελληνικά quoted\n\n```\nprint("done")\n```\n')

const pagesText = (pdf) => execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' }).split('\f').slice(0, -1)
// Dark pixels of a page drawn at 100 dpi in grey.
function inkOf(pdf, page) {
  const pgm = execFileSync('pdftoppm', ['-r', '100', '-gray', '-f', String(page), '-l', String(page), pdf], { maxBuffer: 1 << 26 })
  let header = 0
  for (let lines = 0; lines < 3; header++) if (pgm[header] === 0x0a) lines++
  return pgm.subarray(header).filter((v) => v < 128).length
}
const tabs = (session) => run(session, "return [...document.querySelectorAll('.tab-title')].map((e) => e.textContent.trim())")

after(async () => {
  await stopPortal()
  fs.rmSync(folder, { recursive: true, force: true })
})

programSuite(
  'converting documents with the built-in converter',
  (suite) => {
    const session = () => suite.app.session

    suite.check('a Word file and a Markdown file merged into one document, saved and read back', async () => {
      await acceptAgreement(session())
      await until(() => visible(session(), '.welcome-merge'), 'the welcome screen')
      await click(session(), '.welcome-merge')
      await until(() => visible(session(), '.merge-add'), 'the merge dialog')
      chooser([docx, markdown])
      await click(session(), '.merge-add')
      await until(() => run(session(), "return document.querySelectorAll('.merge-dialog .file-row').length === 2"), 'two files listed')
      await click(session(), '.merge-run')
      await until(async () => (await tabs(session())).includes('Merged Document.pdf'), 'the merged document', 40000).catch(async (err) => {
        throw new Error(`${err.message}; dialog says ${await run(session(), "return document.querySelector('.merge-dialog .dialog-error')?.textContent ?? null")}`)
      })
      const saved = file('merged.pdf')
      chooser([saved])
      await session().pressKeys(['s'], [CTRL])
      await until(() => fs.existsSync(saved) && fs.statSync(saved).size > 0, 'the saved file', 20000)
      execFileSync('qpdf', ['--check', saved], { stdio: 'pipe' })

      const pages = pagesText(saved)
      assert.equal(pages.length, 3, 'two Word pages and one typeset page')
      assert.match(pages[0], /Dear committee members/)
      assert.match(pages[0], /The harvest figures arrived yesterday/)
      assert.match(pages[1], /Second page closing remarks/)
      for (const words of [/Meeting Notes/, /We agreed on three points:/, /1\. budget approved/, /• travel postponed/, /Ελληνικά quoted/, /print\("done"\)/]) assert.match(pages[2], words)
      // The Word pages are pictures of the laid-out pages, as the built-in converter makes them.
      const images = execFileSync('pdfimages', ['-list', '-f', '1', '-l', '2', saved], { encoding: 'utf8' })
      assert.equal(images.trim().split('\n').slice(2).filter((l) => /\bjpeg\b/.test(l)).length, 2)
      // ...and the pictures show the words: ink on the page, though the text layer is invisible.
      assert.ok(inkOf(saved, 1) > 200, `page 1 has ink (${inkOf(saved, 1)} dark pixels)`)
      assert.match(execFileSync('pdffonts', [saved], { encoding: 'utf8' }), /Helvetica-Bold[\s\S]*DejaVuSans|DejaVuSans[\s\S]*Helvetica-Bold/)
    })

    suite.check('a Markdown file with nothing to write is refused with a message, no document opens', async () => {
      const empty = file('empty.md')
      fs.writeFileSync(empty, '\n\n')
      await session().pressKeys(['w'], [CTRL])
      await until(() => visible(session(), '.welcome-merge'), 'the welcome screen')
      await click(session(), '.welcome-merge')
      await until(() => visible(session(), '.merge-add'), 'the merge dialog')
      chooser([empty])
      await click(session(), '.merge-add')
      await until(() => run(session(), "return document.querySelectorAll('.merge-dialog .file-row').length === 1"), 'one file listed')
      await click(session(), '.merge-run')
      const said = await until(() => run(session(), "return document.querySelector('.merge-dialog .dialog-error')?.textContent || document.querySelector('.message-text')?.textContent || null"), 'the refusal', 20000)
      assert.match(said, /Nothing in this file could be written/)
      assert.deepEqual(await tabs(session()), [])
    })
  },
  async () => {
    const env = await startPortal(portalDir)
    return { env: { ...env, PATH: `${noOffice}:${process.env.PATH}` } }
  },
)
