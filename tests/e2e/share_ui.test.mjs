// Two real programs share an office as two people would: A hosts and shows a
// pairing code, B pairs by typing it, signs in and opens a library document;
// marks drawn or moved on one desk appear on the other; B changes the page
// order (checking the pages out, which A is shown, also in its library and
// history), saves it back as a new version, A restores the old version from
// its history, A revokes B's computer (B is told so and pairs again), and B's
// banner shows the lost link when A stops hosting.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { launchApp, until } from './harness.mjs'
import { acceptAgreement, click, command, pointer, run, STORE, visible, chooseMenu, pointerAt } from './page.mjs'

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-share-ui-'))
const library = path.join(folder, 'library')
fs.mkdirSync(library)
execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-sPAPERSIZE=letter', '-o', path.join(library, 'Lease.pdf'), '-c',
  '/Helvetica findfont 24 scalefont setfont 72 700 moveto (First page) show showpage 72 700 moveto (Second page) show showpage'])
// Hosting would advertise through the machine's mDNS responder: both run unadvertised.
const ENV = { env: { DBUS_SYSTEM_BUS_ADDRESS: 'unix:path=/nonexistent/brevane-test-bus' } }
const PASSWORD = 'a long enough secret'

const SHARE = "document.querySelector('#root').__vue_app__.config.globalProperties.$pinia._s.get('share')"
const marks = (session) => run(session, `const d = ${STORE}.activeDocument; return d ? JSON.parse(JSON.stringify(d.pages.flatMap((p) => p.annotations || []))) : []`)
const text = (session, css) => run(session, 'return document.querySelector(arguments[0])?.textContent.trim() ?? null', [css])
async function drag(session, from, to, steps = 6, pause = 0) {
  const actions = [pointerAt(from), { type: 'pointerDown', button: 0 }]
  for (let i = 1; i <= steps; i++) actions.push(pointerAt({ x: from.x + ((to.x - from.x) * i) / steps, y: from.y + ((to.y - from.y) * i) / steps }))
  if (pause) actions.push({ type: 'pause', duration: pause })
  actions.push({ type: 'pointerUp', button: 0 })
  await pointer(session, actions)
}
const frameOf = (session, page) =>
  run(session, `const f = document.querySelector('.pdf-page-wrapper[data-page="${page}"]'); const r = f.getBoundingClientRect()
    return { left: r.left, top: r.top, zoom: ${STORE}.activeDocument.zoom }`)
const at = (f, x, y) => ({ x: f.left + x * f.zoom, y: f.top + y * f.zoom })
const centre = (session, css) =>
  run(session, 'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }', [css])
// Clicks into the field, selects what it holds and types over it, key by key.
async function type(session, css, value) {
  await click(session, css)
  await run(session, 'document.querySelector(arguments[0]).select()', [css])
  await session.pressKeys([...value])
}
async function share(session, name, args = {}) {
  const answer = await command(session, name, JSON.stringify(args))
  assert.equal(answer.status, 200, answer.text)
  return JSON.parse(answer.text)
}
const pageOrder = (session) => run(session, `return ${STORE}.activeDocument.pages.map((p) => p.originalPageIndex)`)
async function openFromLibrary(session) {
  await chooseMenu(session, 'file', 'office-library')
  await until(() => visible(session, '.office-library-modal .library-open'), 'the library list', 15000)
  await click(session, '.office-library-modal .library-open')
  await until(async () => (await run(session, `return ${STORE}.activeDocument?.shared?.docId ?? null`)) && visible(session, '.pdf-page-wrapper[data-page="1"]'), 'the library document open', 20000)
  await until(() => run(session, `const app = ${STORE}; return !!app.liveMarkup[app.activeDocument.id]`), 'live markup')
}

