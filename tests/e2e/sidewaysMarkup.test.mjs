// Text markup on text that runs up its page, as a person makes it: words drawn
// sideways on an upright page, and the same page turned by its file a quarter,
// a half and three quarters (a landscape page drawn turned, a scan turned
// upright), and an upright page with a label running up its margin.
// Highlight dragged over words, Underline pressed on selected words and
// Strike-out dragged over words lie over those words on the screen, their
// bars along the line; in the saved file their QuadPoints run the text's way
// and another reader draws them over the words.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import { createRequire } from 'node:module'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { programSuite, REPO, until } from './harness.mjs'
import { boxOf, shownPoint, union, words } from './pageSpace.mjs'
import { acceptAgreement, click, drag, run, STORE } from './page.mjs'
import { covers, marksOf as marks, pickTool as tool, showPage, shownBoxes } from './pageFrames.mjs'

const web = createRequire(path.join(REPO, 'web/package.json'))
const { PDFDocument, PDFName, degrees } = web('pdf-lib')

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-sideways-'))
after(() => fs.rmSync(folder, { recursive: true, force: true }))
const CTRL = '\uE009'

// The upright page's lines, and four letter pages holding the first two drawn
// a quarter turn anticlockwise (running up the page): an upright point (x, y)
// lands at (800 - y, x). The file turns the pages by 0, 90, 180 and 270. A
// fifth page holds the two lines upright and the third turned so, a label.
const H = 792
const LINES = ['Alpha bravo charlie delta', 'echo foxtrot golf hotel']
const TURNS = [0, 90, 180, 270]
const upright = path.join(folder, 'upright.pdf')
const drawn = path.join(folder, 'drawn.pdf')
const file = path.join(folder, 'sideways.pdf')
const LABEL = 'India juliet kilo'
const show = `72 700 moveto (${LINES[0]}) show 72 660 moveto (${LINES[1]}) show`
const label = `72 620 moveto (${LABEL}) show`
const gs = (out, body) => execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-sPAPERSIZE=letter', '-o', out, '-c', `/Helvetica findfont 18 scalefont setfont ${body}`])
gs(upright, `${show} ${label} showpage`)
gs(drawn, `${TURNS.length} { gsave 800 0 translate 90 rotate ${show} grestore showpage } repeat ${show} gsave 800 0 translate 90 rotate ${label} grestore showpage`)
const MIXED = TURNS.length + 1
{
  const doc = await PDFDocument.load(fs.readFileSync(drawn))
  TURNS.forEach((turn, i) => doc.getPage(i).setRotation(degrees(turn)))
  fs.writeFileSync(file, await doc.save())
}

// The words as drawn on the upright page, and where they lie on a sideways
// page turned by `turn`, as shown (page units from its top left).
const UPRIGHT = words(upright, 1)
const sideways = (x, y, turn) => shownPoint(800 - y, x, turn)
const wordBox = (text, turn) => {
  const w = UPRIGHT.find((u) => u.text === text)
  return boxOf([sideways(w.left, H - w.top, turn), sideways(w.right, H - w.bottom, turn)])
}
const wordsBox = (texts, turn) => union(texts.map((t) => wordBox(t, turn)))
const uprightBox = (texts) => union(texts.map((t) => UPRIGHT.find((u) => u.text === t)))
// A point inside a word's line, `along` from the word's start (negative: from its end).
const onWord = (text, along, turn) => {
  const w = UPRIGHT.find((u) => u.text === text)
  return sideways(along >= 0 ? w.left + along : w.right + along, H - (w.top + w.bottom) / 2, turn)
}
// On the page as shown: the way the text reads, and the way to the foot of its letters.
const direction = (dx, dy, turn) => {
  const a = shownPoint(0, 0, turn)
  const b = shownPoint(dx, dy, turn)
  return { x: b.x - a.x, y: b.y - a.y }
}
const reads = (turn) => direction(0, 1, turn)
const foot = (turn) => direction(1, 0, turn)
const dot = (p, v) => p.x * v.x + p.y * v.y
const centre = (b) => ({ x: (b.left + b.right) / 2, y: (b.top + b.bottom) / 2 })
const extent = (b, v) => Math.abs((b.right - b.left) * v.x) + Math.abs((b.bottom - b.top) * v.y)

// What is made on each page: the words, how, and with which tool.
const MARKS = [
  { type: 'highlight', subtype: 'Highlight', words: ['bravo', 'charlie'], by: 'drag' },
  { type: 'underline', subtype: 'Underline', words: ['echo', 'foxtrot'], by: 'selection' },
  { type: 'strikethrough', subtype: 'StrikeOut', words: ['golf', 'hotel'], by: 'drag' },
]
const CSS = { highlight: '.annotation-highlight', underline: '.annotation-underline .annotation-bar', strikethrough: '.annotation-strikethrough .annotation-bar' }

const onScreen = (f, p) => ({ x: f.left + p.x, y: f.top + p.y })

