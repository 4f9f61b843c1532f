// A private session bus with the real desktop portal and the test FileChooser
// backend of tests/support: the next file dialog answers what answer() last
// set, and every call the backend took is listed by requests().
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { REPO } from './harness.mjs'

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

export function firstLine(child, pattern) {
  return new Promise((resolve, reject) => {
    let seen = ''
    const timer = setTimeout(() => reject(new Error(`no ${pattern} from ${child.spawnargs[0]}: ${seen}`)), 10000)
    child.stdout.on('data', (chunk) => {
      seen += chunk
      const m = pattern.exec(seen)
      if (m) {
        clearTimeout(timer)
        resolve(m[1] ?? m[0])
      }
    })
  })
}

/**
 * @param {string} dir a folder of the test's own for the backend's files
 * @param {string|null} [chosen] the file the first dialog answers; null cancels
 * @returns {Promise<{env: object, answer: (file: string|null) => void, requests: () => object[], stop: () => Promise<void>}>}
 *   env: what the program's environment needs to use this portal
 */
export async function startFileChooserPortal(dir, chosen = null) {
  const started = []
  const start = (command, args, env) => {
    const child = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe'] })
    started.push(child)
    return child
  }
  const portals = path.join(dir, 'portals')
  fs.mkdirSync(portals, { recursive: true })
  fs.writeFileSync(
    path.join(portals, 'test.portal'),
    '[portal]\nDBusName=org.freedesktop.impl.portal.desktop.test\nInterfaces=org.freedesktop.impl.portal.FileChooser\nUseIn=test\n',
  )
  const answer = (file) =>
    fs.writeFileSync(path.join(dir, 'answer.json'), JSON.stringify(file ? { response: 0, uris: [`file://${file}`] } : { response: 1 }))
  const requests = () => {
    const file = path.join(dir, 'requests.jsonl')
    return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []
  }
  const stop = async () => {
    for (const child of started.reverse()) if (child.exitCode === null) child.kill('SIGTERM')
    await sleep(200)
  }
  answer(chosen)
  try {
    const bus = start('dbus-daemon', ['--session', '--nofork', '--print-address=1'], process.env)
    const address = (await firstLine(bus, /^(unix:[^\n]+)\n/m)).trim()
    const env = { DBUS_SESSION_BUS_ADDRESS: address, XDG_DESKTOP_PORTAL_DIR: portals, XDG_CURRENT_DESKTOP: 'test' }
    const backend = start('/usr/bin/python3', [path.join(REPO, 'tests/support/portal_backend.py'), dir], { ...process.env, ...env })
    await firstLine(backend, /ready/)
    start('/usr/libexec/xdg-desktop-portal', ['-r'], { ...process.env, ...env })
    return { env, answer, requests, stop }
  } catch (err) {
    await stop()
    throw err
  }
}

/** The chooser's next answer: the files (or folder) chosen; response 1 is a cancel. */
export const answerChooser = (dir, paths, response = 0) =>
  fs.writeFileSync(path.join(dir, 'answer.json'), JSON.stringify({ response, uris: paths.map((p) => `file://${p}`) }))

// For a file whose checks share one portal: started once, stopped by stopPortal().
const running = []

/** Starts the portal in dir answering paths; answers the program's environment. */
export async function startPortal(dir, paths = []) {
  const portal = await startFileChooserPortal(dir)
  running.push(portal)
  answerChooser(dir, paths)
  return portal.env
}

export async function stopPortal() {
  for (const portal of running.splice(0).reverse()) await portal.stop()
}
