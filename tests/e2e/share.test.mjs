// Office sharing as the page drives it: the program's own office, hosting and its
// pairing window, and protocol commands run on its own engine as the host.
import assert from 'node:assert/strict'
import { programSuite } from './harness.mjs'
import { command } from './page.mjs'

async function share(session, name, args = {}) {
  const answer = await command(session, name, JSON.stringify(args))
  return { status: answer.status, value: answer.text ? JSON.parse(answer.text) : null, text: answer.text }
}

programSuite('office sharing from the page', (suite) => {
  const { check } = suite

  check('a new office answers its status with every key', async () => {
    const { status, value } = await share(suite.app.session, 'share_status')
    assert.equal(status, 200)
    assert.deepEqual(Object.keys(value), ['hosting', 'office', 'known_hosts', 'session', 'set_aside'])
    assert.deepEqual(value.hosting, { on: false, address: null, fingerprint: null, pairing: null, connected: [], advertisement_error: null })
    assert.equal(value.office.name, '')
    assert.deepEqual(value.office.people, [])
    assert.deepEqual(value.known_hosts, [])
    assert.equal(value.session, null)
    // Nothing damaged was moved aside.
    assert.deepEqual(value.set_aside, [])
  })

  check('share_execute runs on the own engine as the host', async () => {
    const who = await share(suite.app.session, 'share_execute', { command: { command: 'whoami' } })
    assert.equal(who.status, 200)
    assert.equal(who.value.response, 'whoami')
    assert.equal(who.value.args.is_host, true)
    assert.equal(who.value.args.role, 'editor')

    // No library chosen yet: the engine's own refusal, as a Failure.
    const list = await share(suite.app.session, 'share_execute', { command: { command: 'list_documents' } })
    assert.equal(list.status, 400)
    assert.equal(list.value.key, 'share.library.none')
    assert.deepEqual(list.value.params, {})
  })

  const refusals = [
    { what: 'no command', args: {} },
    { what: 'a value that is no command', args: { command: { command: 'format_disk' } } },
  ]
  for (const { what, args } of refusals) {
    check(`share_execute with ${what} is refused with the argument text`, async () => {
      const answer = await share(suite.app.session, 'share_execute', args)
      assert.equal(answer.status, 400)
      assert.equal(typeof answer.value, 'string')
      assert.match(answer.value, /^invalid args `command` for command `share_execute`/)
    })
  }

  check('office administration answers the new status or its own failure', async () => {
    const named = await share(suite.app.session, 'share_set_office_name', { name: '  Front desk  ' })
    assert.equal(named.status, 200)
    assert.equal(named.value.office.name, 'Front desk')

    const added = await share(suite.app.session, 'share_add_person', {
      login: 'ann', displayName: 'Ann', role: 'editor', password: 'long enough secret',
    })
    assert.equal(added.status, 200)
    assert.deepEqual(added.value.office.people.map((p) => p.login), ['ann'])
    assert.ok(!added.text.includes('long enough secret'))

    const short = await share(suite.app.session, 'share_add_person', {
      login: 'bob', displayName: 'Bob', role: 'viewer', password: 'short',
    })
    assert.equal(short.status, 400)
    assert.deepEqual(short.value, {
      key: 'share.people.passwordShort',
      message: 'a password needs at least 8 characters',
      params: { count: 8 },
    })
  })

  check('hosting shows its fingerprint and a pairing window, and stops again', async () => {
    const on = await share(suite.app.session, 'share_start')
    assert.equal(on.status, 200, on.text)
    assert.equal(on.value.hosting.on, true)
    assert.match(on.value.hosting.fingerprint, /^[0-9a-f]{64}$/)
    try {
      const pairing = await share(suite.app.session, 'share_begin_pairing')
      assert.equal(pairing.status, 200, pairing.text)
      assert.ok(pairing.value.hosting.pairing.code.length > 0)
      assert.ok(pairing.value.hosting.pairing.seconds_left > 290)
      const cancelled = await share(suite.app.session, 'share_cancel_pairing')
      assert.equal(cancelled.value.hosting.pairing, null)
    } finally {
      const off = await share(suite.app.session, 'share_stop')
      assert.equal(off.status, 200, off.text)
      assert.equal(off.value.hosting.on, false)
    }
  })
}, {
  // Hosting would advertise through the machine's mDNS responder: point the
  // client library at a bus that is not there, so the host runs unadvertised.
  env: { DBUS_SYSTEM_BUS_ADDRESS: 'unix:path=/nonexistent/brevane-test-bus' },
})
