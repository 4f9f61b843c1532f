// An incremental update: the file's bytes stay exactly as they are and the
// objects a save changed or added follow them, with a cross-reference section
// of their own that points back to the file's last one. Signatures cover the
// bytes they signed, so this is how a signed document is saved.
//
// Which objects changed is decided against pdf-lib's own serialisation of
// every object taken right after loading: the same writer on both sides, so
// an object only differs when something in it did.
import { PDFArray, PDFHexString, PDFName, PDFNumber, PDFRawStream, PDFRef } from 'pdf-lib'
import { indexOf, lastIndexOf } from '../signing/byteRange.js'
import { dropUnreachable } from './objectGc.js'

const enc = new TextEncoder()
// At most a few kilobytes: a trailer or a stream's dictionary, never a whole file.
const latin = (bytes, start, end) => String.fromCharCode.apply(null, bytes.subarray(start, Math.min(end, start + 4096, bytes.length)))
const isSpace = (c) => c === 32 || c === 10 || c === 13 || c === 9 || c === 12 || c === 0

function serialise(object) {
  const out = new Uint8Array(object.sizeInBytes())
  object.copyBytesInto(out, 0)
  return out
}

const sameBytes = (a, b) => {
  if (a.length !== b.length) return false
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false
  return true
}

// A stream's data is compared by identity: pdf-lib never changes a parsed
// stream's bytes in place, and copying every stream would double the memory.
function fingerprint(object) {
  if (object instanceof PDFRawStream) return { object, dict: serialise(object.dict), contents: object.contents }
  return { object, bytes: serialise(object) }
}

function unchanged(before, object) {
  if (!before) return false
  if (object instanceof PDFRawStream) {
    return before.object === object && before.contents === object.contents && sameBytes(before.dict, serialise(object.dict))
  }
  return before.bytes !== undefined && sameBytes(before.bytes, serialise(object))
}

// A save that cannot be appended: the pages are not the file's own in its
// order, or the file names no cross-reference section to go back to.
export class CannotAppend extends Error {
  constructor(why) {
    super(`These changes cannot be appended to the file: ${why}`)
    this.name = 'CannotAppend'
  }
}

/**
 * The file's last cross-reference section, as its final startxref names it.
 * @returns {{offset: number, kind: 'table'|'stream', size: number}|null} null when the file does not say
 */
export function lastSection(bytes) {
  const at = lastIndexOf(bytes, 'startxref', Math.max(0, bytes.length - 4096), bytes.length)
  if (at < 0) return null
  const m = /^startxref\s+(\d+)/.exec(latin(bytes, at, at + 40))
  if (!m) return null
  const offset = Number(m[1])
  if (!(offset > 0 && offset < at)) return null
  let i = offset
  while (i < bytes.length && isSpace(bytes[i])) i++
  if (latin(bytes, i, i + 4) === 'xref') {
    const trailer = indexOf(bytes, 'trailer', i, at)
    if (trailer < 0) return null
    const size = /\/Size\s+(\d+)/.exec(latin(bytes, trailer, at))
    return size ? { offset, kind: 'table', size: Number(size[1]) } : null
  }
  if (!/^\d+\s+\d+\s+obj/.test(latin(bytes, i, i + 40))) return null
  const stream = indexOf(bytes, 'stream', i, at)
  const dict = latin(bytes, i, stream < 0 ? at : stream)
  const size = /\/Size\s+(\d+)/.exec(dict)
  if (!size || !/\/Type\s*\/XRef/.test(dict)) return null
  return { offset, kind: 'stream', size: Number(size[1]) }
}

/**
 * Remembers every object of a freshly loaded document, before the save
 * changes anything. Null when the file's cross-reference cannot be found, so
 * nothing could be appended to it.
 * @param {import('pdf-lib').PDFDocument} doc
 * @param {Uint8Array} bytes the bytes doc was loaded from
 */
export function beginIncremental(doc, bytes) {
  const previous = lastSection(bytes)
  if (!previous) return null
  const ctx = doc.context
  // New objects take numbers the file never used, not ones it freed, whatever
  // a step of the save does to the counter.
  const floor = previous.size - 1
  let largest = Math.max(ctx.largestObjectNumber, floor)
  Object.defineProperty(ctx, 'largestObjectNumber', {
    configurable: true,
    enumerable: true,
    get: () => largest,
    set: (n) => {
      largest = Math.max(n, floor)
    },
  })
  const before = new Map()
  for (const [ref, object] of ctx.enumerateIndirectObjects()) before.set(ref.tag, fingerprint(object))
  return { bytes, previous, before }
}

function newFileId() {
  const raw = new Uint8Array(16)
  globalThis.crypto.getRandomValues(raw)
  return PDFHexString.of([...raw].map((b) => b.toString(16).padStart(2, '0')).join(''))
}

