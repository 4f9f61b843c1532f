// Start-up time of the real program: from just before WebDriver asks for a
// new session (which starts the program) to the page's first paint, beside
// the floor of this stack: a bare WebKitGTK window started the same way and
// showing a small static page. Runs alternate, the program first; each
// starts with fresh home and XDG folders.
// Usage: node bench/startup.mjs [runs]   (BREVANE_BIN picks the binary)
import { BIN, Display, Driver } from '../tests/e2e/harness.mjs'
import { MINIBROWSER, openPeer, PEER_ENV, servePeer } from './webkitPeer.mjs'

const runs = Number(process.argv[2] ?? 5)

const now = () => performance.timeOrigin + performance.now()

// The first paint as the page saw it, in epoch milliseconds. Where the engine
// reports no paint timing, the first animation frame after load stands in.
const FIRST_PAINT = `
  const done = arguments[0]
  const pick = () => {
    const entries = performance.getEntriesByType('paint')
    return entries.find((e) => e.name === 'first-contentful-paint') || entries.find((e) => e.name === 'first-paint')
  }
  const afterLoad = () => {
    let frame = null
    requestAnimationFrame(() => { frame = performance.timeOrigin + performance.now() })
    // Paint entries can arrive a little after load; give them a second.
    const started = performance.now()
    const poll = () => {
      const entry = pick()
      if (entry) return done({ source: entry.name, at: performance.timeOrigin + entry.startTime })
      if (frame !== null && performance.now() - started > 1000)
        return done({ source: 'first animation frame after load', at: frame })
      setTimeout(poll, 20)
    }
    poll()
  }
  if (document.readyState === 'complete') afterLoad()
  else addEventListener('load', afterLoad, { once: true })`

function median(values) {
  const sorted = [...values].sort((a, b) => a - b)
  const mid = sorted.length >> 1
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2
}

// The same work: the program drew its window's content, the peer its page.
const OURS_SHOWN = "return document.querySelector('#root')?.children.length > 0"
const PEER_SHOWN = "return document.getElementById('static')?.textContent === 'A small static page'"

async function once(display, peer) {
  const driver = await Driver.start(display, peer ? PEER_ENV : {})
  try {
    const start = now()
    const session = peer ? await openPeer(driver, `${peer}/static.html`) : await driver.newSession()
    const sessionMs = now() - start
    await session.setTimeouts({ script: 30000 })
    const paint = await session.executeAsync(FIRST_PAINT)
    if (!(await session.executeSync(peer ? PEER_SHOWN : OURS_SHOWN))) throw new Error(`${peer ? 'the bare window' : 'the program'} did not show its page`)
    return { sessionMs, paintMs: paint.at - start, source: paint.source }
  } finally {
    await driver.stop()
  }
}

const display = await Display.start()
const server = await servePeer()
const results = []
try {
  console.log(`brevane start-up: ${BIN}, against ${MINIBROWSER} showing a static page, ${runs} runs`)
  for (let run = 1; run <= runs; run++) {
    const ours = await once(display, null)
    const peer = await once(display, server.base)
    results.push({ ours, peer, ratio: ours.paintMs / peer.paintMs })
    console.log(
      `run ${run}: first paint ${ours.paintMs.toFixed(0)} ms (${ours.source}), bare window ${peer.paintMs.toFixed(0)} ms (${peer.source}), ratio ${(ours.paintMs / peer.paintMs).toFixed(2)}`,
    )
  }
} finally {
  await server.close()
  await display.stop()
}

const sources = [...new Set(results.flatMap((r) => [r.ours.source, r.peer.source]))].join(', ')
console.log(`median first paint: ${median(results.map((r) => r.ours.paintMs)).toFixed(0)} ms, bare WebKitGTK window ${median(results.map((r) => r.peer.paintMs)).toFixed(0)} ms (${sources})`)
console.log(`median ratio of the runs (program / bare window): ${median(results.map((r) => r.ratio)).toFixed(2)}`)
console.log(`median session creation: ${median(results.map((r) => r.ours.sessionMs)).toFixed(0)} ms, bare window ${median(results.map((r) => r.peer.sessionMs)).toFixed(0)} ms`)