describe('an office shared between two desktops', () => {
  let A
  let B
  let failed = false
  const a = () => A.session
  const b = () => B.session
  const check = (title, fn) => test(title, { timeout: 90000 }, async () => {
    try {
      await fn()
    } catch (err) {
      failed = true
      throw err
    }
  })

  before(async () => {
    ;[A, B] = await Promise.all([launchApp(ENV), launchApp(ENV)])
    await Promise.all([acceptAgreement(A.session), acceptAgreement(B.session)])
  }, { timeout: 120000 })
  after(async () => {
    if (failed) {
      if (A) console.error('A:', A.driver.output())
      if (B) console.error('B:', B.driver.output())
    }
    await Promise.all([A?.stop(), B?.stop()])
    fs.rmSync(folder, { recursive: true, force: true })
  }, { timeout: 30000 })

  let code = ''
  let address = ''
  check('A hosts the office and shows a pairing code', async () => {
    // The office itself: its folder (a portal picker on a desktop), its name and one person.
    await share(a(), 'share_set_library', { folder: library })
    await share(a(), 'share_set_office_name', { name: 'North' })
    await share(a(), 'share_add_person', { login: 'bob', displayName: 'Bob Baker', role: 'editor', password: PASSWORD })

    await chooseMenu(a(), 'file', 'sharing')
    await until(() => visible(a(), '.sharing-modal'), 'the sharing dialog')
    await click(a(), '.sharing-tab-host')
    await click(a(), '.sharing-start')
    await until(() => visible(a(), '.sharing-add-computer'), 'hosting on', 15000)
    await click(a(), '.sharing-add-computer')
    code = await until(() => text(a(), '.sharing-pairing-code'), 'the pairing code')
    assert.match(code, /^[A-Z0-9]{4}-?[A-Z0-9]{4}$/)
    address = (await share(a(), 'share_status')).hosting.address
    assert.ok(address)
    assert.match(await text(a(), '.office-banner'), /North/)
  })

  check('B pairs with the typed code after a wrong one, and signs in', async () => {
    await chooseMenu(b(), 'file', 'sharing')
    await until(() => visible(b(), '.sharing-modal .sharing-by-address'), 'the desk tab')
    await click(b(), '.sharing-by-address input')
    // Nothing listens at port 1: the refusal says so, and nothing is paired.
    await type(b(), '.sharing-address', '127.0.0.1:1')
    await type(b(), '.sharing-code', code)
    await click(b(), '.sharing-pair')
    assert.match(await until(() => text(b(), '.sharing-error'), 'the refusal of a dead address', 15000), /Connection problem/)
    assert.deepEqual((await share(b(), 'share_status')).known_hosts, [])

    await type(b(), '.sharing-address', address.replace(/^0\.0\.0\.0/, '127.0.0.1'))
    const wrong = code.replace(/[A-Z0-9]/, (c) => (c === 'A' ? 'B' : 'A'))
    await type(b(), '.sharing-code', wrong)
    await click(b(), '.sharing-pair')
    const said = await until(async () => {
      const now = await text(b(), '.sharing-error')
      return now && /tries/.test(now) ? now : null
    }, 'the refusal of a wrong code', 15000)
    assert.match(said, /tries are left/)
    assert.match(said, /\d/)

    await type(b(), '.sharing-code', code)
    await click(b(), '.sharing-pair')
    await until(() => visible(b(), '.sharing-sign-in-form .sharing-login'), 'the sign-in form', 15000)
    await type(b(), '.sharing-login', 'bob')
    await type(b(), '.sharing-password', PASSWORD)
    await click(b(), '.sharing-connect')
    await until(() => visible(b(), '.sharing-connected'), 'connected', 15000)
    assert.match(await text(b(), '.office-banner'), /North.*Bob Baker|Bob Baker.*North/)
    await click(b(), '.sharing-modal .gtk-dialog-close')
    await click(a(), '.sharing-modal .gtk-dialog-close')
    // A counts one connected computer.
    await until(async () => /1/.test((await text(a(), '.office-banner-count')) ?? ''), 'one computer on A\'s banner', 10000)
  })

  let drawn = null
  check('B draws a rectangle on a library document and A sees it', async () => {
    await openFromLibrary(b())
    await openFromLibrary(a())
    for (const s of [a(), b()]) await run(s, `const app = ${STORE}; app.setZoom(app.activeDocument.id, 1)`)
    await until(async () => (await frameOf(b(), 1)).zoom === 1, 'zoom 100%')
    const f = await frameOf(b(), 1)
    await click(b(), '.toolbar-button[data-tool="rectangle"]')
    await drag(b(), at(f, 100, 200), at(f, 250, 300))
    drawn = await until(async () => (await marks(b())).find((m) => m.type === 'rectangle'), 'the rectangle on B')
    const seen = await until(async () => (await marks(a())).find((m) => m.id === drawn.id), 'the rectangle on A', 5000)
    assert.ok(Math.abs(seen.x - drawn.x) < 0.01 && Math.abs(seen.width - drawn.width) < 0.01, JSON.stringify({ seen, drawn }))
    await until(() => visible(a(), `.pdf-page-wrapper[data-page="1"] [data-annotation-id="${drawn.id}"]`), 'the rectangle drawn on A\'s page')
    // Neither desk is asked to save: the markup is in the office.
    assert.equal(await run(a(), `return ${STORE}.activeDocument.isModified`), false)
  })

  check('A moves the rectangle and B sees the move', async () => {
    await click(a(), '.toolbar-button[data-tool="select"]')
    const f = await frameOf(a(), 1)
    await drag(a(), at(f, drawn.x + drawn.width / 2, drawn.y + 2), at(f, drawn.x + drawn.width / 2 + 60, drawn.y + 42))
    const moved = await until(async () => {
      const m = (await marks(a())).find((x) => x.id === drawn.id)
      return m && Math.abs(m.x - drawn.x - 60) < 1.5 ? m : null
    }, 'the move on A')
    await until(async () => {
      const m = (await marks(b())).find((x) => x.id === drawn.id)
      return m && Math.abs(m.x - moved.x) < 0.01 && Math.abs(m.y - moved.y) < 0.01
    }, 'the move on B', 5000)
    // A lets go of the mark: clicking the empty page drops the selection and its hold.
    await pointer(a(), [pointerAt(at(f, 500, 650)), { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }])
  })

  check('B changes the page order, A is told who has the pages, B saves it as a new version', async () => {
    await until(() => visible(b(), '.page-thumb:nth-child(2)'), 'the thumbnails on B')
    const from = await centre(b(), '.page-thumb:nth-child(2)')
    const to = await centre(b(), '.page-thumb:nth-child(1)')
    await drag(b(), from, { x: to.x, y: to.y - 20 }, 12, 300)
    await until(async () => (await pageOrder(b())).join() === '1,0', 'page 2 first on B')
    await until(() => run(b(), `return ${STORE}.activeDocument.shared.checkedOut === true`), 'B holds the check-out', 10000)
    await until(() => visible(b(), '.checkout-pill.mine'), 'B\'s pill')
    const pill = await until(() => text(a(), '.checkout-pill'), 'A\'s check-out pill', 10000)
    assert.match(pill, /Bob Baker/)
    // A turning a page meanwhile is told who has the pages, and the page turns back.
    await until(() => visible(a(), '.page-thumb:nth-child(1) .page-thumb-rotate-right'), 'A\'s page tools')
    await click(a(), '.page-thumb:nth-child(1) .page-thumb-rotate-right')
    assert.match(await until(() => text(a(), '.office-toast'), 'the notice on A', 10000), /Bob Baker is changing the pages/)
    await until(async () => (await run(a(), `return ${STORE}.activeDocument.pages.map((p) => p.rotation).join()`)) === '0,0', 'A\'s page turned back', 10000)
    assert.equal(await run(a(), `return ${STORE}.activeDocument.isModified`), false)
    // A's library and history say who has the pages checked out.
    await chooseMenu(a(), 'file', 'office-library')
    assert.equal(await until(() => text(a(), '.office-library-modal .library-badge.checkout'), 'the check-out badge on A', 10000), 'Checked out by Bob Baker')
    await click(a(), '.office-library-modal .gtk-dialog-close')
    await chooseMenu(a(), 'file', 'document-history')
    assert.equal(await until(() => text(a(), '.version-history-modal .history-checked-out'), 'the check-out line in A\'s history', 10000),
      'Bob Baker is changing the pages. You can read this document until they save.')
    await click(a(), '.version-history-modal .gtk-dialog-close')
    await until(async () => !(await visible(a(), '.version-history-modal')), 'the history closed on A')

    await b().pressKeys(['s'], ['\uE009'])
    await until(() => run(b(), `const d = ${STORE}.activeDocument; return d.shared.checkedOut === false && d.shared.version > 1 && !d.isModified`), 'B checked in', 15000)
    await until(async () => !(await visible(a(), '.checkout-pill')), 'the pill gone on A', 10000)
    // A had no changes of its own: it now shows the new page order.
    await until(async () => {
      const head = await run(a(), `return ${STORE}.activeDocument.pages.length`)
      return head === 2 && (await run(a(), `return ${STORE}.activeDocument.shared.version`)) > 1
    }, 'A reloaded the new version', 15000)
  })

  check('A\'s history lists the new version and restores the old one', async () => {
    await chooseMenu(a(), 'file', 'document-history')
    await until(() => visible(a(), '.version-history-modal .history-entry'), 'the history')
    const entries = await run(a(), `return [...document.querySelectorAll('.history-entry')].map((e) => ({ v: Number(e.dataset.version), text: e.textContent }))`)
    const newest = entries.find((e) => /Current/.test(e.text))
    assert.ok(newest && /Pages changed/.test(newest.text), JSON.stringify(entries))
    const older = entries.find((e) => e.v < newest.v)
    assert.ok(older, JSON.stringify(entries))
    await click(a(), `.history-entry[data-version="${older.v}"] .history-restore`)
    await until(() => visible(a(), '.message-dialog .message-ok'), 'the restore question')
    await click(a(), '.message-dialog .message-ok')
    await until(() => run(a(), `return [...document.querySelectorAll('.history-entry')].some((e) => /Restored from version ${older.v}/.test(e.textContent) && /Current/.test(e.textContent))`), 'the restored version current', 15000)
    await click(a(), '.version-history-modal .gtk-dialog-close')
    // B follows: its copy is the original order again.
    await until(async () => (await pageOrder(b())).join() === '0,1' && (await run(b(), `return ${STORE}.activeDocument.shared.version`)) > 2, 'B has the restored version', 15000)
  })

  check('A revokes B\'s computer: B is told, its banner no longer says signed in, and B pairs again', async () => {
    await chooseMenu(a(), 'file', 'sharing')
    await until(() => visible(a(), '.sharing-device .sharing-revoke'), 'B\'s computer on A', 10000)
    await click(a(), '.sharing-device .sharing-revoke')
    await until(() => visible(a(), '.message-dialog .message-ok'), 'the revoke question')
    await click(a(), '.message-dialog .message-ok')
    await until(() => visible(b(), '.message-dialog'), 'the notice on B', 15000)
    assert.match(await text(b(), '.message-dialog .message-text'), /North revoked this computer's pairing/)
    const banner = await until(() => text(b(), '.office-banner.lost'), 'the revoked link on B\'s banner')
    assert.match(banner, /North revoked this computer's pairing, so you are no longer signed in/)
    assert.doesNotMatch(banner, /Bob Baker/)
    assert.equal(await run(b(), `return ${SHARE}.isConnected`), false)
    await click(b(), '.message-dialog .message-ok')

    // A new code from A, and B is back as before.
    await click(a(), '.sharing-add-computer')
    const again = await until(async () => {
      const now = await text(a(), '.sharing-pairing-code')
      return now && now !== code ? now : null
    }, 'a new pairing code')
    await chooseMenu(b(), 'file', 'sharing')
    await until(() => visible(b(), '.sharing-modal .sharing-by-address'), 'the desk tab')
    if (!(await run(b(), "return document.querySelector('.sharing-by-address input').checked"))) await click(b(), '.sharing-by-address input')
    await type(b(), '.sharing-address', address.replace(/^0\.0\.0\.0/, '127.0.0.1'))
    await type(b(), '.sharing-code', again)
    await click(b(), '.sharing-pair')
    await until(() => visible(b(), '.sharing-sign-in-form .sharing-login'), 'the sign-in form', 15000)
    await type(b(), '.sharing-login', 'bob')
    await type(b(), '.sharing-password', PASSWORD)
    await click(b(), '.sharing-connect')
    await until(() => visible(b(), '.sharing-connected'), 'connected again', 15000)
    assert.match(await text(b(), '.office-banner'), /North.*Bob Baker|Bob Baker.*North/)
    await click(b(), '.sharing-modal .gtk-dialog-close')
    await click(a(), '.sharing-modal .gtk-dialog-close')
  })

  check('B\'s banner shows the lost link when A stops hosting', async () => {
    await chooseMenu(a(), 'file', 'sharing')
    await until(() => visible(a(), '.sharing-stop'), 'the stop button')
    await click(a(), '.sharing-stop')
    await until(() => visible(a(), '.sharing-start'), 'hosting off')
    await until(() => visible(b(), '.message-dialog'), 'the lost-connection notice on B', 15000)
    assert.match(await text(b(), '.message-dialog .message-text'), /North/)
    assert.match(await until(() => text(b(), '.office-banner.lost'), 'the lost link on B\'s banner'), /North/)
    assert.equal(await run(b(), `return ${SHARE}.isConnected`), false)
    // The marks B had are still there.
    assert.ok((await marks(b())).some((m) => m.id === drawn.id))
  })
})
