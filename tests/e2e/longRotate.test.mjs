// Turning every page of a 2,000-page document in the page sidebar, as a person
// does it (click the first thumbnail, Shift+click the last, rotate): the page
// on screen shows turned at once, with its text over it where the turned page
// has it, the view draws it first and no page far from it, and the saved file
// has every page turned with its text. Turning the pages before the one being
// read keeps that one in view.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { numberedPages } from './longPdf.mjs'
import { programSuite, until } from './harness.mjs'
import { acceptAgreement, click, clickHolding, run, stillCentre, STORE, visible } from './page.mjs'

const COUNT = 2000
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-long-rotate-'))
const file = path.join(folder, 'long.pdf')
numberedPages(file, COUNT)
after(() => fs.rmSync(folder, { recursive: true, force: true }))

const SHIFT = '\uE008'
const CTRL = '\uE009'
const thumb = (n) => `.page-thumb:nth-child(${n})`
// The page picture of the view for page n: 'none', 'upright' or 'turned'.
const picture = (session, n) =>
  run(session, `const img = document.querySelector('.pdf-page-wrapper[data-page="${n}"] img.pdf-page-canvas')
    return img && img.complete && img.naturalWidth ? (img.naturalWidth > img.naturalHeight ? 'turned' : 'upright') : 'none'`)
// The pages the view drew, in order, from the diagnostics log after `from` bytes.
const drawnSince = (log, from) =>
  fs.readFileSync(log, 'utf8').slice(from).split('\n').map((l) => /render\/page: (\d+)$/.exec(l)?.[1]).filter(Boolean).map(Number)
// The picture of page n as the screen shows it, its frame, the view, and the
// box of its text "Page n" as fractions of the frame.
const shown = (session, n) =>
  run(session, `const f = document.querySelector('.pdf-page-wrapper[data-page="${n}"]'); const img = f?.querySelector('img.pdf-page-canvas')
    const box = (e) => { const r = e.getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width, height: r.height } }
    const frame = f && box(f)
    const word = f && [...f.querySelectorAll('.text-layer-item')].find((s) => s.textContent.includes('Page'))
    const w = word && box(word)
    return { frame, view: box(document.querySelector('.pdf-viewer-container')), picture: img && img.complete && img.naturalWidth ? box(img) : null,
      text: w && { x: (w.left + w.width / 2 - frame.left) / frame.width, y: (w.top + w.height / 2 - frame.top) / frame.height } }`)
const onScreen = (s) => !!s.frame && s.frame.top < s.view.top + s.view.height && s.frame.top + s.frame.height > s.view.top
const rotations = (out) => {
  const json = JSON.parse(execFileSync('qpdf', ['--json', '--json-key=pages', '--json-key=qpdf', out], { encoding: 'utf8', maxBuffer: 256 * 1024 * 1024 }))
  return json.pages.map((p) => json.qpdf[1][`obj:${p.object}`].value['/Rotate'] ?? 0)
}

