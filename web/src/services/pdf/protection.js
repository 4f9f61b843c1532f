// Protection a document was opened with is not lost on saving. A document
// opened with a password is not written back unprotected without asking; one
// that restricts printing, copying or changes without asking for a password
// keeps those restrictions. The password given at open is held here only, in
// memory, out of the store (whose state reaches recovery copies and the
// debugger) and is never logged.
import { toBytes } from '../bytes.js'

/**
 * How a document was protected when it was opened.
 * @typedef {object} Protection
 * @property {string} [password] the password the person typed (user's or owner's)
 * @property {Uint8Array} [original] the encrypted file as opened: saving encrypts as it is
 * @property {Record<string, boolean>} [grants] restrictions of a document that opened without a password
 * @property {'keep'|null} [choice] "keep" once the person said so
 * @property {boolean} [told] the person heard that the restrictions were kept
 */

// Decrypted bytes -> protection, until a document record takes them over.
const byBytes = new WeakMap()
// Document id -> protection.
const byDocument = new Map()

// original: the encrypted bytes the password opened.
export function rememberPassword(bytes, password, original = null) {
  if (bytes && typeof password === 'string' && password) byBytes.set(bytes, { password, original })
}

// An encrypted document the empty password opened: its restrictions stay
// when the empty password is not also its owner password. status: the answer
// of "is_pdf_encrypted".
export function rememberRestrictions(bytes, status) {
  const grants = status?.permissions
  if (!bytes || !grants || status.owner_access) return
  if (Object.values(grants).every((v) => v === true)) return
  byBytes.set(bytes, { grants: { ...grants } })
}

// Bytes made from protected bytes (sanitised, repaired) stay protected.
export function carryPassword(from, to) {
  const entry = from && byBytes.get(from)
  if (entry && to) byBytes.set(to, entry)
}

// Binds a loaded record to the protection its bytes were opened with.
export function bindDocument(record, bytes) {
  const entry = bytes && byBytes.get(bytes)
  if (record?.id && entry) byDocument.set(record.id, { ...entry, choice: null, told: false })
  return record
}

// Once per document: the saved file kept the restrictions under a new owner password.
export function keptRestrictionsNote(id) {
  const entry = byDocument.get(id)
  if (!entry?.grants || entry.told) return false
  entry.told = true
  return true
}

export const isProtected = (id) => byDocument.has(id)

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
  if (entry.grants) {
    // No password to keep: the same restrictions under an owner password
    // nobody knows (the native side makes one up when none is given).
    const encrypted = await invoke('encrypt_pdf', {
      data: toBytes(bytes),
      userPassword: '',
      ownerPassword: '',
      allowPrinting: entry.grants.print_high !== false,
      allowCopying: entry.grants.extract !== false,
      allowModification: entry.grants.modify_other !== false,
      permissions: entry.grants,
    })
    return toBytes(encrypted)
  }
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
  // Encrypted as the file was: both its passwords and its permissions,
  // whichever of the two the person typed.
  const encrypted = await invoke('encrypt_pdf', {
    data: toBytes(bytes),
    userPassword: entry.password,
    ownerPassword: entry.password,
    allowPrinting: true,
    allowCopying: true,
    allowModification: true,
    ...(entry.original ? { keepFrom: toBytes(entry.original), keepPassword: entry.password } : {}),
  })
  return toBytes(encrypted)
}
