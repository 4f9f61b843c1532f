// The whole save path over qpdf's own test files: each file qpdf accepts is
// opened through the program's open flow, gets one rectangle on page 1 as the
// annotation layer records one, and is saved through the program's save
// flow; the native commands they ask for are answered by qpdf's tool. The
// peers then say what the written file holds: it must be no more damaged than
// the input, with the same pages, the same text on each page, every
// annotation and field it had, and the new rectangle. A save may refuse, but
// only with an error a person can read; nothing may go missing without a word.
// A second run turns page 1 of each file and saves it without a mark: that
// save is written by the native writer alone (its small tool stands in), and
// the file must keep its pages, text and annotations, page 1 turned.
import { execFile } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { afterAll, expect, test, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useAppStore } from '../src/stores/app.js'
import { DEFAULT_TOOL_SETTINGS } from '../src/services/settings.js'
import { loadPDFDocument, releaseLoaded } from '../src/services/pdf/pdfService.js'
import { createOpenFlow } from '../src/flows/openFlow.js'
import { createSaveFlow } from '../src/flows/save.js'
import { bindDocument } from '../src/services/pdf/protection.js'
import { toBytes } from '../src/services/bytes.js'
import { errorText } from '../src/services/messages.js'
import { savedBytesReport } from '../src/services/pdf/savePdf.js'
import { UNWRITABLE, writeRepairing } from '../src/services/pdf/saveRepair.js'
import { NM_PREFIX } from '../src/services/pdf/standardAnnotations.js'
import { setFallbackFontBytes } from '../src/services/pdf/fonts.js'
import { usePdfWorker } from './pdfFixtures.js'
import { haveSheetTool, SHEET_TOOL, sheetToolArgs } from './sheetTool.js'

usePdfWorker()
// The font the program fetches from its own assets for text outside the standard fonts.
setFallbackFontBytes(fs.readFileSync(path.resolve('node_modules/dejavu-fonts-ttf/ttf/DejaVuSans.ttf')))

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')
const corpus = process.env.BREVANE_QPDF_CORPUS || path.resolve(repo, '../shared/corpus/qpdf')
const present = fs.existsSync(corpus)
if (!present) console.warn(`corpus save: ${corpus} is absent, the run over qpdf's test files is skipped`)

// Files that fail for a reason not mended yet, each with that reason (none now).
const KNOWN = {}
const KNOWN_TURNED = {}
if (present && !haveSheetTool) console.warn(`corpus save: ${SHEET_TOOL} is absent (no native build), the turned saves are skipped`)

const PEERS = Math.max(2, Math.min(6, os.availableParallelism?.() ?? 4))
const work = present ? fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-corpus-')) : null
afterAll(() => work && fs.rmSync(work, { recursive: true, force: true }))

// A peer that does not finish on a file gives up on it: poppler's text
// extraction spins without end on some of qpdf's broken forms.
const PEER_LIMIT_MS = 30_000

// A peer run: its exit code and output; the code is null when it could not
// run, timedOut when it ran out of time.
function peer(cmd, args) {
  return new Promise((resolve) => {
    const options = { maxBuffer: 512 * 1024 * 1024, encoding: 'utf8', timeout: PEER_LIMIT_MS, killSignal: 'SIGKILL' }
    execFile(cmd, args, options, (err, stdout, stderr) => {
      const code = err ? (typeof err.code === 'number' ? err.code : null) : 0
      resolve({ code, stdout, stderr, timedOut: Boolean(err?.killed) })
    })
  })
}

// At most PEERS runs at once; the JavaScript side goes on meanwhile.
let running = 0
const waiting = []
async function limited(cmd, args) {
  if (running >= PEERS) await new Promise((resolve) => waiting.push(resolve))
  running++
  try {
    // A run that could not start or was stopped (a loaded machine) is tried once more.
    const first = await peer(cmd, args)
    return first.code === null && !first.timedOut ? await peer(cmd, args) : first
  } finally {
    running--
    waiting.shift()?.()
  }
}

const text = (v) => (typeof v === 'string' ? v.replace(/^[ub]:/, '') : '')

// qpdf writes a real such as "0." as it stands in the file, which JSON refuses.
const parseQpdfJson = (s) => JSON.parse(s.replace(/(-?\d+)\.(?=[\s,\]}])/g, '$1.0'))

