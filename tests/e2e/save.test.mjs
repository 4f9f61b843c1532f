// Saving and crash recovery with the real program: a mark added to an open
// document is saved into the file and is back after the program starts
// again; unsaved changes survive the program being killed, through the
// recovery dialog.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { BIN, descendants, programSuite, until } from './harness.mjs'
import { acceptAgreement, click, command, run, STORE, visible } from './page.mjs'

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-save-e2e-'))
after(() => fs.rmSync(folder, { recursive: true, force: true }))

const file = path.join(folder, 'report.pdf')
execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-o', file, '-c',
  '/Helvetica findfont 30 scalefont setfont 72 700 moveto (Quarterly report) show showpage showpage'])

// The documents as the store holds them: name, path, modified, and the mark ids per page.
const documents = (session) =>
  run(session, `return ${STORE}.documents.map((d) => ({ id: d.id, name: d.name, path: d.path, isModified: d.isModified,
    marks: d.pages.map((p) => (p.annotations || []).map((a) => a.id)) }))`)
const addMark = (session, id, pageNumber) =>
  run(session, `const app = ${STORE}; const d = app.activeDocument
    app.addAnnotation(d.id, { id: arguments[0], type: 'rectangle', pageNumber: arguments[1], x: 50, y: 60, width: 120, height: 40,
      color: '#cc0000', opacity: 1, content: '', fontSize: 14, fontFamily: 'Arial', strokeWidth: 2, fillStyle: 'outline',
      createdAt: new Date(), updatedAt: new Date() })`, [id, pageNumber])

const isProgram = (pid) => {
  try {
    return fs.realpathSync(`/proc/${pid}/exe`) === fs.realpathSync(BIN)
  } catch {
    return false
  }
}
const gone = (pid) => {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8')
    return stat[stat.lastIndexOf(')') + 2] === 'Z'
  } catch {
    return true
  }
}

programSuite(
  'saving and crash recovery',
  (suite) => {
    const session = () => suite.app.session
    const args = ['--automation', file]

    suite.check('a mark added through the store is saved into the file and is back after a restart', async () => {
      await acceptAgreement(session())
      await until(async () => (await documents(session())).length === 1, 'the document from the command line')
      await addMark(session(), 'mark-saved', 2)
      const [before] = await documents(session())
      assert.equal(before.isModified, true)
      const size = fs.statSync(file).size
      await session().pressKeys(['s'], ['\uE009'])
      await until(async () => (await documents(session()))[0].isModified === false, 'the document to be saved')
      assert.notEqual(fs.statSync(file).size, size)
      execFileSync('qpdf', ['--check', file], { stdio: 'pipe' })
      // Other readers see the mark as a standard annotation.
      const json = JSON.parse(execFileSync('qpdf', ['--json', '--json-key=qpdf', file], { encoding: 'utf8' }))
      const annots = Object.values(json.qpdf[1]).map((o) => o.value).filter((v) => v?.['/Type'] === '/Annot')
      assert.deepEqual(annots.map((v) => [v['/Subtype'], v['/NM']]), [['/Square', 'u:brevane-mark-saved']])
      assert.ok(annots[0]['/AP'], 'the mark has its appearance')

      // Closing the window (nothing unsaved: no question) and starting again.
      await suite.app.restart()
      await until(async () => (await documents(session())).length === 1, 'the document after the restart')
      const [back] = await documents(session())
      assert.equal(back.path, file)
      assert.deepEqual(back.marks, [[], ['mark-saved']])
      assert.equal(back.isModified, false)
    })

    suite.check('after the program is killed, the recovery dialog brings back the unsaved changes', async () => {
      await addMark(session(), 'mark-unsaved', 1)
      // The writer runs every 15 seconds; the test runs it now.
      await session().executeAsync("const done = arguments[0]; document.querySelector('#root')._vnode.component.exposed.syncRecovery().then(() => done(true), (e) => done(String(e)))")
      const listed = JSON.parse((await command(session(), 'recovery_list')).text)
      assert.equal(listed.length, 0, 'the running session lists only earlier sessions')

      const all = descendants(suite.app.driver.child.pid)
      const pids = all.filter(isProgram)
      assert.equal(pids.length, 1, `the program's process: ${pids}`)
      process.kill(pids[0], 'SIGKILL')
      await until(() => gone(pids[0]), 'the program to die')
      // Its web processes follow it; any left behind are ended by their pid.
      await until(() => all.every(gone), 'the web processes to end', 5000).catch(() => {
        for (const pid of all) if (!gone(pid)) process.kill(pid, 'SIGKILL')
      })
      await Promise.race([suite.app.session.deleteSession().catch(() => {}), sleep(5000)])
      suite.app.session = await suite.app.driver.newSession(args)
      await session().setTimeouts({ script: 20000 })

      await until(() => visible(session(), '.recovery-restore'), 'the recovery dialog')
      const names = await run(session(), "return [...document.querySelectorAll('.recovery-name')].map((e) => e.textContent.trim())")
      assert.deepEqual(names, ['report.pdf'])
      await until(async () => (await documents(session())).length === 1, 'the document from the command line')
      await click(session(), '.recovery-restore')
      await until(async () => (await documents(session())).length === 2, 'the restored document')
      const docs = await documents(session())
      const restored = docs.find((d) => d.name !== 'report.pdf')
      assert.equal(restored.name, 'report.pdf (recovered)')
      // Its path belongs to the document already open.
      assert.equal(restored.path, null)
      assert.equal(restored.isModified, true)
      assert.deepEqual(restored.marks, [['mark-unsaved'], ['mark-saved']])
      // The copy of the killed session went once the restored one had its own.
      await until(async () => !(await visible(session(), '.recovery-restore')), 'the dialog to close')
      const sessions = await command(session(), 'recovery_list')
      assert.deepEqual(JSON.parse(sessions.text), [])
    })

    suite.check('text outside the standard fonts is written with the shipped DejaVu Sans', async () => {
      const [saved] = (await documents(session())).filter((d) => d.path === file)
      await run(session(), `const app = ${STORE}; app.setActiveDocument(arguments[0])
        app.addAnnotation(arguments[0], { id: 'mark-text', type: 'text', pageNumber: 1, x: 72, y: 200, width: 300, height: 40,
          color: '#000000', opacity: 1, content: 'Zażółć gęślą jaźń', fontSize: 16, fontFamily: 'Arial', strokeWidth: 2,
          createdAt: new Date(), updatedAt: new Date() })`, [saved.id])
      await session().pressKeys(['s'], ['\uE009'])
      await until(async () => (await documents(session())).find((d) => d.id === saved.id).isModified === false, 'the document to be saved')
      execFileSync('qpdf', ['--check', file], { stdio: 'pipe' })
      assert.match(execFileSync('pdffonts', [file], { encoding: 'utf8' }), /DejaVuSans/)
      assert.match(execFileSync('pdftotext', [file, '-'], { encoding: 'utf8' }), /Zażółć gęślą jaźń/)
    })
  },
  () => ({ args: [file] }),
)

