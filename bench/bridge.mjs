// The hop of document bytes between the page and the native side, in the real
// program: writing a document with write_pdf_file and reading it back with
// read_pdf_file, once as the bridge used to send them (Base64 text inside the
// JSON arguments, a JSON array of numbers back) and once as binary parts (the
// framed body, a raw answer). Each hop is timed in the page from the first
// conversion to the bytes in hand; the written file and the bytes read back
// are checked against what was sent. A build without binary parts (an older
// one) is measured in the older form only.
// Usage: node bench/bridge.mjs [megabytes...]   (BREVANE_BIN / BREVANE_WEB_DIST pick the build)
import crypto from 'node:crypto'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { launchApp } from '../tests/e2e/harness.mjs'

const sizes = process.argv.slice(2).map(Number).filter((n) => n > 0)
const MEGABYTES = sizes.length ? sizes : [8, 32]
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-bench-bridge-'))

// In the page: both forms of both hops, each answering its time and the
// SHA-256 of the bytes sent and of the bytes read back.
const HOPS = `
const [size, file, form, done] = arguments
const bytes = new Uint8Array(size)
for (let i = 0, x = 7; i < size; i++) { x = (x * 1103515245 + 12345) >>> 0; bytes[i] = x >>> 24 }
const hex = async (b) => Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', b)), (v) => v.toString(16).padStart(2, '0')).join('')
const token = window.__BREVANE__.token
const post = (name, type, body, accept) =>
  fetch('/__cmd/' + name, { method: 'POST', headers: { 'Content-Type': type, 'X-Brevane-Token': token, ...(accept ? { Accept: accept } : {}) }, body })
const check = async (r) => { if (r.status !== 200) throw new Error(r.status + ' ' + (await r.text())) ; return r }
;(async () => {
  const sent = await hex(bytes)
  let t0 = performance.now()
  if (form === 'old') {
    const pieces = []
    for (let i = 0; i < bytes.length; i += 32768) pieces.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 32768)))
    await check(await post('write_pdf_file', 'application/json', JSON.stringify({ path: file, data: btoa(pieces.join('')) })))
  } else {
    const json = new TextEncoder().encode(JSON.stringify({ path: file, data: { $part: 0 } }))
    const head = new TextEncoder().encode(json.length + ' ' + bytes.length + '\\n')
    const body = new Uint8Array(head.length + json.length + bytes.length)
    body.set(head); body.set(json, head.length); body.set(bytes, head.length + json.length)
    await check(await post('write_pdf_file', 'application/x-brevane-parts', body))
  }
  const write = performance.now() - t0
  t0 = performance.now()
  let back
  if (form === 'old') {
    const r = await check(await post('read_pdf_file', 'application/json', JSON.stringify({ path: file })))
    back = Uint8Array.from(JSON.parse(await r.text()))
  } else {
    const r = await check(await post('read_pdf_file', 'application/json', JSON.stringify({ path: file }), 'application/x-brevane-parts'))
    back = new Uint8Array(await r.arrayBuffer())
  }
  const read = performance.now() - t0
  done({ write, read, sent, back: await hex(back) })
})().catch((e) => done({ failed: String(e) }))`

const sha = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex')

try {
  const app = await launchApp({})
  const rows = []
  try {
    const { session } = app
    await session.setTimeouts({ script: 600000 })
    for (const mb of MEGABYTES) {
      for (const form of ['old', 'new']) {
        const file = path.join(folder, `${form}-${mb}.pdf`)
        const r = await session.executeAsync(HOPS, [mb << 20, file, form])
        if (r.failed) {
          if (form === 'new') {
            rows.push({ mb, form, missing: r.failed })
            continue
          }
          throw new Error(`${form} form, ${mb} MB: ${r.failed}`)
        }
        if (sha(file) !== r.sent) throw new Error(`${form} form, ${mb} MB: the written file is not the bytes sent`)
        if (r.back !== r.sent) throw new Error(`${form} form, ${mb} MB: the bytes read back are not the file`)
        fs.rmSync(file)
        rows.push({ mb, form, ...r })
      }
    }
  } finally {
    await app.stop()
  }
  const name = { old: 'Base64 / number array', new: 'binary parts' }
  for (const r of rows) {
    if (r.missing) console.log(`${r.mb} MB, ${name[r.form]}: not in this build (${r.missing.slice(0, 80)})`)
    else console.log(`${r.mb} MB, ${name[r.form]}: write_pdf_file ${r.write.toFixed(0)} ms, read_pdf_file ${r.read.toFixed(0)} ms`)
  }
  for (const mb of MEGABYTES) {
    const [o, n] = ['old', 'new'].map((f) => rows.find((r) => r.mb === mb && r.form === f && !r.missing))
    if (o && n) console.log(`${mb} MB: binary parts take ${(n.write / o.write).toFixed(2)} x the write and ${(n.read / o.read).toFixed(2)} x the read`)
  }
} finally {
  fs.rmSync(folder, { recursive: true, force: true })
}