// What a file holds, as qpdf and poppler read it. The fields are walked here:
// qpdf's own field listing gives up on some forms the rest of it reads.
async function readContents(file) {
  const [json, count, words] = await Promise.all([
    limited('qpdf', ['--json=2', '--json-key=pages', '--json-key=qpdf', file]),
    limited('qpdf', ['--show-npages', file]),
    limited('pdftotext', ['-enc', 'UTF-8', file, '-']),
  ])
  if (json.code !== 0 && json.code !== 3) throw new Error(`qpdf --json: ${json.stderr.trim()}`)
  if (words.code === null && !words.timedOut) throw new Error(`pdftotext did not run: ${words.stderr.trim()}`)
  const parsed = parseQpdfJson(json.stdout)
  const objects = parsed.qpdf?.[1] ?? {}
  const value = (ref) => (typeof ref === 'string' && /^\d+ \d+ R$/.test(ref) ? objects[`obj:${ref}`]?.value : ref)
  // Each page's annotations by subtype, as "/Link /Square /Widget".
  const kinds = []
  const firstPage = []
  parsed.pages.forEach((p, i) => {
    const page = value(p.object) ?? {}
    const annots = value(page['/Annots'])
    const here = []
    for (const ref of Array.isArray(annots) ? annots : []) {
      const a = value(ref)
      here.push((a && a['/Subtype']) || '(none)')
      if (i === 0) firstPage.push({ kind: a?.['/Subtype'], nm: text(a?.['/NM']) })
    }
    kinds.push(here.sort())
  })
  const fields = []
  const values = {}
  const seen = new Set()
  const walk = (refs, parentName, parentType, parentValue) => {
    for (const ref of Array.isArray(value(refs)) ? value(refs) : []) {
      if (seen.has(ref)) continue
      seen.add(ref)
      const f = value(ref)
      if (!f || typeof f !== 'object') continue
      const name = f['/T'] !== undefined ? [parentName, text(f['/T'])].filter(Boolean).join('.') : parentName
      const type = f['/FT'] ?? parentType
      const v = f['/V'] !== undefined ? JSON.stringify(value(f['/V'])) : parentValue
      const kids = value(f['/Kids'])
      if (Array.isArray(kids) && kids.some((k) => value(k)?.['/T'] !== undefined)) walk(kids, name, type, v)
      else {
        fields.push(`${name} ${type ?? ''}`)
        values[name] = v
      }
    }
  }
  const root = value(objects.trailer?.value?.['/Root'])
  walk(value(root?.['/AcroForm'])?.['/Fields'], '', undefined, undefined)
  fields.sort()
  // Pages end with a form feed; the last one's is followed by nothing.
  const pages =
    words.code === 0
      ? words.stdout
          .split('\f')
          .slice(0, -1)
          .map((t) => t.replace(/\s+/g, ' ').trim())
      : null
  return { pageCount: Number(count.stdout.trim()), kinds, firstPage, fields, values, pages, misread: /Error/.test(words.stderr) }
}

// Read twice before a failure counts: on a machine under heavy load a peer's
// output has come back cut short.
const contents = (file) => readContents(file).catch(() => readContents(file))

// The native repair (qpdf's reading with recovery, the page tree rebuilt),
// done by qpdf's own tool: the bytes of the repaired file, or null.
async function repaired(bytes, name) {
  const from = path.join(work, `${name}.to-repair.pdf`)
  const to = path.join(work, `${name}.repaired.pdf`)
  fs.writeFileSync(from, bytes)
  try {
    const r = await limited('qpdf', [from, '--pages', '.', '--', to])
    if (r.code !== 0 && r.code !== 3) throw new Error(`Failed to repair PDF: ${r.stderr.trim().split('\n').pop()}`)
    return new Uint8Array(fs.readFileSync(to))
  } finally {
    fs.rmSync(from, { force: true })
    fs.rmSync(to, { force: true })
  }
}

