// A private session bus with the real desktop portal and the test FileChooser
// backend (tests/support/portal_backend.py), for checks that choose or save
// files through the file chooser. What it starts is stopped by stopPortal().
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { REPO } from './harness.mjs'

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
const started = []

function start(command, args, env) {
  const child = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe'] })
  started.push(child)
  return child
}
function firstLine(child, pattern) {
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

/** The chooser's next answer: the files (or folder) chosen; response 1 is a cancel. */
export const answerChooser = (dir, paths, response = 0) =>
  fs.writeFileSync(path.join(dir, 'answer.json'), JSON.stringify({ response, uris: paths.map((p) => `file://${p}`) }))

/** Starts the bus, the backend and the portal in dir; answers the program's environment. */
export async function startPortal(dir, paths = []) {
  fs.mkdirSync(path.join(dir, 'portals'), { recursive: true })
  fs.writeFileSync(
    path.join(dir, 'portals', 'test.portal'),
    '[portal]\nDBusName=org.freedesktop.impl.portal.desktop.test\nInterfaces=org.freedesktop.impl.portal.FileChooser\nUseIn=test\n',
  )
  answerChooser(dir, paths)
  const bus = start('dbus-daemon', ['--session', '--nofork', '--print-address=1'], process.env)
  const address = (await firstLine(bus, /^(unix:[^\n]+)\n/m)).trim()
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address, XDG_DESKTOP_PORTAL_DIR: path.join(dir, 'portals'), XDG_CURRENT_DESKTOP: 'test' }
  const backend = start('/usr/bin/python3', [path.join(REPO, 'tests/support/portal_backend.py'), dir], env)
  await firstLine(backend, /ready/)
  start('/usr/libexec/xdg-desktop-portal', ['-r'], env)
  return { DBUS_SESSION_BUS_ADDRESS: address, XDG_CURRENT_DESKTOP: 'test', XDG_DESKTOP_PORTAL_DIR: path.join(dir, 'portals') }
}

export async function stopPortal() {
  for (const child of started.splice(0).reverse()) if (child.exitCode === null) child.kill('SIGTERM')
  await sleep(200)
}
