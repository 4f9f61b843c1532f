// Starts what an end-to-end test needs: a private X server, WebKitWebDriver
// and, through it, the real program with its own home and XDG folders.
// Everything is stopped by the process ids started here, also on failure.

import { spawn } from 'node:child_process'
import fs from 'node:fs'
import fsp from 'node:fs/promises'
import net from 'node:net'
import os from 'node:os'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { WebDriver } from './webdriver.mjs'

export const REPO = path.resolve(import.meta.dirname, '../..')
export const BIN = process.env.BREVANE_BIN || path.join(REPO, 'build/src/brevane')
export const WEB_DIST = process.env.BREVANE_WEB_DIST || path.join(REPO, 'build/web-dist')
export const ORIGIN = 'brevane://localhost'

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

// Whatever is still running when the test process ends (a test that threw,
// an interrupt) is killed by pid, and the temporary folders are removed.
const running = new Set()
const folders = new Set()
process.on('exit', () => {
  for (const child of running) {
    for (const pid of descendants(child.pid)) kill(pid, 'SIGKILL')
    kill(child.pid, 'SIGKILL')
  }
  for (const dir of folders) fs.rmSync(dir, { recursive: true, force: true })
})

// An interrupted run still cleans up: exit() runs the handler above.
for (const [signal, code] of [['SIGINT', 130], ['SIGTERM', 143], ['SIGHUP', 129]]) {
  process.on(signal, () => process.exit(code))
}

function kill(pid, signal) {
  try {
    process.kill(pid, signal)
  } catch {
    // already gone
  }
}

// Processes below pid (the program and its web processes below the driver).
export function descendants(pid) {
  const children = new Map()
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    let stat
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8')
    } catch {
      continue
    }
    // The command name may hold spaces and parentheses: fields follow the last ")".
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1])
    if (!children.has(ppid)) children.set(ppid, [])
    children.get(ppid).push(Number(entry))
  }
  const found = []
  const queue = [pid]
  while (queue.length) {
    for (const child of children.get(queue.shift()) ?? []) {
      found.push(child)
      queue.push(child)
    }
  }
  return found
}

function alive(pid) {
  try {
    process.kill(pid, 0)
    const state = fs.readFileSync(`/proc/${pid}/stat`, 'utf8')
    return state.slice(state.lastIndexOf(')') + 2)[0] !== 'Z'
  } catch {
    return false
  }
}

class Child {
  constructor(name, command, args, env) {
    this.name = name
    this.output = ''
    this.proc = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe'] })
    this.pid = this.proc.pid
    this.exitCode = undefined
    this.exited = new Promise((resolve) => {
      this.proc.on('exit', (code, signal) => {
        this.exitCode = code ?? signal
        running.delete(this)
        resolve(this.exitCode)
      })
      this.proc.on('error', (err) => {
        this.output += `\n${err.message}`
        this.exitCode = err.code
        running.delete(this)
        resolve(this.exitCode)
      })
    })
    const keep = (chunk) => {
      // The last 64 KB is plenty to explain a failure.
      this.output = (this.output + chunk.toString()).slice(-65536)
    }
    this.proc.stdout.on('data', keep)
    this.proc.stderr.on('data', keep)
    if (this.pid) running.add(this)
  }

  get running() {
    return this.exitCode === undefined
  }

  // Stops the process and everything it started, by pid.
  async stop(graceMs = 3000) {
    const below = this.pid ? descendants(this.pid) : []
    if (this.running) kill(this.pid, 'SIGTERM')
    for (const pid of below) kill(pid, 'SIGTERM')
    const deadline = Date.now() + graceMs
    while (Date.now() < deadline && (this.running || below.some(alive))) await sleep(50)
    for (const pid of below) if (alive(pid)) kill(pid, 'SIGKILL')
    if (this.running) {
      kill(this.pid, 'SIGKILL')
      await this.exited
    }
  }

  describe() {
    return `${this.name} (pid ${this.pid}, exit ${this.exitCode ?? 'none yet'}) said:\n${this.output.trim() || '(nothing)'}`
  }
}