// What the save flow calls to have a document's bytes.
const write = writeRepairing(savedBytesReport, (bytes) => repaired(bytes, `save-${Math.random()}`))
// The same with the native writer, as the program writes.
const writeNatively = (told) =>
  writeRepairing(
    (doc, options) => savedBytesReport(doc, { ...options, native: nativeWriting(told) }),
    (bytes) => repaired(bytes, `save-${Math.random()}`),
  )

const checkCode = async (file) => (await limited('qpdf', ['--check', file])).code

// Errors the person reads in the save message: the program's own sentences,
// not a library's complaint about an object it did not expect.
const clear = (err) => {
  if (err?.name === UNWRITABLE) return true
  const frame =
    String(err?.stack ?? '')
      .split('\n')
      .find((l) => /^\s+at /.test(l)) ?? ''
  return err?.constructor === Error && !frame.includes('node_modules') && /^[A-Z][^{}]*[a-z]/.test(String(err.message))
}

// first: page 1's text as poppler reads it once turned (in the same file turned by qpdf), when page 1 was turned.
function differences(before, after, id, { first = null } = {}) {
  const out = []
  if (after.pageCount !== before.pageCount) out.push(`${before.pageCount} pages became ${after.pageCount}`)
  if (before.pages && !after.pages) out.push('pdftotext cannot read the saved file')
  else if (before.pages) {
    // A page poppler could not read in the input (a stream of a wrong
    // length, say) may read in the saved file, which pdf.js had shown.
    const same = (t, i) => (i === 0 && first !== null ? first === after.pages[0] : t === after.pages[i])
    const changed = before.pages.findIndex((t, i) => !same(t, i) && !(t === '' && before.misread))
    if (changed >= 0) out.push(`the text of page ${changed + 1} changed`)
  }
  // The new rectangle is the one annotation more, on page 1.
  const expected = before.kinds.map((list, i) => (i === 0 && id ? [...list, '/Square'].sort() : list).join(' '))
  const page = after.kinds.findIndex((list, i) => list.join(' ') !== expected[i])
  if (page >= 0 && after.pageCount === before.pageCount)
    out.push(`the annotations of page ${page + 1} were ${before.kinds[page].join(' ') || 'none'}, saved ${after.kinds[page].join(' ') || 'none'}`)
  if (before.fields.join('\n') !== after.fields.join('\n')) {
    const lost = before.fields.filter((f) => !after.fields.includes(f))
    out.push(`fields: ${before.fields.length} became ${after.fields.length}${lost.length ? ` (lost ${lost.slice(0, 3).join(', ')})` : ''}`)
  }
  if (id && !after.firstPage.some((a) => a.kind === '/Square' && a.nm === NM_PREFIX + id)) out.push('the new rectangle is not on page 1')
  return out
}

// The native commands the open and save flows ask for, answered by qpdf's
// own tool as the native side answers them with the qpdf library.
const fromArgs = (data) => (typeof data === 'string' ? new Uint8Array(Buffer.from(data, 'base64')) : Uint8Array.from(data))
async function native(command, args) {
  switch (command) {
    case 'is_pdf_encrypted': {
      const file = path.join(work, `probe-${Math.random()}.pdf`)
      fs.writeFileSync(file, fromArgs(args.data))
      const r = await limited('qpdf', ['--requires-password', file])
      fs.rmSync(file, { force: true })
      return { encrypted: r.code === 0 || r.code === 3, needs_password: r.code === 0 }
    }
    case 'decrypt_pdf': {
      const from = path.join(work, `locked-${Math.random()}.pdf`)
      const to = `${from}.open.pdf`
      fs.writeFileSync(from, fromArgs(args.data))
      try {
        const r = await limited('qpdf', ['--decrypt', `--password=${args.password}`, from, to])
        if (r.code !== 0 && r.code !== 3) throw new Error(/password/i.test(r.stderr) ? 'Incorrect password' : `Failed to load PDF: ${r.stderr.trim()}`)
        return new Uint8Array(fs.readFileSync(to))
      } finally {
        fs.rmSync(from, { force: true })
        fs.rmSync(to, { force: true })
      }
    }
    // What the scan finds only leads to questions, which are answered "open".
    case 'scan_pdf_security':
      return { is_safe: true, threats: [] }
    case 'is_qpdf_available':
      return true
    case 'repair_pdf':
      return repaired(fromArgs(args.data), `repair-${Math.random()}`)
    default:
      throw new Error(`no stand-in for the native command ${command}`)
  }
}

