// Steps of long work put on the page's performance timeline, where a profiler
// (or the benchmark) reads how long each took. Never in the way of the work.
const clock = () => globalThis.performance

export async function measured(name, work) {
  const start = clock()?.now?.() ?? 0
  try {
    return await work()
  } finally {
    noteSpan(name, start)
  }
}

// A step that began at start (a reading of the clock) and ends now.
export function noteSpan(name, start) {
  try {
    clock()?.measure?.(name, { start, end: clock().now() })
  } catch {
    // A timeline that cannot take the entry loses only the figure.
  }
}
