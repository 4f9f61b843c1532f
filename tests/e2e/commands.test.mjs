// Commands called from the page the way the front end calls them.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { programSuite } from './harness.mjs'
import { command } from './page.mjs'

programSuite('commands from the page', (suite) => {
  const { check } = suite

  check('get_app_version answers the version as JSON', async () => {
    const answer = await command(suite.app.session, 'get_app_version')
    assert.equal(answer.status, 200)
    assert.match(answer.type, /^application\/json/)
    assert.equal(JSON.parse(answer.text), '2.5.0')
  })

  check('a raw answer arrives as the same bytes', async () => {
    const answer = await command(suite.app.session, 'automation_echo_raw', JSON.stringify({ data: 'AAEC/v8=' }))
    assert.equal(answer.status, 200)
    assert.match(answer.type, /^application\/octet-stream/)
    assert.deepEqual(answer.bytes, [0, 1, 2, 254, 255])

    // A few megabytes of every byte value, compared in the page.
    const mismatch = await suite.app.session.executeAsync(`
      const done = arguments[0]
      const bytes = new Uint8Array(4 << 20)
      for (let i = 0, x = 7; i < bytes.length; i++) { x = (x * 1103515245 + 12345) >>> 0; bytes[i] = x >>> 24 }
      let text = ''
      for (let i = 0; i < bytes.length; i += 32768) text += String.fromCharCode(...bytes.subarray(i, i + 32768))
      fetch('/__cmd/automation_echo_raw', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Brevane-Token': window.__BREVANE__.token },
        body: JSON.stringify({ data: btoa(text) }),
      }).then((r) => r.arrayBuffer()).then((buffer) => {
        const back = new Uint8Array(buffer)
        if (back.length !== bytes.length) return done('length ' + back.length)
        const at = back.findIndex((b, i) => b !== bytes[i])
        done(at < 0 ? null : 'byte ' + at)
      }, (e) => done(String(e)))`)
    assert.equal(mismatch, null)
  })

  check('document bytes go as a binary part and come back raw; JSON callers keep the old forms', async () => {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-parts-'))
    try {
      const file = path.join(folder, 'parts.pdf')
      // Every byte value, a newline and a brace among them, sent as the bridge frames it.
      const answer = await suite.app.session.executeAsync(
        `const [file, done] = arguments
         const bytes = new Uint8Array(70000).map((_, i) => (i * 131 + 7) % 256)
         const json = new TextEncoder().encode(JSON.stringify({ path: file, data: { $part: 0 } }))
         const frame = (head, extra = []) => {
           const h = new TextEncoder().encode(head)
           const body = new Uint8Array(h.length + json.length + bytes.length + extra.length)
           body.set(h); body.set(json, h.length); body.set(bytes, h.length + json.length); body.set(extra, h.length + json.length + bytes.length)
           return body
         }
         const post = (name, type, body, accept) => fetch('/__cmd/' + name, {
           method: 'POST', body,
           headers: { 'Content-Type': type, 'X-Brevane-Token': window.__BREVANE__.token, ...(accept ? { Accept: accept } : {}) },
         })
         ;(async () => {
           const written = await post('write_pdf_file', 'application/x-brevane-parts', frame(json.length + ' ' + bytes.length + '\\n'))
           const writtenText = await written.text()
           const short = await post('write_pdf_file', 'application/x-brevane-parts', frame(json.length + ' ' + (bytes.length + 5) + '\\n'))
           const raw = await post('read_pdf_file', 'application/json', JSON.stringify({ path: file }), 'application/x-brevane-parts')
           const back = new Uint8Array(await raw.arrayBuffer())
           const old = await post('read_pdf_file', 'application/json', JSON.stringify({ path: file }))
           const numbers = JSON.parse(await old.text())
           done({
             written: [written.status, writtenText],
             short: [short.status, await short.text()],
             raw: [raw.status, raw.headers.get('Content-Type'), back.length === bytes.length && back.every((b, i) => b === bytes[i])],
             old: [old.status, old.headers.get('Content-Type'), numbers.length === bytes.length && numbers.every((b, i) => b === bytes[i])],
           })
         })().catch((e) => done({ failed: String(e) }))`,
        [file],
      )
      assert.equal(answer.failed, undefined)
      assert.equal(answer.written[0], 200, answer.written[1])
      const want = Buffer.from(Array.from({ length: 70000 }, (_, i) => (i * 131 + 7) % 256))
      assert.ok(fs.readFileSync(file).equals(want), 'the file holds exactly the bytes sent')
      assert.equal(answer.short[0], 400)
      assert.match(JSON.parse(answer.short[1]), /^Could not read the arguments of command write_pdf_file: The request body ends early/)
      assert.deepEqual(answer.raw, [200, 'application/octet-stream', true])
      assert.equal(answer.old[0], 200)
      assert.match(answer.old[1], /^application\/json/)
      assert.equal(answer.old[2], true)
    } finally {
      fs.rmSync(folder, { recursive: true, force: true })
    }
  })

  const refusals = [
    { what: 'an unknown name', name: 'nope', reason: 'Command nope not found' },
    { what: 'a name in another case', name: 'Get_app_version', reason: 'Command Get_app_version not found' },
    { what: 'a name with a trailing space', name: 'get_app_version ', reason: 'Command get_app_version  not found' },
    {
      what: 'a missing argument',
      name: 'read_pdf_file',
      body: '{}',
      reason: 'invalid args `path` for command `read_pdf_file`: command read_pdf_file missing required key path',
    },
    {
      what: 'an argument of the wrong type',
      name: 'read_pdf_file',
      body: '{"path": 5}',
      starts: 'invalid args `path` for command `read_pdf_file`: invalid type: integer `5`, expected a string',
    },
    { what: 'a body that is not JSON', name: 'get_app_version', body: '{"oops', anyText: true },
  ]
  for (const { what, name, body = '{}', reason, starts, anyText } of refusals) {
    check(`refuses ${what} with status 400 and an error text`, async () => {
      const answer = await command(suite.app.session, name, body)
      assert.equal(answer.status, 400, answer.text)
      const value = JSON.parse(answer.text)
      if (reason !== undefined) assert.equal(value, reason)
      if (starts !== undefined) assert.ok(value.startsWith(starts), value)
      if (anyText) assert.ok(typeof value === 'string' && value.length > 5, answer.text)
    })
  }

  check('refuses a request without the token, or with a wrong one', async () => {
    for (const token of ['none', 'wrong']) {
      const answer = await command(suite.app.session, 'get_app_version', '{}', token)
      assert.equal(answer.status, 403, `token ${token}: ${answer.status} ${answer.text}`)
    }
  })
})
