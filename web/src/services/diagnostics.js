// Notes into the native diagnostics log; a note that cannot be made is dropped.
import { invoke } from './bridge.js'

const describe = (value) => {
  if (value instanceof Error) return value.message
  if (typeof value === 'string') return value
  try {
    return JSON.stringify(value) ?? String(value)
  } catch {
    return String(value)
  }
}

export async function note(stage, detail = '') {
  try {
    await invoke('note_diagnostic', { stage: String(stage), detail: describe(detail) })
  } catch {
    // diagnostics never get in the way
  }
}

export async function diagnosticsPath() {
  try {
    const [path, recording] = await invoke('diagnostics_path')
    return { path: String(path ?? ''), recording: recording === true }
  } catch {
    return { path: '', recording: false }
  }
}

export async function timed(stage, work, now = () => performance.now()) {
  const start = now()
  note(stage, 'started')
  try {
    const result = await work()
    note(stage, `finished in ${Math.round(now() - start)}ms`)
    return result
  } catch (err) {
    note(stage, `threw after ${Math.round(now() - start)}ms: ${describe(err)}`)
    throw err
  }
}
