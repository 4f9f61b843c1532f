// Organising pages with the real program, as a person does it: the page
// sidebar (drag, rotate, delete, undo and redo, save), and the split, merge,
// add-pages, images-to-PDF and new-document dialogs with the file chooser of
// the desktop portal (a test backend answers it).
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { programSuite, until } from './harness.mjs'
import { answerChooser, startPortal, stopPortal } from './portal.mjs'
import { acceptAgreement, click, pointer, run, visible, pointerAt } from './page.mjs'

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-pages-'))
const out = path.join(folder, 'out')
fs.mkdirSync(out)

// A document of `count` pages reading "<word> N".
function pdfOf(name, count, word = 'Page') {
  const file = path.join(folder, name)
  execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-sPAPERSIZE=a4', '-o', file, '-c',
    `/Helvetica findfont 40 scalefont setfont 1 1 ${count} { 72 650 moveto (${word} ) show 3 string cvs show showpage } for`])
  return file
}
const six = pdfOf('six.pdf', 6)
const other = pdfOf('other.pdf', 2, 'Other')
// A check of a file that may be half written yet.
const settled = (fn) => {
  try {
    return fn()
  } catch {
    return false
  }
}
const pages = (file) => Number(execFileSync('qpdf', ['--show-npages', file], { encoding: 'utf8' }).trim())
const textOf = (file, n) => execFileSync('pdftotext', ['-f', String(n), '-l', String(n), file, '-'], { encoding: 'utf8' }).trim()
function rotations(file) {
  const json = JSON.parse(execFileSync('qpdf', ['--json', '--json-key=pages', '--json-key=qpdf', file], { encoding: 'utf8' }))
  return json.pages.map((p) => json.qpdf[1][`obj:${p.object}`].value['/Rotate'] ?? 0)
}

const portalDir = path.join(folder, 'portal')
const chooser = (paths, response = 0) => answerChooser(portalDir, paths, response)
after(async () => {
  await stopPortal()
  fs.rmSync(folder, { recursive: true, force: true })
})

const CTRL = '\uE009'
const SHIFT = '\uE008'
const centre = (session, css) =>
  run(session, 'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2, top: r.top }', [css])
const thumb = (n) => `.page-thumb:nth-child(${n})`
// What the sidebar shows: for each thumbnail, the page of the file it is, and whether it is drawn turned.
const shown = (session) =>
  run(session, `return [...document.querySelectorAll('.page-thumb')].map((t) => {
    const img = t.querySelector('img'); return [Number(t.dataset.pageIndex) + 1, img && img.complete && img.naturalWidth ? (img.naturalWidth > img.naturalHeight ? 'turned' : 'upright') : 'none'] })`)
const order = async (session) => (await shown(session)).map(([n]) => n)

// A click with a key held (Shift or Ctrl), as one input sequence.
async function keyClick(session, p, key) {
  const body = {
    actions: [
      { type: 'key', id: 'kb', actions: [{ type: 'keyDown', value: key }, { type: 'pause' }, { type: 'pause' }, { type: 'pause' }, { type: 'keyUp', value: key }] },
      { type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pause' }, pointerAt(p), { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }, { type: 'pause' }] },
    ],
  }
  const base = `${session.base}/session/${session.sessionId}/actions`
  const r = await fetch(base, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })
  assert.equal(r.status, 200, await r.text())
  await fetch(base, { method: 'DELETE' })
}
async function activate(session, name) {
  await run(session, "[...document.querySelectorAll('.gtk-tab')].find((t) => t.querySelector('.tab-title').textContent.trim() === arguments[0]).click()", [name])
  await until(() => run(session, "return document.querySelector('.gtk-tab.active .tab-title')?.textContent.trim() === arguments[0]", [name]), `the tab ${name}`)
}
const undo = (session) => session.pressKeys(['z'], [CTRL])
const redo = (session) => session.pressKeys(['y'], [CTRL])
const tabs = (session) => run(session, "return [...document.querySelectorAll('.tab-title')].map((e) => e.textContent.trim())")
const dialogOpen = (session, css) => until(() => visible(session, css), css)
const setField = (session, css, value) =>
  run(session, "const e = document.querySelector(arguments[0]); e.value = arguments[1]; e.dispatchEvent(new Event(e.tagName === 'SELECT' ? 'change' : 'input'))", [css, value])