// The native writer of saves that leave the pages in place, through its tool;
// `told` records what it was asked and what it refused.
function nativeWriting(told) {
  return async (command, args) => {
    if (command !== 'write_pdf_with_sheet' && command !== 'pdf_sheet_of_pages') return native(command, args)
    told.asked.push(command === 'write_pdf_with_sheet' && !args.sheet && !args.held ? 'alone' : command)
    const id = Math.random().toString(36).slice(2)
    const files = []
    const file = (bytes) => {
      const f = path.join(work, `tool-${id}-${files.length}.pdf`)
      fs.writeFileSync(f, bytes)
      files.push(f)
      return f
    }
    const out = path.join(work, `tool-${id}.out.pdf`)
    try {
      const r = await limited(SHEET_TOOL, sheetToolArgs(command, args, file, out))
      if (r.code !== 0) {
        const why = r.stderr.trim() || `the sheet tool ended with ${r.code}`
        told.refused.push(why)
        throw new Error(why)
      }
      const bytes = new Uint8Array(fs.readFileSync(out))
      // Asked to write the document's file itself, it writes it there.
      if (args.path) {
        fs.writeFileSync(args.path, bytes)
        return { size: bytes.length }
      }
      return bytes
    } finally {
      for (const f of [...files, out]) fs.rmSync(f, { force: true })
    }
  }
}

// Page 1's text as poppler reads it on the same file turned a quarter by qpdf;
// null when qpdf cannot turn it. A turned page's text is read in another order.
async function turnedByPeer(file) {
  const to = `${file}.turned.pdf`
  try {
    const r = await limited('qpdf', [file, '--rotate=+90:1', to])
    if (r.code !== 0 && r.code !== 3) return null
    const words = await limited('pdftotext', ['-enc', 'UTF-8', '-f', '1', '-l', '1', to, '-'])
    return words.code === 0 ? words.stdout.split('\f')[0].replace(/\s+/g, ' ').trim() : null
  } finally {
    fs.rmSync(to, { force: true })
  }
}

// Page 1's turn as poppler reads it, inherited turns included; null when it cannot.
async function firstTurn(file) {
  const r = await limited('pdfinfo', ['-f', '1', '-l', '1', file])
  const m = /Page\s+1 rot:\s+(\d+)/.exec(r.stdout)
  return m ? Number(m[1]) % 360 : null
}

// Messages as their keys and values: the summary shows what the person read.
const t = (key, params) => `${key} ${JSON.stringify(params ?? {})}`

