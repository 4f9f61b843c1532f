// Printing in the real program as a person prints. With the desktop's print
// portal (the real portal answered by the test Print backend) Ctrl+P goes to
// its dialog. Without one, our own dialog: the printer list from a private
// CUPS server, a typed page list, the Print button; the job's output is the
// file the CUPS file printer wrote.
import assert from 'node:assert/strict'
import { execFileSync, spawn, spawnSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { programSuite, REPO, until } from './harness.mjs'
import { acceptAgreement, click, run, STORE, visible } from './page.mjs'
import { firstLine } from './portal.mjs'

const CTRL = '\uE009'
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-print-'))
fs.chmodSync(folder, 0o755)
const started = []
after(async () => {
  for (const child of started.reverse()) if (child.exitCode === null) child.kill('SIGTERM')
  await sleep(300)
  fs.rmSync(folder, { recursive: true, force: true })
})

const doc = path.join(folder, 'letters.pdf')
execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-o', doc, '-c', '/Helvetica findfont 24 scalefont setfont 1 1 4 { 72 650 moveto (Letter page ) show 1 string cvs show showpage } for'])
const pagesOf = (file) => Number(execFileSync('qpdf', ['--show-npages', file], { encoding: 'utf8' }).trim())

// A private CUPS server on a socket in the folder, with a file printer as the default queue.
const cups = path.join(folder, 'cups')
const printed = path.join(cups, 'printed.pdf')
function startCups() {
  for (const sub of ['spool', 'tmp', 'cache', 'state', 'log']) fs.mkdirSync(path.join(cups, sub), { recursive: true })
  fs.writeFileSync(
    path.join(cups, 'cupsd.conf'),
    `Listen ${cups}/cups.sock\nBrowsing No\nWebInterface No\nDefaultAuthType None\nLogLevel warn\n<Location />\n  Order allow,deny\n  Allow localhost\n</Location>\n<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n`,
  )
  fs.writeFileSync(
    path.join(cups, 'cups-files.conf'),
    [`ServerRoot ${cups}`, `RequestRoot ${cups}/spool`, `TempDir ${cups}/tmp`, `CacheDir ${cups}/cache`, `StateDir ${cups}/state`,
      `ErrorLog ${cups}/log/error_log`, `AccessLog ${cups}/log/access_log`, `PageLog ${cups}/log/page_log`, 'FileDevice Yes', 'SystemGroup lpadmin root', 'User lp', 'Group lp', ''].join('\n'),
  )
  fs.chmodSync(cups, 0o755)
  fs.writeFileSync(printed, '')
  for (const sub of ['spool', 'tmp', 'cache', 'state', 'log', 'printed.pdf']) execFileSync('chown', ['-R', 'lp:lp', path.join(cups, sub)])
  started.push(spawn('cupsd', ['-f', '-c', path.join(cups, 'cupsd.conf'), '-s', path.join(cups, 'cups-files.conf')], { stdio: 'ignore' }))
  return { CUPS_SERVER: path.join(cups, 'cups.sock') }
}
async function addQueues(env) {
  const lp = (cmd, args) => spawnSync(cmd, args, { env: { ...process.env, ...env }, encoding: 'utf8' })
  for (let i = 0; i < 50 && !fs.existsSync(env.CUPS_SERVER); i++) await sleep(100)
  const ppd = 'lsb/usr/cupsfilters/Generic-PDF_Printer-PDF.ppd'
  for (const [name, device, description] of [
    ['Archive', `file://${printed}`, 'Test file printer'],
    ['Closed', 'file:///dev/null', 'Not taking jobs'],
  ]) {
    const r = lp('lpadmin', ['-p', name, '-E', '-v', device, '-m', ppd, '-D', description])
    assert.equal(r.status, 0, r.stderr)
  }
  assert.equal(lp('lpadmin', ['-d', 'Archive']).status, 0)
  assert.equal(lp('cupsreject', ['Closed']).status, 0)
}

// The real portal on a private bus, its Print interface answered by the test backend.
// Its page ranges count from 0, as the desktop's print settings do.
const portalDir = path.join(folder, 'portal')
async function startPrintPortal() {
  const portals = path.join(portalDir, 'portals')
  fs.mkdirSync(portals, { recursive: true })
  fs.writeFileSync(path.join(portals, 'test.portal'), '[portal]\nDBusName=org.freedesktop.impl.portal.desktop.test\nInterfaces=org.freedesktop.impl.portal.Print\nUseIn=test\n')
  fs.writeFileSync(path.join(portalDir, 'print_answer.json'), JSON.stringify({ prepare: { response: 1 } }))
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'pipe'] })
  started.push(bus)
  const address = (await firstLine(bus, /^(unix:[^\n]+)\n/m)).trim()
  const env = { DBUS_SESSION_BUS_ADDRESS: address, XDG_DESKTOP_PORTAL_DIR: portals, XDG_CURRENT_DESKTOP: 'test' }
  const backend = spawn('/usr/bin/python3', [path.join(REPO, 'tests/support/print_portal_backend.py'), portalDir], { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] })
  started.push(backend)
  await firstLine(backend, /ready/)
  started.push(spawn('/usr/libexec/xdg-desktop-portal', ['-r'], { env: { ...process.env, ...env }, stdio: 'ignore' }))
  return env
}
const portalRequests = () => {
  const file = path.join(portalDir, 'print_requests.jsonl')
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []
}