function trailerEntries(ctx, previous, size, prevOffset) {
  const info = ctx.trailerInfo
  const entries = { Size: PDFNumber.of(size), Prev: PDFNumber.of(prevOffset) }
  if (info.Root) entries.Root = info.Root
  if (info.Info) entries.Info = info.Info
  if (info.Encrypt) entries.Encrypt = info.Encrypt
  // The first identifier names the document for good; the second names this version.
  const id = info.ID instanceof PDFArray ? info.ID : info.ID ? ctx.lookup(info.ID) : null
  const first = id instanceof PDFArray ? id.get(0) : null
  if (first) entries.ID = PDFArray.withContext(ctx)
  if (first) {
    entries.ID.push(first)
    entries.ID.push(newFileId())
  }
  return entries
}

function dictOf(ctx, entries) {
  const dict = ctx.obj({})
  for (const [key, value] of Object.entries(entries)) dict.set(PDFName.of(key), value)
  return dict
}

const pad = (n, width) => String(n).padStart(width, '0')

// Runs of consecutive object numbers, as both section forms group them.
function runs(entries) {
  const out = []
  for (const e of entries) {
    const last = out[out.length - 1]
    if (last && last.first + last.items.length === e.num) last.items.push(e)
    else out.push({ first: e.num, items: [e] })
  }
  return out
}

function classicSection(ctx, entries, previous, offset) {
  const size = Math.max(previous.size, entries[entries.length - 1].num + 1)
  let text = 'xref\n'
  for (const run of runs(entries)) {
    text += `${run.first} ${run.items.length}\n`
    for (const e of run.items) text += `${pad(e.offset, 10)} ${pad(e.gen, 5)} n\r\n`
  }
  const trailer = serialise(dictOf(ctx, trailerEntries(ctx, previous, size, previous.offset)))
  return [enc.encode(text + 'trailer\n'), trailer, enc.encode(`\nstartxref\n${offset}\n%%EOF\n`)]
}

function streamSection(ctx, entries, previous, offset) {
  const ref = ctx.nextRef()
  const all = [...entries, { num: ref.objectNumber, gen: 0, offset }]
  const size = Math.max(previous.size, ref.objectNumber + 1)
  const width = offset < 2 ** 32 ? 4 : 8
  const row = 1 + width + 2
  const data = new Uint8Array(all.length * row)
  all.forEach((e, k) => {
    let at = k * row
    data[at++] = 1
    for (let b = width - 1; b >= 0; b--) data[at++] = Math.floor(e.offset / 2 ** (8 * b)) % 256
    data[at++] = (e.gen >> 8) & 255
    data[at] = e.gen & 255
  })
  const index = PDFArray.withContext(ctx)
  for (const run of runs(all)) {
    index.push(PDFNumber.of(run.first))
    index.push(PDFNumber.of(run.items.length))
  }
  const w = PDFArray.withContext(ctx)
  for (const n of [1, width, 2]) w.push(PDFNumber.of(n))
  const dict = dictOf(ctx, { Type: PDFName.of('XRef'), ...trailerEntries(ctx, previous, size, previous.offset), W: w, Index: index })
  const stream = PDFRawStream.of(dict, data)
  return [enc.encode(`${ref.objectNumber} 0 obj\n`), serialise(stream), enc.encode(`\nendobj\nstartxref\n${offset}\n%%EOF\n`)]
}

/**
 * The file with the changed and new objects of doc appended; the file itself
 * when nothing changed. Objects the save dropped are left where they are:
 * nothing points at them, and freeing them would only add to the update.
 * @param {import('pdf-lib').PDFDocument} doc
 * @param {ReturnType<typeof beginIncremental>} update
 */
export async function finishIncremental(doc, update) {
  // What save() does before writing: appearances of edited fields, then the
  // fonts and pictures embedded on the way.
  const form = doc.formCache?.getValue?.()
  if (form) form.updateFieldAppearances()
  await doc.flush()
  // Only what the document reaches is written: fonts a step embedded and never used stay out.
  dropUnreachable(doc)
  const { bytes, previous, before } = update
  const ctx = doc.context
  const parts = []
  let offset = bytes.length
  const add = (part) => {
    parts.push(part)
    offset += part.length
  }
  // An update starts on a line of its own.
  if (bytes.length && bytes[bytes.length - 1] !== 10 && bytes[bytes.length - 1] !== 13) add(enc.encode('\n'))
  const written = []
  const objects = ctx.enumerateIndirectObjects().sort(([a], [b]) => a.objectNumber - b.objectNumber)
  for (const [ref, object] of objects) {
    if (!(ref instanceof PDFRef) || unchanged(before.get(ref.tag), object)) continue
    written.push({ num: ref.objectNumber, gen: ref.generationNumber, offset })
    add(enc.encode(`${ref.objectNumber} ${ref.generationNumber} obj\n`))
    add(serialise(object))
    add(enc.encode('\nendobj\n'))
  }
  if (!written.length) return bytes
  const section = previous.kind === 'stream' ? streamSection(ctx, written, previous, offset) : classicSection(ctx, written, previous, offset)
  for (const part of section) add(part)
  const out = new Uint8Array(offset)
  out.set(bytes, 0)
  let at = bytes.length
  for (const part of parts) {
    out.set(part, at)
    at += part.length
  }
  return out
}