const locked = path.join(folder, 'locked.pdf')
execFileSync('qpdf', ['--encrypt', 'open sesame', 'open sesame', '256', '--', file, locked])

programSuite(
  'saving a document opened with a password',
  (suite) => {
    const session = () => suite.app.session

    suite.check('keeping the protection writes the file encrypted with the same password, asked once', async () => {
      await acceptAgreement(session())
      await until(() => visible(session(), '#pdf-password'), 'the password prompt')
      await run(session(), "const i = document.querySelector('#pdf-password'); i.value = arguments[0]; i.dispatchEvent(new Event('input'))", ['open sesame'])
      await click(session(), '.password-open')
      await until(async () => (await documents(session())).length === 1, 'the unlocked document')
      await addMark(session(), 'mark-locked', 1)
      await session().pressKeys(['s'], ['\uE009'])
      await until(() => visible(session(), '.save-protection-keep'), 'the protection question')
      assert.match(await run(session(), "return document.querySelector('.save-protection-message').textContent"), /locked\.pdf/)
      await click(session(), '.save-protection-keep')
      await until(async () => (await documents(session()))[0].isModified === false, 'the document to be saved')
      // Without the password the file does not open; with it, it is sound and holds the mark.
      assert.throws(() => execFileSync('qpdf', ['--check', locked], { stdio: 'pipe' }))
      execFileSync('qpdf', ['--password=open sesame', '--check', locked], { stdio: 'pipe' })
      const plain = path.join(folder, 'unlocked.pdf')
      execFileSync('qpdf', ['--password=open sesame', '--decrypt', locked, plain])
      const json = JSON.parse(execFileSync('qpdf', ['--json', '--json-key=qpdf', plain], { encoding: 'utf8' }))
      const names = Object.values(json.qpdf[1]).map((o) => o.value?.['/NM']).filter(Boolean)
      assert.deepEqual(names, ['u:brevane-mark-locked'])

      // The answer holds for the next save of the document.
      await addMark(session(), 'mark-locked-2', 2)
      await session().pressKeys(['s'], ['\uE009'])
      await until(async () => (await documents(session()))[0].isModified === false, 'the second save')
      assert.equal(await visible(session(), '.save-protection-keep'), false)
      assert.throws(() => execFileSync('qpdf', ['--check', locked], { stdio: 'pipe' }))
    })
  },
  () => ({ args: [locked] }),
)
