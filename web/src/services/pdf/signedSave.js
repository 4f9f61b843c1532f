// Whether a save can keep a document's signatures. A signature covers the
// exact bytes of the file it was made on, so a signed file is only ever
// appended to; when the change cannot be appended the person is asked first.
import { indexOf } from '../signing/byteRange.js'

const BYTE_RANGE = new TextEncoder().encode('/ByteRange')
const latin = (bytes, start, end) => String.fromCharCode.apply(null, bytes.subarray(start, Math.min(end, bytes.length)))

// Every ByteRange in the file. A signature's dictionary is never inside an
// object stream (its offsets name raw file bytes), so plain text finds them all.
// A document's bytes are replaced, never changed in place: each is read once
// (at opening, then by every save of the same bytes).
const rangesRead = new WeakMap()
function signatureRanges(bytes) {
  const known = rangesRead.get(bytes)
  if (known?.length === bytes.length) return known.ranges
  const ranges = readRanges(bytes)
  rangesRead.set(bytes, { length: bytes.length, ranges })
  return ranges
}
function readRanges(bytes) {
  const out = []
  for (let at = indexOf(bytes, BYTE_RANGE); at >= 0; at = indexOf(bytes, BYTE_RANGE, at + BYTE_RANGE.length)) {
    const m = /^\/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s*\]/.exec(latin(bytes, at, at + 120))
    if (m) out.push(m.slice(1, 5).map(Number))
  }
  return out
}

// The range still names this file: from its start, around one hexadecimal string, inside it.
function rangeFits(bytes, [a, la, b, lb]) {
  return a === 0 && la < b && b + lb <= bytes.length && bytes[la] === 0x3c && bytes[b - 1] === 0x3e
}

// Documents whose file carried signatures when it was opened: a later rewrite
// of the bytes (a redaction burnt in, pages rebuilt) can hide the signature
// dictionaries in object streams, and saving still loses the signatures.
const signedAtOpen = new Set()

export function noteSignatures(record, bytes) {
  if (record?.id && bytes?.length && signatureRanges(bytes).length) signedAtOpen.add(record.id)
  return record
}

/**
 * How a document is to be saved: "rewrite" when it carries no signature,
 * "append" when its changes can follow the signed bytes, "ask" when saving
 * would invalidate its signatures (its bytes were rewritten since they were
 * signed: pages removed or reordered through the file, a redaction burnt in,
 * a password removed or added).
 * @param {{data: Uint8Array}} doc
 * @param {{protectedFile?: boolean}} [options] the file is encrypted: its bytes here are
 *   the decrypted ones, which no signature covers
 * @returns {'rewrite'|'append'|'ask'}
 */
export function signedSaveMode(doc, { protectedFile = false } = {}) {
  const bytes = doc?.data
  const ranges = bytes?.length ? signatureRanges(bytes) : []
  if (!ranges.length) return signedAtOpen.has(doc?.id) ? 'ask' : 'rewrite'
  if (protectedFile || !ranges.every((r) => rangeFits(bytes, r))) return 'ask'
  return 'append'
}

// The writer's refusal to append (pages out of the file's order, no
// cross-reference section to go back to): the save asks instead.
export const cannotAppend = (err) => err?.name === 'CannotAppend'
