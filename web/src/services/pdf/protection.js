// Documents opened with a password are not written back unprotected without
// asking. The password given at open is held here only, in memory, out of
// the store (whose state reaches recovery copies and the debugger) and is
// never logged.
import { toByteArray, toBytes } from '../bytes.js'

// Decrypted bytes -> password, until a document record takes them over.
const byBytes = new WeakMap()
// Document id -> { password, choice } ; choice is "keep" once the user said so.
const byDocument = new Map()

export function rememberPassword(bytes, password) {
  if (bytes && typeof password === 'string' && password) byBytes.set(bytes, password)
}

// Bytes made from protected bytes (sanitised, repaired) stay protected.
export function carryPassword(from, to) {
  const password = from && byBytes.get(from)
  if (password && to) byBytes.set(to, password)
}

// Binds a loaded record to the password its bytes were opened with.
export function bindDocument(record, bytes) {
  const password = bytes && byBytes.get(bytes)
  if (record?.id && password) byDocument.set(record.id, { password, choice: null })
  return record
}

export const isProtected = (id) => byDocument.has(id)

export function forgetDocument(id) {
  byDocument.delete(id)
}

// Drops what closed documents left behind.
export function keepOnly(ids) {
  const open = new Set(ids)
  for (const id of [...byDocument.keys()]) if (!open.has(id)) byDocument.delete(id)
}

// The bytes to write for a document: encrypted again when the user keeps its
// protection, as they are when it was never protected or the user said
// "unprotected"; null when the user cancelled. choose(name) answers "keep",
// "unprotected" or "cancel".
export async function bytesToWrite(doc, bytes, { invoke, choose }) {
  const entry = byDocument.get(doc.id)
  if (!entry) return bytes
  let choice = entry.choice
  if (!choice) {
    choice = await choose(doc.name)
    if (choice === 'cancel' || !choice) return null
    if (choice === 'unprotected') {
      byDocument.delete(doc.id)
      return bytes
    }
    entry.choice = 'keep'
  }
  const encrypted = await invoke('encrypt_pdf', {
    data: toByteArray(bytes),
    userPassword: entry.password,
    ownerPassword: entry.password,
    allowPrinting: true,
    allowCopying: true,
    allowModification: true,
  })
  return toBytes(encrypted)
}