programSuite(
  'turning every page of a long document',
  (suite) => {
    const session = () => suite.app.session
    suite.check('the page on screen is drawn first, far pages stay undrawn, the file saves every page turned', async () => {
      await acceptAgreement(session())
      await until(() => run(session(), `return ${STORE}.activeDocument?.pages?.length === ${COUNT}`), 'the document', 60000)
      await until(async () => (await picture(session(), 1)) === 'upright', 'page 1 drawn', 30000)

      // The page panel comes after page 1; its buttons turn pages once every page is read.
      await until(() => visible(session(), `${thumb(1)} .page-thumb-number`), 'the page panel', 30000)
      await click(session(), `${thumb(1)} .page-thumb-number`)
      await clickHolding(session(), await stillCentre(session(), `${thumb(COUNT)} .page-thumb-number`), SHIFT)
      const count = () => run(session(), "return document.querySelector('.page-sidebar-count').textContent.trim()")
      await until(async () => (await count()) === `${COUNT} selected`, 'every page selected')
      // The last page became current: the view shows it (with the one before it).
      await until(async () => (await picture(session(), COUNT)) === 'upright', 'the last page drawn', 30000)
      await new Promise((resolve) => setTimeout(resolve, 1000))

      const onScreen = await run(session(), `const view = document.querySelector('.pdf-viewer-container').getBoundingClientRect()
        return [...document.querySelectorAll('.pdf-page-wrapper')].filter((w) => { const r = w.getBoundingClientRect(); return r.bottom > view.top && r.top < view.bottom }).map((w) => Number(w.dataset.page))`)
      const log = path.join(suite.app.driver.dirs.data, 'brevane', 'diagnostics.log')
      const from = fs.statSync(log).size
      await until(() => run(session(), `return document.querySelector('${thumb(COUNT)} .page-thumb-rotate-right')?.disabled === false`), 'the turn button', 30000)
      // The order the new pictures appear in, frame by frame: pages of the view and thumbnails drawn turned.
      await run(session(), `const turned = (img) => img && img.complete && img.naturalWidth > img.naturalHeight
        const seen = (window.__appeared = []); let frame = 0
        const look = () => {
          frame++
          for (const f of document.querySelectorAll('.pdf-page-wrapper'))
            if (turned(f.querySelector('img.pdf-page-canvas')) && !seen.some(([n]) => n === 'page ' + f.dataset.page)) seen.push(['page ' + f.dataset.page, frame])
          document.querySelectorAll('.page-thumb').forEach((t, i) => {
            if (turned(t.querySelector('img.page-thumb-image')) && !seen.some(([n]) => n === 'thumbnail ' + (i + 1))) seen.push(['thumbnail ' + (i + 1), frame])
          })
          if (frame < 600) requestAnimationFrame(look)
        }
        requestAnimationFrame(look)`)
      await click(session(), `${thumb(COUNT)} .page-thumb-rotate-right`)
      await until(async () => (await shown(session(), COUNT)).frame.width > (await shown(session(), COUNT)).frame.height, 'the frame turned', 30000)
      // Its picture lies on its side at once, drawn before the turn or anew, and
      // its text (72 points in and 192 down on the upright page) lies where the
      // turned page has it: near the right edge, a little way down.
      const turnedNow = await shown(session(), COUNT)
      assert.ok(turnedNow.picture && turnedNow.picture.width > turnedNow.picture.height, `the picture shown turned: ${JSON.stringify(turnedNow)}`)
      assert.ok(Math.abs(turnedNow.picture.width - turnedNow.frame.width) < 2 && Math.abs(turnedNow.picture.left - turnedNow.frame.left) < 2, 'the picture fills the frame')
      assert.ok(turnedNow.text && turnedNow.text.x > 0.7 && turnedNow.text.y > 0.05 && turnedNow.text.y < 0.4, `the text over the turned page: ${JSON.stringify(turnedNow.text)}`)
      await until(async () => (await picture(session(), COUNT)) === 'turned', 'the last page drawn turned', 30000)
      await new Promise((resolve) => setTimeout(resolve, 1500))
      const drawn = drawnSince(log, from)
      assert.ok(onScreen.includes(drawn[0]), `drawn after the turn: ${drawn}, on screen ${onScreen}`)
      // The page being read shows its new picture a frame or more before any
      // other page's or thumbnail's appears: they are drawn after it.
      const appeared = await run(session(), 'return window.__appeared')
      assert.equal(appeared[0]?.[0], `page ${COUNT}`, `the order pictures appeared in: ${JSON.stringify(appeared)}`)
      assert.ok(
        appeared.length > 1 && appeared.slice(1).every(([, frame]) => frame > appeared[0][1]),
        `the others after it: ${JSON.stringify(appeared)}`,
      )
      assert.ok(drawn.length > 0 && drawn.every((n) => n > COUNT - 10), `only pages near the view are drawn: ${drawn}`)
      // A page far from the view has no picture.
      assert.equal(await run(session(), "return document.querySelectorAll('.pdf-page-wrapper img.pdf-page-canvas').length <= 12"), true)
      assert.equal(await picture(session(), 1), 'none')

      await session().pressKeys(['s'], [CTRL])
      await until(() => run(session(), `return ${STORE}.activeDocument.isModified === false`), 'the document saved', 55000)
      const turned = rotations(file)
      assert.equal(turned.length, COUNT)
      assert.ok(turned.every((r) => r === 90), 'every page turned in the file')
      const text = execFileSync('pdftotext', ['-f', String(COUNT), '-l', String(COUNT), file, '-'], { encoding: 'utf8' }).trim()
      assert.equal(text, `Page ${COUNT}`)
    })

    suite.check('turning the pages before the one being read keeps that one in view', async () => {
      const READ = 1000
      await stillCentre(session(), `${thumb(1)} .page-thumb-number`)
      await click(session(), `${thumb(1)} .page-thumb-number`)
      await until(() => run(session(), `return ${STORE}.activeDocument.currentPage === 1`), 'page 1 chosen')
      // The view goes to page 1 meanwhile; the list holds still before the Shift+click.
      await new Promise((resolve) => setTimeout(resolve, 1000))
      await clickHolding(session(), await stillCentre(session(), `${thumb(READ)} .page-thumb-number`), SHIFT)
      const count = () => run(session(), "return document.querySelector('.page-sidebar-count').textContent.trim()")
      await until(async () => (await count()) === `${READ} selected`, 'the pages selected').catch(async (err) => {
        throw new Error(`${err.message}: ${await count()}`)
      })
      await until(async () => (await picture(session(), READ)) === 'turned', `page ${READ} drawn`, 30000)
      await new Promise((resolve) => setTimeout(resolve, 1000))
      assert.ok(onScreen(await shown(session(), READ)), 'the page being read is on screen')
      await click(session(), `${thumb(READ)} .page-thumb-rotate-left`)
      // Only the frames near the view are built: the page before the one read shows the turn.
      const before = async () => (await shown(session(), READ - 1)).frame
      await until(async () => (await before()).width < (await before()).height, 'the pages turned back', 30000)
      await until(async () => (await picture(session(), READ)) === 'upright', `page ${READ} drawn upright`, 30000)
      const after = await shown(session(), READ)
      assert.ok(onScreen(after), `page ${READ} stays on screen: ${JSON.stringify(after)}`)
      assert.equal(await run(session(), `return ${STORE}.activeDocument.currentPage`), READ)

      await session().pressKeys(['s'], [CTRL])
      await until(() => run(session(), `return ${STORE}.activeDocument.isModified === false`), 'the document saved', 55000)
      const turned = rotations(file)
      assert.deepEqual([turned.slice(0, READ).every((r) => r === 0), turned.slice(READ).every((r) => r === 90)], [true, true])
    })
  },
  { args: [file], env: { BREVANE_DIAGNOSTICS: '1' } },
)