// A bar along the words: as long as they are, across them at `where` (0 the
// tops of the letters, 1 their foot) give or take `slack` of the line's height.
function barAlong(bar, want, turn, where, what, slack = 0.3) {
  const along = reads(turn)
  const down = foot(turn)
  const text = `${what}: ${JSON.stringify(bar)} for ${JSON.stringify(want)}`
  assert.ok(extent(bar, along) >= extent(want, along) - 6, `as long as the words, ${text}`)
  assert.ok(extent(bar, down) <= 4, `thin across the line, ${text}`)
  const height = extent(want, down)
  const at = (dot(centre(bar), down) - dot(centre(want), down)) / height + 0.5
  assert.ok(Math.abs(at - where) <= slack, `at ${where} across the line (${at.toFixed(2)}), ${text}`)
}

// The marks of a subtype on page n of a saved file: their QuadPoints' box and
// first edge, and their Rect, on the page as shown.
async function written(pdf, n, subtype) {
  const doc = await PDFDocument.load(fs.readFileSync(pdf))
  const page = doc.getPage(n - 1)
  const turn = page.getRotation().angle
  const annots = page.node.Annots()?.asArray().map((r) => doc.context.lookup(r)) ?? []
  const numbers = (a, key) => a.lookup(PDFName.of(key)).asArray().map((v) => v.asNumber())
  return annots
    .filter((a) => a.lookup(PDFName.of('Subtype')) === PDFName.of(subtype))
    .map((a) => {
      const q = numbers(a, 'QuadPoints')
      const points = []
      for (let i = 0; i < q.length; i += 2) points.push(shownPoint(q[i], q[i + 1], turn))
      const r = numbers(a, 'Rect')
      return {
        quads: boxOf(points),
        first: { x: points[1].x - points[0].x, y: points[1].y - points[0].y },
        down: { x: points[2].x - points[0].x, y: points[2].y - points[0].y },
        rect: boxOf([shownPoint(r[0], r[1], turn), shownPoint(r[2], r[3], turn)]),
      }
    })
}

// Page n of a file drawn at a pixel a point: the share of yellow-tinted pixels in a box.
function tinted(pdf, n) {
  const ppm = execFileSync('pdftoppm', ['-r', '72', '-f', String(n), '-l', String(n), pdf], { maxBuffer: 1 << 26 })
  const head = /^P6\s+(\d+)\s+(\d+)\s+\d+\s/.exec(ppm.subarray(0, 40).toString('latin1'))
  const [width, height, pixels] = [Number(head[1]), Number(head[2]), ppm.subarray(head[0].length)]
  return (b) => {
    let hit = 0
    let all = 0
    for (let y = Math.max(0, Math.round(b.top)); y < Math.min(height, Math.round(b.bottom)); y++) {
      for (let x = Math.max(0, Math.round(b.left)); x < Math.min(width, Math.round(b.right)); x++) {
        const [r, g, bl] = pixels.subarray(3 * (y * width + x), 3 * (y * width + x) + 3)
        hit += r > 200 && g > 190 && r - bl > 20
        all++
      }
    }
    return all ? hit / all : 0
  }
}
// A band of `depth` beyond a box on one side (a shown direction), as long as the box.
function beyond(b, v, depth) {
  if (v.x > 0) return { left: b.right + 1, right: b.right + 1 + depth, top: b.top + 2, bottom: b.bottom - 2 }
  if (v.x < 0) return { left: b.left - 1 - depth, right: b.left - 1, top: b.top + 2, bottom: b.bottom - 2 }
  if (v.y > 0) return { top: b.bottom + 1, bottom: b.bottom + 1 + depth, left: b.left + 2, right: b.right - 2 }
  return { top: b.top - 1 - depth, bottom: b.top - 1, left: b.left + 2, right: b.right - 2 }
}

