// Damaged sharing files, as a person meets them. A damaged paired-hosts file: the window says
// the list could not be read and where the damaged copy was kept, the Sharing dialog offers
// pairing afresh, and the damaged bytes are still on disk beside the new list. A damaged
// office book: the Sharing dialog names it and offers to start afresh, which keeps it aside,
// says where, and lets hosting start.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, test } from 'node:test'
import { launchApp, until } from './harness.mjs'
import { acceptAgreement, chooseMenu, click, run, visible } from './page.mjs'

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-share-files-'))
const shareDir = path.join(folder, 'brevane', 'share')
fs.mkdirSync(shareDir, { recursive: true })
const DAMAGED = '[{"fingerprint":"aa","device_token":"KEEPME"'
fs.writeFileSync(path.join(shareDir, 'paired.json'), DAMAGED)
const text = (session, css) => run(session, 'return document.querySelector(arguments[0])?.textContent.trim() ?? null', [css])

let app = null
let host = null
const hostFolder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-share-files-host-'))
after(async () => {
  await app?.stop()
  await host?.stop()
  fs.rmSync(folder, { recursive: true, force: true })
  fs.rmSync(hostFolder, { recursive: true, force: true })
})

test('a damaged paired-hosts file is kept aside and named in a notice', { timeout: 90000 }, async () => {
  app = await launchApp({ env: { XDG_DATA_HOME: folder, DBUS_SYSTEM_BUS_ADDRESS: 'unix:path=/nonexistent/brevane-test-bus' } })
  const s = app.session
  // The notice comes with the window, before anything else is done.
  const kept = path.join(shareDir, 'paired.json.broken')
  const said = await until(async () => (await visible(s, '.message-dialog')) && text(s, '.message-dialog .message-text'), 'the notice', 15000)
  assert.match(said, /could not be read/)
  assert.ok(said.includes(kept), said)
  assert.equal(fs.readFileSync(kept, 'utf8'), DAMAGED)
  assert.equal(fs.existsSync(path.join(shareDir, 'paired.json')), false)
  await click(s, '.message-dialog .message-ok')
  await acceptAgreement(s)

  // The desk starts afresh: nothing paired, pairing offered; the kept copy is not touched.
  await chooseMenu(s, 'file', 'sharing')
  await until(() => visible(s, '.sharing-modal .sharing-look'), 'the pairing offer')
  assert.equal(await visible(s, '.sharing-known'), false)
  assert.equal(fs.readFileSync(kept, 'utf8'), DAMAGED)
  // Told once: opening the dialog again asks for the status again, without a second notice.
  await click(s, '.sharing-modal .gtk-dialog-close')
  await chooseMenu(s, 'file', 'sharing')
  await until(() => visible(s, '.sharing-modal .sharing-look'), 'the dialog again')
  assert.equal(await visible(s, '.message-dialog'), false)
})

test('a damaged office book is named, and Start Afresh keeps it aside and lets hosting start', { timeout: 90000 }, async () => {
  const officeDir = path.join(hostFolder, 'brevane', 'office')
  fs.mkdirSync(officeDir, { recursive: true })
  const book = path.join(officeDir, 'office.json')
  fs.writeFileSync(book, '{"name":"North","people":[')
  host = await launchApp({ env: { XDG_DATA_HOME: hostFolder, DBUS_SYSTEM_BUS_ADDRESS: 'unix:path=/nonexistent/brevane-test-bus' } })
  const s = host.session
  await acceptAgreement(s)
  await chooseMenu(s, 'file', 'sharing')
  const said = await until(() => text(s, '.sharing-modal .sharing-error'), 'the error in the Sharing dialog', 15000)
  assert.ok(said.includes(book), said)
  assert.match(said, /is damaged/)
  assert.doesNotMatch(said, /Connection problem/)
  await click(s, '.sharing-modal .sharing-afresh')
  const kept = `${book}.broken`
  const notice = await until(async () => (await visible(s, '.message-dialog')) && text(s, '.message-dialog .message-text'), 'the notice', 15000)
  assert.ok(notice.includes(kept), notice)
  assert.equal(fs.readFileSync(kept, 'utf8'), '{"name":"North","people":[')
  await click(s, '.message-dialog .message-ok')
  await click(s, '.sharing-tab-host')
  await click(s, '.sharing-start')
  await until(() => visible(s, '.sharing-add-computer'), 'hosting on', 15000)
  assert.equal(fs.readFileSync(kept, 'utf8'), '{"name":"North","people":[')
})
