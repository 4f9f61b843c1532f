// Documents turned into PDF in the real program as a person does it: a Word
// file and a Markdown file combined through the welcome screen's merge dialog
// on a machine without an office suite (the office converter's commands fail
// here), so the built-in converter does the work. The saved file's words are
// read back with pdftotext. Then a batch compression over a folder, a page
// from SANE's test scanner, and the update notice against a manifest served
// over TLS on loopback.
import assert from 'node:assert/strict'
import { execFileSync, spawnSync } from 'node:child_process'
import fs from 'node:fs'
import https from 'node:https'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { programSuite, until } from './harness.mjs'
import { answerChooser, startPortal, stopPortal } from './portal.mjs'
import { acceptAgreement, click, run, STORE, visible, chooseMenu } from './page.mjs'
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

// Three PDFs in a folder, and an output folder that already holds one of their names.
const sources = file('sources')
const results = file('results')
fs.mkdirSync(sources)
fs.mkdirSync(results)
for (const [name, n] of [['a.pdf', 2], ['b.pdf', 1], ['c.pdf', 3]]) {
  execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-o', path.join(sources, name), '-c',
    `/Helvetica findfont 20 scalefont setfont 1 1 ${n} { 72 700 moveto (Report ${name} page ) show 2 string cvs show showpage } for`])
}
fs.writeFileSync(path.join(results, 'a.pdf'), 'already here')

// SANE with its test backend only.
const sane = file('sane')
fs.mkdirSync(sane)
fs.writeFileSync(path.join(sane, 'dll.conf'), 'test\n')
fs.copyFileSync('/etc/sane.d/test.conf', path.join(sane, 'test.conf'))

const spawnOk = (cmd, args) => spawnSync(cmd, args).status === 0
const npages = (pdf) => Number(execFileSync('qpdf', ['--show-npages', pdf], { encoding: 'utf8' }).trim())
const pagesText = (pdf) => execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' }).split('\f').slice(0, -1)
// Dark pixels of a page drawn at 100 dpi in grey.
function inkOf(pdf, page) {
  const pgm = execFileSync('pdftoppm', ['-r', '100', '-gray', '-f', String(page), '-l', String(page), pdf], { maxBuffer: 1 << 26 })
  let header = 0
  for (let lines = 0; lines < 3; header++) if (pgm[header] === 0x0a) lines++
  return pgm.subarray(header).filter((v) => v < 128).length
}
const setField = (session, css, value) =>
  run(session, "const e = document.querySelector(arguments[0]); e.value = arguments[1]; e.dispatchEvent(new Event('change'))", [css, value])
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

    suite.check('a Markdown file with nothing in it becomes one empty page', async () => {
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
      await until(async () => (await tabs(session())).includes('empty.pdf'), 'the new document', 20000)
      const made = file('empty.pdf')
      chooser([made])
      await session().pressKeys(['s'], [CTRL])
      await until(() => fs.existsSync(made) && spawnOk('qpdf', ['--check', made]), 'the empty document saved', 20000)
      assert.equal(npages(made), 1)
      assert.equal(execFileSync('pdftotext', [made, '-'], { encoding: 'utf8' }).trim(), '')
      await session().pressKeys(['w'], [CTRL])
      await until(async () => (await tabs(session())).length === 0, 'the document closed')
    })

    suite.check('a batch compression over a folder of three PDFs writes three sound copies, never replacing a file', async () => {
      await chooseMenu(session(), 'file', 'batch')
      await until(() => visible(session(), '.batch-folder'), 'the batch dialog')
      chooser([sources])
      await click(session(), '.batch-folder')
      await until(() => run(session(), "return document.querySelector('.batch-chosen')?.textContent.trim()"), 'the folder listed').then((said) => assert.equal(said, `3 PDFs in ${sources}`))
      assert.equal(await run(session(), "return document.querySelector('.batch-action').value"), 'docx', 'Word is the first choice')
      await setField(session(), '.batch-action', 'compress')
      await setField(session(), '.batch-preset', 'screen')
      assert.equal(await run(session(), "return document.querySelector('.batch-start').disabled"), true, 'no output folder yet')
      chooser([results])
      await click(session(), '.batch-output')
      await until(() => run(session(), "const b = document.querySelector('.batch-start'); return !!b && !b.disabled"), 'Start enabled', 20000)
      await click(session(), '.batch-start')
      const finished = await until(() => run(session(), "return document.querySelector('.batch-finished')?.textContent.trim() ?? null"), 'the run to finish', 60000)
      assert.equal(finished, 'Finished: 3 done, 0 failed.')
      await click(session(), '.batch-done summary')
      const written = await run(session(), "return [...document.querySelectorAll('.batch-done-item')].map((e) => e.dataset.output)")
      assert.equal(written.length, 3)
      assert.equal(fs.readFileSync(path.join(results, 'a.pdf'), 'utf8'), 'already here')
      assert.equal(new Set(written).size, 3)
      assert.ok(!written.includes(path.join(results, 'a.pdf')), `a.pdf kept: ${written}`)
      for (const [name, n] of [['a', 2], ['b', 1], ['c', 3]]) {
        const out = written.find((w) => path.basename(w).startsWith(name))
        assert.ok(out && fs.existsSync(out), `${name} written`)
        execFileSync('qpdf', ['--check', out], { stdio: 'pipe' })
        assert.equal(npages(out), n)
        assert.match(pagesText(out).at(-1), new RegExp(`Report ${name}\\.pdf page ${n}`))
      }
      await click(session(), '.batch-close')
      await until(async () => !(await visible(session(), '.batch-modal')), 'the dialog to close')
    })

    suite.check("a page from SANE's test scanner becomes a new document; a second is added to it", async () => {
      await chooseMenu(session(), 'tools', 'scan')
      await until(() => run(session(), "const l = [...document.querySelectorAll('.scanner-device option')].map((o) => o.value); return l.length ? l : null"), 'the scanners', 30000).then((list) => assert.ok(list.includes('test:0'), list.join()))
      await until(() => run(session(), "const b = document.querySelector('.scanner-scan'); return !!b && !b.disabled"), 'Scan enabled', 20000)
      assert.equal(await run(session(), "return document.querySelector('.scanner-add')"), null, 'no document to add to')
      await setField(session(), '.scanner-resolution', '150')
      await click(session(), '.scanner-scan')
      await until(() => run(session(), "return document.querySelector('.scanner-count')?.textContent.trim() ?? null"), 'one page scanned', 60000).then((said) => assert.equal(said, '1 page scanned'))
      await click(session(), '.scanner-create')
      await until(async () => (await tabs(session())).includes('Scanned Document.pdf'), 'the scanned document')

      await chooseMenu(session(), 'tools', 'scan')
      await until(() => run(session(), "const b = document.querySelector('.scanner-scan'); return !!b && !b.disabled"), 'Scan enabled again', 30000)
      assert.equal(await run(session(), "return document.querySelector('.scanner-device').value"), 'test:0', 'the preferred scanner')
      await click(session(), '.scanner-add')
      await click(session(), '.scanner-scan')
      await until(() => visible(session(), '.scanner-create'), 'the second page scanned', 60000)
      await click(session(), '.scanner-create')
      await until(async () => !(await visible(session(), '.scanner-modal')), 'the dialog to close')
      assert.deepEqual(await tabs(session()), ['Scanned Document.pdf'])
      await until(() => run(session(), `return ${STORE}.activeDocument?.pageCount === 2`), 'the second page in the document', 20000)
      const saved = file('scanned.pdf')
      chooser([saved])
      await session().pressKeys(['s'], [CTRL])
      await until(() => fs.existsSync(saved) && fs.statSync(saved).size > 0, 'the saved scan', 20000)
      execFileSync('qpdf', ['--check', saved], { stdio: 'pipe' })
      assert.equal(npages(saved), 2)
      const images = execFileSync('pdfimages', ['-list', saved], { encoding: 'utf8' }).trim().split('\n').slice(2)
      assert.equal(images.length, 2)
      assert.ok(inkOf(saved, 1) > 1000, 'the test pattern is on the page')
    })
  },
  async () => {
    const env = await startPortal(portalDir)
    return { env: { ...env, PATH: `${noOffice}:${process.env.PATH}`, SANE_CONFIG_DIR: sane } }
  },
)