const text = (session, css) => run(session, 'return document.querySelector(arguments[0])?.textContent.trim() ?? null', [css])

async function openPrintDialog(session) {
  await session.pressKeys(['p'], [CTRL])
  await until(() => visible(session, '.print-modal'), 'the print dialog', 20000)
  await until(() => visible(session, '#print-printer'), 'the printers to be listed', 20000)
}

programSuite(
  'printing without a desktop print portal',
  (suite) => {
    const session = () => suite.app.session

    suite.check('Ctrl+P lists the CUPS printers with the default first and preselected', async () => {
      await acceptAgreement(session())
      await until(() => run(session(), `return ${STORE}.activeDocument?.pageCount === 4`), 'the document')
      await openPrintDialog(session())
      const options = await run(session(), "return [...document.querySelectorAll('#print-printer option')].map((o) => [o.value, o.textContent.trim()])")
      assert.deepEqual(options, [
        ['Archive', 'Archive (Default) - Test file printer'],
        ['Closed', 'Closed - Not taking jobs'],
      ])
      assert.equal(await run(session(), "return document.querySelector('#print-printer').value"), 'Archive')
      assert.equal(await text(session(), '.print-preview'), 'All 4 pages')
    })

    suite.check('pages 2-3 typed in the page field are what the printer writes', async () => {
      await click(session(), '.print-custom input')
      await click(session(), '#print-custom-pages')
      await session().pressKeys([...'3-2'])
      assert.equal(await text(session(), '.print-preview'), 'No pages selected')
      assert.equal(await run(session(), "return document.querySelector('.print-go').disabled"), true)
      await run(session(), "document.querySelector('#print-custom-pages').select()")
      await session().pressKeys([...'2-3, 3'])
      assert.equal(await text(session(), '.print-preview'), 'Pages 2, 3')
      await click(session(), '.print-go')
      await until(async () => !(await visible(session(), '.print-modal')), 'the dialog to close once the job is sent', 30000)
      // A job handed over says so.
      await until(() => visible(session(), '.message-dialog'), 'the notice that the job was sent', 30000)
      assert.equal(await text(session(), '.message-text'), 'Sent to the printer.')
      await click(session(), '.message-ok')
      await until(() => fs.statSync(printed).size > 0, 'the printer to write the job', 30000)
      await until(() => spawnSync('qpdf', ['--check', printed]).status === 0, 'a complete printed file', 30000)
      assert.equal(pagesOf(printed), 2)
      const words = execFileSync('pdftotext', [printed, '-'], { encoding: 'utf8' })
      assert.match(words, /Letter page 2[\s\S]*Letter page 3/)
      assert.doesNotMatch(words, /Letter page [14]/)
    })

    suite.check('a queue that refuses the job is reported and the dialog stays for another choice', async () => {
      await openPrintDialog(session())
      assert.equal(await text(session(), '.print-preview'), 'All 4 pages', 'each opening starts with every page')
      await run(session(), "const s = document.querySelector('#print-printer'); s.value = 'Closed'; s.dispatchEvent(new Event('change'))")
      await click(session(), '.print-go')
      await until(() => visible(session(), '.message-dialog'), 'the error', 30000)
      assert.match(await text(session(), '.message-text'), /^Error printing: Print failed: .*not accepting jobs/i)
      await click(session(), '.message-ok')
      assert.equal(await visible(session(), '.print-modal'), true)
      await click(session(), '.print-modal .gtk-button:not(.suggested)')
      await until(async () => !(await visible(session(), '.print-modal')), 'the dialog to close')
    })

  },
  async () => {
    const cupsEnv = startCups()
    await addQueues(cupsEnv)
    // The harness gives the program no session bus: no portal can be reached.
    return { args: [doc], env: cupsEnv }
  },
)

programSuite(
  'printing through the desktop print portal',
  (suite) => {
    const session = () => suite.app.session

    suite.check("Ctrl+P opens the desktop's print dialog, whose page choice is the printed document", async () => {
      await acceptAgreement(session())
      await until(() => run(session(), `return ${STORE}.activeDocument?.pageCount === 4`), 'the document')
      fs.writeFileSync(path.join(portalDir, 'print_answer.json'), JSON.stringify({ prepare: { response: 0, token: 7, settings: { 'print-pages': 'ranges', 'page-ranges': '2-3' } }, print: { response: 0 } }))
      await session().pressKeys(['p'], [CTRL])
      await until(() => portalRequests().some((r) => r.method === 'Print'), 'the portal to be given the document', 30000)
      const job = path.join(folder, 'portal-job.pdf')
      fs.writeFileSync(job, Buffer.from(portalRequests().find((r) => r.method === 'Print').document_hex, 'hex'))
      assert.equal(pagesOf(job), 2)
      assert.match(execFileSync('pdftotext', [job, '-'], { encoding: 'utf8' }), /Letter page 3[\s\S]*Letter page 4/)
      assert.equal(await visible(session(), '.print-modal'), false, 'our own dialog stays shut')
      await until(() => visible(session(), '.message-dialog'), 'the notice that the job was sent', 30000)
      assert.equal(await text(session(), '.message-text'), 'Sent to the printer.')
    })
  },
  async () => ({ args: [doc], env: await startPrintPortal() }),
)
