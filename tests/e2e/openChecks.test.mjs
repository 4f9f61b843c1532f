// Opening documents in the real program while their checks run beside the
// load: from the command line and the Open dialog, a plain document opens, an
// encrypted one asks its password once and opens, one encrypted without a
// user password opens without asking, and a damaged one gets the repair
// question and opens repaired.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { programSuite, until } from './harness.mjs'
import { startFileChooserPortal } from './portal.mjs'
import { acceptAgreement, click, run, visible } from './page.mjs'

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-open-checks-'))

function gs(name, words, pages = 1) {
  const file = path.join(folder, name)
  execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-o', file, '-c',
    `/Helvetica findfont 36 scalefont setfont 1 1 ${pages} { pop 72 700 moveto (${words}) show showpage } for`])
  return file
}
const encrypted = (name, from, user) => {
  const file = path.join(folder, name)
  execFileSync('qpdf', ['--encrypt', user, 'owner-pw', '256', '--', from, file])
  return file
}
const plainPdf = gs('plain.pdf', 'Plain words', 60)
const lockedPdf = encrypted('locked.pdf', gs('locked-source.pdf', 'Locked words', 60), 'open sesame')
const chosenLockedPdf = encrypted('chosen-locked.pdf', gs('chosen-source.pdf', 'Chosen locked words'), 'second key')
const openPdf = encrypted('owner-only.pdf', gs('owner-source.pdf', 'Owner only words'), '')
// A file cut off before its cross-reference table and trailer: pdf.js cannot read it, the repair can.
const damagedPdf = path.join(folder, 'damaged.pdf')
execFileSync('qpdf', ['--qdf', '--object-streams=disable', gs('damaged-source.pdf', 'Damaged words'), path.join(folder, 'damaged-qdf.pdf')])
const whole = fs.readFileSync(path.join(folder, 'damaged-qdf.pdf'), 'latin1')
fs.writeFileSync(damagedPdf, whole.slice(0, whole.indexOf('\nxref\n') + 1), 'latin1')

let portal = null
after(async () => {
  await portal?.stop()
  fs.rmSync(folder, { recursive: true, force: true })
})

const tabs = (session) => run(session, "return [...document.querySelectorAll('.tab-title')].map((e) => e.textContent.trim())")
const pageWords = (session) =>
  run(session, "return [...document.querySelectorAll('.pdf-page-wrapper[data-page=\"1\"] .text-layer-item')].map((e) => e.textContent).join(' ')")

// The password prompt's showings are counted by the page as they happen.
const COUNT_PROMPTS = `if (!window.__prompts) {
    window.__prompts = 0
    let shown = false
    new MutationObserver(() => {
      const now = !!document.querySelector('#pdf-password')
      if (now && !shown) window.__prompts++
      shown = now
    }).observe(document.body, { childList: true, subtree: true })
  }`

// Types the password into the prompt as a person does and opens.
async function answerPassword(session, password) {
  await click(session, '#pdf-password')
  await session.pressKeys([...password])
  await click(session, '.password-open')
}

// The document opened shows its own page 1 with its words (its tab chosen), and no prompt comes back.
async function shownOnce(session, name, words) {
  await until(async () => (await tabs(session)).includes(name), `${name} as a tab`, 20000)
  await run(session, "[...document.querySelectorAll('.gtk-tab')].find((t) => t.querySelector('.tab-title').textContent.trim() === arguments[0]).click()", [name])
  await until(async () => (await run(session, "return document.querySelector('.gtk-tab.active .tab-title')?.textContent.trim()")) === name, `${name} shown`)
  await until(async () => new RegExp(words).test(await pageWords(session)), `the words of ${name}'s page 1`, 20000)
  await sleep(1000)
  assert.equal(await visible(session, '#pdf-password'), false)
}

programSuite(
  'opening documents while they are checked',
  (suite) => {
    const session = () => suite.app.session

    suite.check('from the command line: the plain document opens, the encrypted one asks once and opens, one without a user password opens unasked', async () => {
      await acceptAgreement(session())
      await run(session(), COUNT_PROMPTS)
      await until(async () => (await tabs(session())).includes('plain.pdf'), 'the plain document as a tab', 20000)
      await until(() => visible(session(), '#pdf-password'), 'the password prompt')
      assert.match(await run(session(), "return document.querySelector('.password-file').textContent"), /locked\.pdf/)
      await answerPassword(session(), 'open sesame')
      await until(async () => (await tabs(session())).includes('owner-only.pdf'), 'the document without a user password as a tab', 20000)
      assert.deepEqual(await tabs(session()), ['plain.pdf', 'locked.pdf', 'owner-only.pdf'])
      await shownOnce(session(), 'locked.pdf', 'Locked words')
      await shownOnce(session(), 'owner-only.pdf', 'Owner only words')
      assert.equal(await run(session(), 'return window.__prompts'), 1)
    })

    suite.check('from the Open dialog: an encrypted document asks its password once and opens', async () => {
      portal.answer(chosenLockedPdf)
      await run(session(), 'window.__prompts = 0')
      await session().pressKeys(['o'], ['\uE009'])
      await until(() => visible(session(), '#pdf-password'), 'the password prompt', 20000)
      assert.match(await run(session(), "return document.querySelector('.password-file').textContent"), /chosen-locked\.pdf/)
      await answerPassword(session(), 'second key')
      await shownOnce(session(), 'chosen-locked.pdf', 'Chosen locked words')
      assert.equal(await run(session(), 'return window.__prompts'), 1)
    })

    suite.check('from the Open dialog: a damaged document gets the repair question and opens repaired', async () => {
      portal.answer(damagedPdf)
      await session().pressKeys(['o'], ['\uE009'])
      const said = () => run(session(), "return document.querySelector('.message-text')?.textContent.trim() ?? null")
      // The scan may not read it either: then the warning says it could not be checked, and it is opened as it is.
      await until(async () => (await visible(session(), '.security-warning')) || /damaged\.pdf/.test((await said()) ?? ''), 'the first question', 20000)
      if (await visible(session(), '.security-warning')) await click(session(), '.security-proceed')
      await until(async () => /damaged\.pdf/.test((await said()) ?? ''), 'the repair question', 20000)
      await click(session(), '.message-ok')
      await until(async () => !/looks damaged/.test((await said()) ?? 'looks damaged'), 'the word after the repair', 20000)
      assert.equal(await said(), 'Opened a repaired copy with 1 page.')
      await click(session(), '.message-ok')
      await shownOnce(session(), 'damaged.pdf', 'Damaged words')
      assert.equal(await visible(session(), '.security-warning'), false)
    })
  },
  async () => ({
    args: [plainPdf, lockedPdf, openPdf],
    env: { ...(portal = await startFileChooserPortal(path.join(folder, 'portal'), plainPdf)).env },
  }),
)