// One file through the program's open flow (the person takes the repair it
// may offer), the annotation layer's record of a rectangle drawn on page 1
// (change 'rectangle') or page 1 turned a quarter (change 'turn'), and the
// program's save flow writing to a file beside it.
async function throughSave(store, name, change = 'rectangle') {
  const input = path.join(corpus, name)
  // qpdf cannot check a file that needs a password without it.
  const encryption = await limited('qpdf', ['--requires-password', input])
  if (encryption.code === 0) return { kind: 'password' }
  const inputCheck = await checkCode(input)
  if (inputCheck !== 0 && inputCheck !== 3) return { kind: 'notAccepted' }
  const out = path.join(work, `${name}.saved.pdf`)
  const shown = path.join(work, `${name}.shown.pdf`)
  const told = []
  let repairOffered = false
  // Questions are closed unanswered; a password asked for ends the case.
  const asked = []
  const opening = createOpenFlow({
    invoke: native,
    load: (bytes, n, p) => {
      const data = toBytes(bytes)
      return loadPDFDocument(data, n, p).then((record) => bindDocument(record, data))
    },
    ask: async () => (repairOffered = true),
    showInfo: (text) => told.push(text),
    showError: (text) => told.push(text),
    warn: () => {},
    t,
    store,
    dialogs: { open: async (name) => void asked.push(name) },
  })
  try {
    await opening.openFlow(new Uint8Array(fs.readFileSync(input)), name, out)
  } catch (err) {
    const what = `open${repairOffered ? ', repair taken' : ''}: ${errorText(err)}`
    return { kind: clear(err) || repairOffered ? 'refused' : 'failed', reason: what }
  } finally {
    releaseLoaded()
  }
  if (asked.includes('password')) return { kind: 'password' }
  const doc = store.documents.find((d) => d.path === out)
  if (!doc) return { kind: 'failed', reason: `the open flow opened nothing${told.length ? `: ${told.join('; ')}` : ''}` }
  try {
    // What is kept is what was opened: the decrypted or repaired bytes.
    fs.writeFileSync(shown, doc.data)
    const beforeAsked = contents(shown)
    beforeAsked.catch(() => {})
    const settings = DEFAULT_TOOL_SETTINGS
    // A document without pages has nowhere to draw: it is saved as it is.
    const page = doc.pages[0] ?? { width: 100, height: 100, rotation: 0 }
    const turned = page.rotation % 180 !== 0
    const W = turned ? page.height : page.width
    const H = turned ? page.width : page.height
    const mark = {
      id: `corpus-${Math.random().toString(36).slice(2)}`,
      pageNumber: 1,
      createdAt: new Date(),
      updatedAt: new Date(),
      type: 'rectangle',
      color: settings.color,
      opacity: settings.opacity,
      x: W * 0.2,
      y: H * 0.2,
      width: Math.max(6, W * 0.3),
      height: Math.max(6, H * 0.1),
      fillStyle: settings.fillStyle,
    }
    const turning = change === 'turn'
    const writer = { asked: [], refused: [] }
    const turnBefore = turning && doc.pages.length ? firstTurn(shown) : null
    const firstTurned = turning && doc.pages.length ? turnedByPeer(shown) : null
    if (doc.pages.length && turning) store.rotatePages(doc.id, [1], 90)
    else if (doc.pages.length) store.addAnnotation(doc.id, mark)
    const saving = createSaveFlow({
      store,
      invoke: native,
      // A signed file that cannot be appended to is saved anyway, as a person
      // who asked for the save would answer; every other question is declined.
      dialogs: { open: async (name) => (name === 'signedSave' ? 'anyway' : 'cancel') },
      files: { saveToPath: async (bytes, to) => fs.writeFileSync(to, bytes) },
      pdf: { write: turning ? writeNatively(writer) : write, load: loadPDFDocument },
      messages: { message: async (text) => told.push(text), showError: (text) => told.push(text) },
      t,
    })
    try {
      const result = await saving.saveDocument(store.documentById(doc.id))
      if (result !== 'saved') return { kind: 'failed', reason: `the save ended "${result}"` }
    } catch (err) {
      return { kind: clear(err) ? 'refused' : 'failed', reason: `save: ${errorText(err)}` }
    }
    const [outCheck, before, after] = await Promise.all([checkCode(out), beforeAsked, contents(out).catch((err) => ({ error: err }))])
    const problems = []
    // A mark the file could not take is named in the message after the save.
    const gaps = told.filter((m) => m.startsWith('app.saveGaps'))
    if (after.error) problems.push(`qpdf cannot read the saved file: ${after.error.message}`)
    else if (turning) problems.push(...differences(before, after, null, { first: await firstTurned }))
    else problems.push(...differences(before, after, doc.pages.length && !gaps.length ? mark.id : null))
    if (turnBefore) {
      const [was, now] = [await turnBefore, await firstTurn(out)]
      if (was !== null && now !== (was + 90) % 360) problems.push(`page 1 was turned ${was}, saved turned ${now}`)
    }
    if (outCheck !== 0 && outCheck !== 3) problems.push(`qpdf --check fails on the saved file (exit ${outCheck})`)
    else if (outCheck > inputCheck) problems.push('qpdf --check warns about the saved file, not about the input')
    if (problems.length) return { kind: 'failed', reason: problems.join('; ') }
    if (gaps.length) return { kind: 'refused', reason: `saved, and told: ${gaps.join('; ')}` }
    // Values a save rewrote although no field was edited: listed, not failed.
    const rewritten = Object.keys(before.values).filter((f) => f in after.values && after.values[f] !== before.values[f])
    return { kind: 'clean', repaired: repairOffered, rewritten, writer }
  } finally {
    store.closeDocument(doc.id)
    fs.rmSync(out, { force: true })
    fs.rmSync(shown, { force: true })
  }
}

