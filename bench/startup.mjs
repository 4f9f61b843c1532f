// Start-up time of the real program: from just before WebDriver asks for a
// new session (which starts the program) to the page's first paint.
// Each run starts the program with fresh home and XDG folders.
// Usage: node bench/startup.mjs [runs]   (BREVANE_BIN picks the binary)
import { BIN, Display, Driver } from '../tests/e2e/harness.mjs'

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

const display = await Display.start()
const results = []
try {
  console.log(`brevane start-up: ${BIN}, ${runs} runs`)
  for (let run = 1; run <= runs; run++) {
    const driver = await Driver.start(display)
    try {
      const start = now()
      const session = await driver.newSession()
      const sessionMs = now() - start
      await session.setTimeouts({ script: 30000 })
      const paint = await session.executeAsync(FIRST_PAINT)
      const paintMs = paint.at - start
      results.push({ sessionMs, paintMs, source: paint.source })
      console.log(
        `run ${run}: first paint ${paintMs.toFixed(0)} ms (${paint.source}), session created in ${sessionMs.toFixed(0)} ms`,
      )
    } finally {
      await driver.stop()
    }
  }
} finally {
  await display.stop()
}

const sources = [...new Set(results.map((r) => r.source))].join(', ')
console.log(`median first paint: ${median(results.map((r) => r.paintMs)).toFixed(0)} ms (${sources})`)
console.log(`median session creation: ${median(results.map((r) => r.sessionMs)).toFixed(0)} ms`)