programSuite(
  'text markup on text running up its page',
  (suite) => {
    const session = () => suite.app.session

    suite.check('highlighted, underlined and struck-out words are marked over the words, the bars along the line', async () => {
      await acceptAgreement(session())
      await until(() => run(session(), `return ${STORE}.activeDocument?.pages?.length === ${MIXED}`), 'the document', 20000)
      await run(session(), `const app = ${STORE}; app.setZoom(app.activeDocument.id, 1)`)
      await until(() => run(session(), `return ${STORE}.activeDocument.zoom === 1`), 'zoom 100%')
      for (const [i, turn] of TURNS.entries()) {
        const n = i + 1
        for (const m of MARKS) {
          const f = await showPage(session(), n)
          const from = onScreen(f, onWord(m.words[0], 2, turn))
          const to = onScreen(f, onWord(m.words.at(-1), -2, turn))
          if (m.by === 'drag') {
            await tool(session(), m.type)
            await drag(session(), from, to, 10)
          } else {
            await tool(session(), 'select')
            await drag(session(), from, to, 10)
            await until(() => run(session(), 'return window.getSelection().toString()').then((t) => t.includes('cho fo')), `the words selected on page ${n}`)
            await click(session(), `.toolbar-button[data-tool="${m.type}"]`)
          }
          await until(async () => (await marks(session(), n)).some((a) => a.type === m.type), `the ${m.type} on page ${n}`)
          const made = (await marks(session(), n)).filter((a) => a.type === m.type)
          assert.equal(made.length, 1, `one ${m.type} on page ${n}`)
          const want = wordsBox(m.words, turn)
          const seen = await shownBoxes(session(), n, CSS[m.type])
          assert.equal(seen.length, 1, `one ${m.type} shown on page ${n}`)
          const what = `page ${n} (${turn}) ${m.type} on the screen`
          // A selection's boxes are the web view's lines of text, a little taller than the words.
          if (m.type === 'highlight') covers(seen[0], want, what, 3, 5)
          else if (m.type === 'underline') barAlong(seen[0], want, turn, 1, what)
          else barAlong(seen[0], want, turn, 0.6, what, 0.25)
        }
      }
    })

    suite.check('on an upright page with a label running up its margin, Highlight marks the words of each the way they run', async () => {
      await tool(session(), 'highlight')
      const f = await showPage(session(), MIXED)
      const onUpright = (text, along) => {
        const w = UPRIGHT.find((u) => u.text === text)
        return { x: along >= 0 ? w.left + along : w.right + along, y: (w.top + w.bottom) / 2 }
      }
      await drag(session(), onScreen(f, onWord('juliet', 2, 0)), onScreen(f, onWord('kilo', -2, 0)), 10)
      await until(async () => (await marks(session(), MIXED)).length === 1, 'the label highlighted')
      await drag(session(), onScreen(f, onUpright('bravo', 2)), onScreen(f, onUpright('charlie', -2)), 10)
      await until(async () => (await marks(session(), MIXED)).length === 2, 'the line highlighted')
      const seen = await shownBoxes(session(), MIXED, '.annotation-highlight')
      assert.equal(seen.length, 2)
      const [line, up] = seen.sort((a, b) => a.top - b.top)
      covers(up, wordsBox(['juliet', 'kilo'], 0), 'the label on the screen', 3, 5)
      covers(line, uprightBox(['bravo', 'charlie']), 'the line on the screen', 3, 5)
    })

    suite.check('saved with Ctrl+S, each mark runs the way its words read and another reader draws it over them', async () => {
      await session().pressKeys(['s'], [CTRL])
      await until(() => run(session(), `return ${STORE}.activeDocument.isModified === false`), 'the document saved', 20000)
      execFileSync('qpdf', ['--check', file], { stdio: 'pipe' })
      for (const [i, turn] of TURNS.entries()) {
        const n = i + 1
        const found = words(file, n)
        assert.deepEqual(found.map((w) => w.text).sort(), LINES.join(' ').split(' ').sort(), `the words of page ${n} kept`)
        const picture = tinted(file, n)
        for (const m of MARKS) {
          const what = `page ${n} (${turn}) ${m.subtype}`
          const [mark, ...more] = await written(file, n, m.subtype)
          assert.ok(mark && !more.length, `one ${what}`)
          const want = wordsBox(m.words, turn)
          covers(mark.quads, want, `${what} quads`, 3, m.by === 'selection' ? 8 : 5)
          // The quads' first edge runs along the line the way it reads; the next corner is at its foot.
          assert.ok(dot(mark.first, reads(turn)) > 0.9 * Math.hypot(mark.first.x, mark.first.y), `${what} quads in reading order: ${JSON.stringify(mark)}`)
          assert.ok(dot(mark.down, foot(turn)) > 0.9 * Math.hypot(mark.down.x, mark.down.y), `${what} quads top then foot: ${JSON.stringify(mark)}`)
          covers(mark.rect, mark.quads, `${what} Rect`, 0.5, m.type === 'underline' ? 3 : 0.5)
          if (m.type === 'highlight') assert.ok(picture(want) > 0.3, `${what} tints its words: ${picture(want)}`)
          else if (m.type === 'underline') {
            // The line lies at the foot of the letters, none over their tops.
            assert.ok(picture(beyond(mark.quads, foot(turn), 3)) > 0.15, `${what} drawn at the foot: ${picture(beyond(mark.quads, foot(turn), 3))}`)
            const head = { x: -foot(turn).x, y: -foot(turn).y }
            assert.ok(picture(beyond(mark.quads, head, 3)) < 0.02, `${what} none over the tops`)
          } else assert.ok(picture(want) > 0.04, `${what} drawn through its words: ${picture(want)}`)
        }
      }
      // The label's quads read up the page, the line's along it.
      const [line, up] = (await written(file, MIXED, 'Highlight')).sort((a, b) => a.quads.top - b.quads.top)
      covers(up.quads, wordsBox(['juliet', 'kilo'], 0), 'the label written', 3, 5)
      covers(line.quads, uprightBox(['bravo', 'charlie']), 'the line written', 3, 5)
      assert.ok(up.first.y < 0 && Math.abs(up.first.x) < 1, `the label's quads read up: ${JSON.stringify(up)}`)
      assert.ok(line.first.x > 0 && Math.abs(line.first.y) < 1, `the line's quads read along: ${JSON.stringify(line)}`)
      assert.ok(tinted(file, MIXED)(wordsBox(['juliet', 'kilo'], 0)) > 0.3, 'the label tinted')
    })
  },
  { args: [file] },
)