// Every file through throughSave with the change, a few at once; the summary
// is printed and the files that failed are answered.
async function overCorpus(change, known) {
  setActivePinia(createPinia())
  const store = useAppStore()
  // What the program and pdf.js say on the console about 700 odd files
  // drowns the summary; each file's outcome is in the summary.
  const quiet = ['log', 'info', 'warn', 'error'].map((k) => vi.spyOn(console, k).mockImplementation(() => {}))
  // BREVANE_CORPUS_ONLY (a pattern) runs the files it matches, to look at one.
  const only = process.env.BREVANE_CORPUS_ONLY ? new RegExp(process.env.BREVANE_CORPUS_ONLY) : null
  const names = fs
    .readdirSync(corpus)
    .filter((n) => n.toLowerCase().endsWith('.pdf') && (!only || only.test(n)))
    .sort()
  const results = new Map()
  let next = 0
  // A few files in flight at once: while one is parsed, the peers read the others.
  const lane = async () => {
    while (next < names.length) {
      const name = names[next++]
      const began = performance.now()
      try {
        results.set(name, { ...(await throughSave(store, name, change)), ms: performance.now() - began })
      } catch (err) {
        results.set(name, { kind: 'failed', reason: `the harness: ${err?.stack ?? err}` })
      }
    }
  }
  await Promise.all(Array.from({ length: PEERS }, lane))
  for (const spy of quiet) spy.mockRestore()
  const of = (kind) => [...results].filter(([, r]) => r.kind === kind)
  const accepted = names.length - of('notAccepted').length - of('password').length
  const rewritten = of('clean').filter(([, r]) => r.rewritten.length)
  const lines = [
    `qpdf corpus, ${change === 'turn' ? 'page 1 turned, no marks' : 'one new rectangle'}: ${names.length} files; ${of('password').length} need a password (skipped), ${of('notAccepted').length} fail qpdf --check, ${accepted} accepted`,
    `  saved clean: ${of('clean').length} (${of('clean').filter(([, r]) => r.repaired).length} of them after the repair offered at opening)`,
  ]
  if (change === 'turn') {
    // Which writer wrote them: the native one alone, or the page's after the native one refused.
    const alone = of('clean').filter(([, r]) => r.writer.asked.includes('alone') && !r.writer.refused.length)
    const refusedBy = of('clean').filter(([, r]) => r.writer.refused.length)
    lines.push(`    written by the native writer alone: ${alone.length}; by the page's writer after a native refusal: ${refusedBy.length}`)
    lines.push(...refusedBy.map(([n, r]) => `      ${n}: ${r.writer.refused.join('; ')}`))
  }
  lines.push(
    `    with field values written although no field was edited: ${rewritten.length}`,
    ...rewritten.map(([n, r]) => `      ${n}: ${r.rewritten.slice(0, 4).join(', ')}${r.rewritten.length > 4 ? ', ...' : ''}`),
    `  refused with a clear error: ${of('refused').length}`,
    ...of('refused').map(([n, r]) => `    ${n}: ${r.reason}`),
    `  failed: ${of('failed').length}`,
    ...of('failed').map(([n, r]) => `    ${n}: ${r.reason}${known[n] ? ` (known: ${known[n]})` : ''}`),
  )
  const slowest = [...results]
    .filter(([, r]) => r.ms)
    .sort((a, b) => b[1].ms - a[1].ms)
    .slice(0, 3)
  lines.push(`  slowest: ${slowest.map(([n, r]) => `${n} ${(r.ms / 1000).toFixed(1)} s`).join(', ')}`)
  console.log(lines.join('\n'))
  return of('failed')
    .map(([n]) => n)
    .sort()
}

test.skipIf(!present)(
  'every file qpdf accepts is saved with one new rectangle and nothing lost',
  async () => {
    expect(await overCorpus('rectangle', KNOWN)).toEqual(Object.keys(KNOWN).sort())
  },
  900000,
)

test.skipIf(!present || !haveSheetTool)(
  'every file qpdf accepts is saved with page 1 turned and no marks, by the native writer, and nothing lost',
  async () => {
    expect(await overCorpus('turn', KNOWN_TURNED)).toEqual(Object.keys(KNOWN_TURNED).sort())
  },
  900000,
)
