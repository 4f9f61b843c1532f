// PDFs named on the command line, and by later launches, reach the page through
// the pending-file drain.
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { BIN, launchApp, until } from './harness.mjs'
import { command } from './page.mjs'

function makePdf(file) {
  execFileSync('qpdf', ['--empty', file])
  return [...fs.readFileSync(file)]
}

async function drain(session) {
  const answer = await command(session, 'get_pending_file_data')
  assert.equal(answer.status, 200, answer.text)
  return JSON.parse(answer.text)
}

describe('a PDF named on the command line', () => {
  let app
  let dir
  let bytes
  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-pending-'))
    bytes = makePdf(path.join(dir, 'Named.PDF'))
    app = await launchApp({ args: [path.join(dir, 'Named.PDF'), path.join(dir, 'notes.txt')], env: { BREVANE_DIAGNOSTICS: '1' } })
  }, { timeout: 90000 })
  after(async () => {
    await app?.stop()
    fs.rmSync(dir, { recursive: true, force: true })
  }, { timeout: 30000 })

  test('shows up in the drain with its bytes, once', { timeout: 60000 }, async () => {
    const first = await drain(app.session)
    assert.deepEqual(Object.keys(first), ['path', 'name', 'data'])
    assert.equal(first.path, path.join(dir, 'Named.PDF'))
    assert.equal(first.name, 'Named.PDF')
    assert.deepEqual(first.data, bytes)
    assert.equal(await drain(app.session), null)
  })

  test('runs alone without a session bus, and says so once', { timeout: 60000 }, async () => {
    const said = app.driver.output().match(/single instance: not available \([^\n]+\)(\n|$)/g) ?? []
    assert.equal(said.length, 1, app.driver.output())
  })

  test('with diagnostics on, the log starts with this run', { timeout: 60000 }, async () => {
    const answer = await command(app.session, 'diagnostics_path')
    const [logPath, on] = JSON.parse(answer.text)
    assert.equal(logPath, path.join(app.driver.dirs.data, 'brevane', 'diagnostics.log'))
    assert.equal(on, true)
    const lines = fs.readFileSync(logPath, 'utf8').split('\n')
    assert.equal(lines[0], '       0ms  Brevane: 2.5.0')
    assert.ok(lines.some((l) => /^ {0,7}\d+ms {2}startup: window about to be created$/.test(l)), lines.join('\n'))
    const report = JSON.parse((await command(app.session, 'problem_report')).text)
    assert.match(report, /^== This computer ==\nBrevane: 2\.5\.0\nplatform: linux\n/)
    assert.match(report, /ms {2}startup: window about to be created\n/)
  })
})

describe('a later launch under a session bus', () => {
  let app
  let bus
  let dir
  let address
  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-second-'))
    bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] })
    address = await new Promise((resolve, reject) => {
      let text = ''
      bus.stdout.on('data', (chunk) => {
        text += chunk
        if (text.includes('\n')) resolve(text.split('\n')[0])
      })
      bus.on('exit', () => reject(new Error('dbus-daemon ended')))
    })
    app = await launchApp({ env: { DBUS_SESSION_BUS_ADDRESS: address } })
    await until(() => app.session.executeSync('return !!window.__BREVANE__'), 'the bridge')
    await app.session.executeSync(`window.__heard = []
      window.__BREVANE__.listen('open-pending-files', (e) => window.__heard.push(e.payload))`)
  }, { timeout: 90000 })
  after(async () => {
    await app?.stop()
    if (bus && bus.exitCode === null) bus.kill('SIGTERM')
    fs.rmSync(dir, { recursive: true, force: true })
  }, { timeout: 30000 })

  // The later launch needs no display: it hands over before any window.
  function launchAgain(args) {
    const env = { ...app.driver.env, DBUS_SESSION_BUS_ADDRESS: address }
    delete env.DISPLAY
    return new Promise((resolve) => {
      const child = spawn(BIN, args, { cwd: dir, env, stdio: ['ignore', 'pipe', 'pipe'] })
      let output = ''
      child.stdout.on('data', (c) => (output += c))
      child.stderr.on('data', (c) => (output += c))
      const timer = setTimeout(() => child.kill('SIGKILL'), 20000)
      child.on('exit', (code, signal) => {
        clearTimeout(timer)
        resolve({ code, signal, output })
      })
    })
  }

  test('hands its PDF paths to the first, which tells the page', { timeout: 60000 }, async () => {
    const bytes = makePdf(path.join(dir, 'second.pdf'))
    const later = await launchAgain(['second.pdf', 'other.txt'])
    assert.equal(later.code, 0, later.output)
    assert.doesNotMatch(later.output, /not available/)
    await until(async () => (await app.session.executeSync('return window.__heard.length')) === 1, 'open-pending-files')
    assert.deepEqual(await app.session.executeSync('return window.__heard'), [null])
    const file = await drain(app.session)
    assert.equal(file.path, path.join(dir, 'second.pdf'))
    assert.deepEqual(file.data, bytes)
    assert.equal(await drain(app.session), null)
  })

  test('without PDF arguments still tells the page, with nothing to drain', { timeout: 60000 }, async () => {
    const later = await launchAgain([])
    assert.equal(later.code, 0, later.output)
    await until(async () => (await app.session.executeSync('return window.__heard.length')) === 2, 'a second event')
    assert.equal(await drain(app.session), null)
  })
})