function x11Taken(n) {
  return fs.existsSync(`/tmp/.X11-unix/X${n}`) || fs.existsSync(`/tmp/.X${n}-lock`)
}

function lockHolder(n) {
  try {
    return Number(fs.readFileSync(`/tmp/.X${n}-lock`, 'utf8').trim())
  } catch {
    return 0
  }
}

export class Display {
  constructor(number, child) {
    this.number = number
    this.name = `:${number}`
    this.child = child
  }

  static async start() {
    let last = ''
    for (let attempt = 0; attempt < 20; attempt++) {
      const n = 100 + Math.floor(Math.random() * 900)
      if (x11Taken(n)) continue
      const child = new Child('Xvfb', 'Xvfb', [`:${n}`, '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], process.env)
      const deadline = Date.now() + 10000
      // Ready once the socket is there and the lock is ours (another test
      // process may have raced us to the same number).
      while (child.running && Date.now() < deadline) {
        if (fs.existsSync(`/tmp/.X11-unix/X${n}`) && lockHolder(n) === child.pid) return new Display(n, child)
        await sleep(25)
      }
      last = child.describe()
      await child.stop()
    }
    throw new Error(`Could not start Xvfb on a free display. Last attempt: ${last}`)
  }

  async stop() {
    await this.child.stop()
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer()
    server.on('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

// Each driver gets its own folders: the program it starts inherits the
// driver's environment, so one driver serves one program start.
export class Driver {
  static async start(display, extraEnv = {}) {
    if (!fs.existsSync(BIN)) throw new Error(`The program is not built: ${BIN} does not exist (set BREVANE_BIN)`)
    const root = await fsp.mkdtemp(path.join(os.tmpdir(), 'brevane-e2e-'))
    folders.add(root)
    const dirs = {
      home: path.join(root, 'home'),
      data: path.join(root, 'data'),
      config: path.join(root, 'config'),
      cache: path.join(root, 'cache'),
      runtime: path.join(root, 'runtime'),
    }
    for (const dir of Object.values(dirs)) await fsp.mkdir(dir, { mode: 0o700 })
    await fsp.chmod(dirs.runtime, 0o700)

    const env = {
      ...process.env,
      DISPLAY: display.name,
      HOME: dirs.home,
      XDG_DATA_HOME: dirs.data,
      XDG_CONFIG_HOME: dirs.config,
      XDG_CACHE_HOME: dirs.cache,
      XDG_RUNTIME_DIR: dirs.runtime,
      ...extraEnv,
    }
    // No session bus unless a test brings its own: an unset address would let
    // GLib start one through X11 autolaunch, with whatever portals it activates.
    env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${path.join(dirs.runtime, 'no-bus')}`
    // No accessibility bus: nothing here reads it, and it would outlive the program.
    env.NO_AT_BRIDGE = '1'
    delete env.WAYLAND_DISPLAY
    Object.assign(env, extraEnv)

    let last = ''
    for (let attempt = 0; attempt < 5; attempt++) {
      const port = await freePort()
      const child = new Child('WebKitWebDriver', 'WebKitWebDriver', [`--port=${port}`], env)
      const base = `http://127.0.0.1:${port}`
      const deadline = Date.now() + 10000
      while (child.running && Date.now() < deadline) {
        try {
          const status = await WebDriver.status(base)
          if (status?.ready) return new Driver(base, child, root, dirs, env)
        } catch {
          // not listening yet
        }
        await sleep(50)
      }
      last = child.describe()
      await child.stop()
    }
    await fsp.rm(root, { recursive: true, force: true })
    folders.delete(root)
    throw new Error(`Could not start WebKitWebDriver. Last attempt: ${last}`)
  }

  constructor(base, child, root, dirs, env) {
    this.base = base
    this.child = child
    this.root = root
    this.dirs = dirs
    this.env = env
    this.session = null
  }

  async newSession(args = ['--automation']) {
    try {
      this.session = await WebDriver.newSession(this.base, { binary: BIN, args })
    } catch (err) {
      err.message += `\n${this.child.describe()}`
      throw err
    }
    // The page's own module is added by its first script once pdf.js's worker
    // is started, and may run after the page has loaded: a session begins
    // once the app is up (a page that cannot be asked, or never gets there,
    // is left to the test).
    const up = "return !!document.querySelector('#root')?.__vue_app__"
    const deadline = Date.now() + 10000
    while (Date.now() < deadline && (await this.session.executeSync(up).catch(() => true)) === false) await sleep(10)
    return this.session
  }

  output() {
    return this.child.describe()
  }

  async stop() {
    try {
      // Closing the session closes the program's window and lets it exit.
      if (this.session) await Promise.race([this.session.deleteSession().catch(() => {}), sleep(5000)])
    } finally {
      await this.child.stop()
      // A web process on its way out may still be writing its caches there.
      await fsp.rm(this.root, { recursive: true, force: true, maxRetries: 10 })
      folders.delete(this.root)
    }
  }
}

// One program start on its own display: the usual shape of a test file.
// options.args: program arguments after --automation; options.env: added to its environment.
export async function launchApp(options = {}) {
  const display = await Display.start()
  let driver
  const args = ['--automation', ...(options.args ?? [])]
  try {
    driver = await Driver.start(display, options.env)
    const session = await driver.newSession(args)
    await session.setTimeouts({ script: 20000 })
    return {
      display,
      driver,
      session,
      // Ends the program and starts it again with the same folders.
      async restart() {
        // The old program's web processes are orphaned when it exits: wait
        // for them (by pid) so they do not hold the private folders.
        const old = descendants(driver.child.pid)
        await driver.session.deleteSession()
        const deadline = Date.now() + 5000
        while (Date.now() < deadline && old.some(alive)) await sleep(50)
        for (const pid of old) if (alive(pid)) kill(pid, 'SIGKILL')
        this.session = await driver.newSession(args)
        await this.session.setTimeouts({ script: 20000 })
        return this.session
      },
      async stop() {
        try {
          await driver.stop()
        } finally {
          await display.stop()
        }
      },
    }
  } catch (err) {
    if (driver) await driver.stop().catch(() => {})
    await display.stop()
    throw err
  }
}

// Waits until check() answers something truthy, or fails with what it saw last.
export async function until(check, what, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs
  let last
  for (;;) {
    last = await check()
    if (last) return last
    if (Date.now() > deadline) throw new Error(`Timed out waiting for ${what}; last saw ${JSON.stringify(last)}`)
    await sleep(100)
  }
}

// Waits until read() answers the same value, not null, twice gapMs apart (a
// scroll come to rest, a view done drawing); fails as until does.
export async function steady(read, what, { gapMs = 100, timeoutMs = 10000 } = {}) {
  let last = await read()
  return until(async () => {
    await sleep(gapMs)
    const now = await read()
    const same = now !== null && now === last
    last = now
    return same
  }, what, timeoutMs)
}

// The name the build gave an emitted asset, e.g. "pdf.worker.min-HASH.mjs".
export function assetName(pattern) {
  const dir = path.join(WEB_DIST, 'assets')
  const names = fs.existsSync(dir) ? fs.readdirSync(dir).filter((name) => pattern.test(name)) : []
  if (names.length !== 1) throw new Error(`Expected one asset matching ${pattern} in ${dir}, found ${names.length}`)
  return names[0]
}

// A suite that starts the program once for all its checks (a start costs seconds)
// and prints the driver's output when one of them fails.
export function programSuite(name, body, options = {}) {
  describe(name, () => {
    const suite = { app: null }
    let failed = false
    suite.check = (title, fn) =>
      test(title, { timeout: 60000 }, async () => {
        try {
          await fn()
        } catch (err) {
          failed = true
          throw err
        }
      })
    before(async () => {
      suite.app = await launchApp(typeof options === 'function' ? await options() : options)
    }, { timeout: 90000 })
    after(async () => {
      if (failed && suite.app) console.error(suite.app.driver.output())
      await suite.app?.stop()
    }, { timeout: 30000 })
    body(suite)
  })
}