async function menu(session, top, entry) {
  await click(session, `.menu-bar [data-menu="${top}"]`)
  await click(session, `[data-command="${entry}"]`)
}

programSuite(
  'organising pages',
  (suite) => {
    const session = () => suite.app.session

    suite.check('in the sidebar: page 5 dragged to the front, pages 2 and 3 turned together, page 6 deleted, each undone and redone, saved', async () => {
      await acceptAgreement(session())
      await until(async () => (await shown(session())).length === 6, 'six thumbnails')
      await until(async () => (await shown(session())).slice(0, 4).every(([, s]) => s === 'upright'), 'the thumbnails in view to be drawn')

      // A grid of small cells shows every page at once.
      await click(session(), '.page-sidebar-view')
      await dialogOpen(session(), '.page-sidebar-size')
      await setField(session(), '.page-sidebar-size', '80')
      // Drag the fifth thumbnail onto the first.
      const from = await centre(session(), thumb(5))
      const to = await centre(session(), thumb(1))
      const steps = []
      for (let i = 1; i <= 12; i++) steps.push(pointerAt({ x: from.x + ((to.x - 20 - from.x) * i) / 12, y: from.y + ((to.y - from.y) * i) / 12 }))
      await pointer(session(), [pointerAt(from), { type: 'pointerDown', button: 0 }, ...steps, { type: 'pause', duration: 300 }, { type: 'pointerUp', button: 0 }])
      await until(async () => (await order(session())).join() === '5,1,2,3,4,6', 'page 5 first', 5000)
      await undo(session())
      await until(async () => (await order(session())).join() === '1,2,3,4,5,6', 'the drag undone')
      await redo(session())
      await until(async () => (await order(session())).join() === '5,1,2,3,4,6', 'the drag redone')

      // Pages 2 and 3 selected with a click and a Shift+click, then turned with one button.
      await click(session(), `${thumb(2)} .page-thumb-number`)
      await keyClick(session(), await centre(session(), `${thumb(3)} .page-thumb-number`), SHIFT)
      await until(() => run(session(), "return document.querySelectorAll('.page-thumb.selected').length === 2"), 'two pages selected')
      await click(session(), `${thumb(2)} .page-thumb-rotate-right`)
      const turned = [[5, 'upright'], [1, 'turned'], [2, 'turned'], [3, 'upright'], [4, 'upright'], [6, 'upright']]
      await until(async () => JSON.stringify((await shown(session())).slice(0, 5)) === JSON.stringify(turned.slice(0, 5)), 'pages 2 and 3 drawn turned')
      await undo(session())
      await until(async () => (await shown(session())).slice(0, 5).every(([, s]) => s === 'upright'), 'the turn undone')
      await redo(session())
      await until(async () => JSON.stringify((await shown(session())).slice(0, 5)) === JSON.stringify(turned.slice(0, 5)), 'the turn redone')

      await run(session(), "document.querySelector('.page-thumb:nth-child(6)').scrollIntoView()")
      await click(session(), `${thumb(6)} .page-thumb-delete`)
      await until(async () => (await order(session())).join() === '5,1,2,3,4', 'page 6 gone')
      await undo(session())
      await until(async () => (await order(session())).join() === '5,1,2,3,4,6', 'the deletion undone')
      await redo(session())
      await until(async () => (await order(session())).join() === '5,1,2,3,4', 'the deletion redone')

      await session().pressKeys(['s'], [CTRL])
      await until(() => settled(() => pages(six) === 5), 'five pages in the file')
      assert.deepEqual(rotations(six), [0, 90, 90, 0, 0])
      assert.deepEqual([1, 2, 3, 4, 5].map((n) => textOf(six, n)), ['Page 5', 'Page 1', 'Page 2', 'Page 3', 'Page 4'])
    })

    suite.check('two files merged through the dialog from the welcome screen, saved', async () => {
      await session().pressKeys(['w'], [CTRL])
      await dialogOpen(session(), '.welcome-merge')
      await click(session(), '.welcome-merge')
      await dialogOpen(session(), '.merge-add')
      chooser([six, other])
      await click(session(), '.merge-add')
      await until(() => run(session(), "return document.querySelectorAll('.merge-dialog .file-row').length === 2"), 'two files listed')
      await click(session(), '.merge-run')
      await until(async () => (await tabs(session())).includes('Merged Document.pdf'), 'the merged document')
      await until(async () => (await shown(session())).length === 7, 'seven thumbnails').catch(async (e) => {
        throw new Error(`${e.message} ${JSON.stringify([await tabs(session()), await shown(session())])}`)
      })
      chooser([path.join(out, 'merged.pdf')])
      await session().pressKeys(['s'], [CTRL])
      const merged = path.join(out, 'merged.pdf')
      await until(() => settled(() => pages(merged) === 7), 'the merged file')
      assert.deepEqual([1, 5, 6, 7].map((n) => textOf(merged, n)), ['Page 5', 'Page 4', 'Other 1', 'Other 2'])
    })

    suite.check('split into 1-2, 3 and 4-6: each part a file of its own; a name already there is not overwritten', async () => {
      const parts = [[1, 2, 'merged_1-2.pdf'], [3, 3, 'merged_3-3.pdf'], [4, 6, 'merged_4-6.pdf'], [1, 2, 'merged_1-2 (2).pdf']]
      chooser([out])
      for (const [from, to, name] of parts) {
        // Each part opens as a tab of its own; the next split is of the merged file again.
        await activate(session(), 'merged.pdf')
        await click(session(), '.toolbar-button.split')
        await dialogOpen(session(), '.split-run')
        await setField(session(), '.split-from', String(from))
        await setField(session(), '.split-to', String(to))
        await click(session(), '.split-run')
        await until(async () => !(await visible(session(), '.split-run')), 'the split dialog to close').catch(async (e) => {
          throw new Error(`${e.message} ${await run(session(), "return document.querySelector('.split-dialog')?.textContent")}`)
        })
        // The part's tab comes after the dialog has closed: the next split starts once it is there.
        await until(async () => (await tabs(session())).includes(name), `the tab of ${name}`)
      }
      const counts = Object.fromEntries(['merged_1-2.pdf', 'merged_3-3.pdf', 'merged_4-6.pdf', 'merged_1-2 (2).pdf'].map((n) => [n, pages(path.join(out, n))]))
      assert.deepEqual(counts, { 'merged_1-2.pdf': 2, 'merged_3-3.pdf': 1, 'merged_4-6.pdf': 3, 'merged_1-2 (2).pdf': 2 })
      assert.equal(textOf(path.join(out, 'merged_3-3.pdf'), 1), 'Page 2')
      await until(async () => (await tabs(session())).includes('merged_4-6.pdf'), 'the parts opened')

      // A range beyond the last page: a clear message, nothing written.
      await activate(session(), 'merged.pdf')
      await click(session(), '.toolbar-button.split')
      await dialogOpen(session(), '.split-run')
      await setField(session(), '.split-from', '2')
      await setField(session(), '.split-to', '9')
      await click(session(), '.split-run')
      await until(() => run(session(), "return document.querySelector('.split-dialog .dialog-error')?.textContent"), 'the message')
      assert.match(await run(session(), "return document.querySelector('.split-dialog .dialog-error').textContent"), /beyond the last page/)
      await session().pressKeys(['\uE00C'])
      assert.equal(fs.readdirSync(out).filter((n) => n.startsWith('merged_')).length, 4)
    })

    suite.check('pages of another file added after page 2', async () => {
      await activate(session(), 'merged_4-6.pdf')
      await until(async () => (await shown(session())).length === 3, 'the three-page part')
      await click(session(), '.toolbar-button.add-pages')
      await dialogOpen(session(), '.add-pages-run')
      await setField(session(), '.add-pages-where', 'after')
      await setField(session(), '.add-pages-page', '2')
      chooser([other])
      await click(session(), '.add-pages-choose')
      await until(() => run(session(), "return document.querySelectorAll('.add-pages-dialog .file-row').length === 1"), 'the file listed')
      await click(session(), '.add-pages-run')
      await until(async () => (await order(session())).length === 5, 'five pages')
      await session().pressKeys(['s'], [CTRL])
      const file = path.join(out, 'merged_4-6.pdf')
      await until(() => settled(() => pages(file) === 5), 'the file saved')
      assert.deepEqual([1, 2, 3, 4, 5].map((n) => textOf(file, n)), ['Page 3', 'Page 4', 'Other 1', 'Other 2', 'Other 1'])
    })

    suite.check('a PDF from three pictures on A4 pages with margins, and a new blank document, saved', async () => {
      const pic = (name, device, colour, size) => {
        const file = path.join(folder, name)
        execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', `-sDEVICE=${device}`, `-g${size}`, '-r72', '-o', file, '-c', `${colour} setrgbcolor clippath fill showpage`])
        return file
      }
      const pictures = [pic('a.png', 'png16m', '1 0 0', '400x300'), pic('b.jpg', 'jpeg', '0 1 0', '300x500'), pic('c.png', 'png16m', '0 0 1', '200x200')]
      // A picture chosen in Open goes to the pictures dialog.
      chooser([pictures[1]])
      await session().pressKeys(['o'], [CTRL])
      await until(() => run(session(), "return document.querySelectorAll('.itp-entry').length === 1"), 'the picture in the pictures dialog')
      await session().pressKeys(['\uE00C'])
      await until(async () => !(await visible(session(), '.itp-create')), 'the pictures dialog to close')

      await menu(session(), 'file', 'new-from-images')
      await dialogOpen(session(), '.itp-create')
      chooser(pictures)
      await click(session(), '.itp-add')
      await until(() => run(session(), "return document.querySelectorAll('.itp-entry').length === 3"), 'three pictures listed')
      await setField(session(), '.itp-page-size', 'a4')
      await setField(session(), '.itp-margin', 'normal')
      await click(session(), '.itp-create')
      await until(async () => (await tabs(session())).includes('a.pdf'), 'the new PDF')
      const made = path.join(out, 'pictures.pdf')
      chooser([made])
      await session().pressKeys(['s'], [CTRL])
      await until(() => settled(() => pages(made) === 3), 'the pictures saved')
      const sizes = execFileSync('pdfinfo', ['-f', '1', '-l', '3', made], { encoding: 'utf8' }).match(/Page\s+\d+ size:\s+[\d.]+ x [\d.]+/g)
      assert.deepEqual(sizes.map((l) => l.replace(/^Page\s+\d+ size:\s+/, '')), ['841.89 x 595.28', '595.28 x 841.89', '595.28 x 841.89'])
      const images = execFileSync('pdfimages', ['-list', made], { encoding: 'utf8' }).split('\n').slice(2).filter(Boolean).map((l) => l.trim().split(/\s+/))
      assert.deepEqual(images.map((r) => [r[0], r[3], r[4]]), [['1', '400', '300'], ['2', '300', '500'], ['3', '200', '200']])

      await menu(session(), 'file', 'new-document')
      await dialogOpen(session(), '.new-doc-create')
      await setField(session(), '.new-doc-size', 'a4')
      await setField(session(), '.new-doc-pages', '2')
      await click(session(), '.new-doc-create')
      await until(async () => (await tabs(session())).includes('Untitled.pdf'), 'the new document')
      const blank = path.join(out, 'blank.pdf')
      chooser([blank])
      await session().pressKeys(['s'], [CTRL])
      await until(() => settled(() => pages(blank) === 2), 'the blank document saved')
      assert.match(execFileSync('pdfinfo', [blank], { encoding: 'utf8' }), /Page size:\s+595.28 x 841.89/)
    })
  },
  async () => ({ args: [six], env: await startPortal(portalDir) }),
)