// The update manifest over TLS on loopback, signed by a CA made here.
async function manifestServer(dir, manifest) {
  fs.mkdirSync(dir)
  const ssl = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: 'pipe' })
  fs.writeFileSync(path.join(dir, 'ext.cnf'), 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n')
  ssl('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=Test CA')
  ssl('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=127.0.0.1')
  ssl('x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'server.pem', '-days', '2', '-extfile', 'ext.cnf')
  const served = { count: 0 }
  const server = https.createServer({ key: fs.readFileSync(path.join(dir, 'server.key')), cert: fs.readFileSync(path.join(dir, 'server.pem')) }, (req, res) => {
    served.count++
    res.writeHead(200, { 'Content-Type': 'application/json' })
    res.end(JSON.stringify(manifest))
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return { served, url: `https://127.0.0.1:${server.address().port}/latest.json`, ca: path.join(dir, 'ca.pem'), close: () => server.close() }
}

let updates = null
after(() => updates?.close())

programSuite(
  'the update notice',
  (suite) => {
    const session = () => suite.app.session
    const notice = () => run(session(), "const m = document.querySelector('.update-modal'); return m && { latest: m.querySelector('.update-latest').textContent.trim(), notes: m.querySelector('.update-notes')?.textContent ?? null }")

    suite.check('shows at start; Remind Me Later keeps it away for that version, a manual check still shows it', async () => {
      await acceptAgreement(session())
      const shown = await until(notice, 'the update notice', 20000)
      assert.equal(shown.latest, 'Latest version: 99.0.0')
      assert.equal(shown.notes, 'Faster <b>pages</b>', 'the notes are plain text')
      assert.equal(await visible(session(), '.update-download'), true)
      await click(session(), '.update-later')
      await until(async () => !(await notice()), 'the notice to close')

      await suite.app.restart()
      const before = updates.served.count
      await until(() => updates.served.count > before, 'the check at start', 20000)
      // The notice would open as soon as the answer is in.
      await new Promise((resolve) => setTimeout(resolve, 1500))
      assert.equal(await notice(), null, 'not shown again for a dismissed version')

      await chooseMenu(session(), 'help', 'check-for-updates')
      assert.equal((await until(notice, 'the notice from the menu', 20000)).latest, 'Latest version: 99.0.0')
      await session().pressKeys(['\uE00C'])
      await until(async () => !(await notice()), 'the notice to close with Escape')
    })
  },
  async () => {
    updates = await manifestServer(file('tls'), { version: '99.0.0', url: 'https://downloads.example.test/brevane-99.0.0.deb', notes: 'Faster <b>pages</b>' })
    return { env: { BREVANE_UPDATE_URL: updates.url, BREVANE_UPDATE_CA: updates.ca } }
  },
)
