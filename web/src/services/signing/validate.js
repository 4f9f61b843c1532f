// Checking the signatures a PDF carries: for each signed field, whether the
// signed bytes are unchanged (a real digest check) and whether the signature
// matches them. There is no trust, chain, time-stamp or revocation check, so
// a good result means "intact; signer identity not verified", never "valid".
import { PDFArray, PDFDict, PDFHexString, PDFName, PDFNumber, PDFRef, PDFString } from 'pdf-lib'
import { loadPdfDocument } from '../pdf/pdfLoader.js'
import { displayName, loadForge, toBinary } from './forge.js'
import { byteRangeProblem } from './byteRange.js'

/**
 * @typedef {object} SignatureRecord
 * @property {string} fieldName
 * @property {string} signerName
 * @property {string} issuer
 * @property {Date|null} signedAt
 * @property {string|null} reason
 * @property {string|null} location
 * @property {Date|null} validNotBefore
 * @property {Date|null} validNotAfter
 * @property {boolean} digestIntact
 * @property {boolean} signatureValid
 * @property {boolean} coversWholeDocument
 * @property {string|null} digestAlgorithm
 * @property {boolean} weakDigest MD5 or SHA-1
 * @property {string} [error]
 */

const DIGESTS = {
  '1.3.14.3.2.26': 'sha1',
  '2.16.840.1.101.3.4.2.1': 'sha256',
  '2.16.840.1.101.3.4.2.2': 'sha384',
  '2.16.840.1.101.3.4.2.3': 'sha512',
  '1.2.840.113549.2.5': 'md5',
}
const WEAK = new Set(['md5', 'sha1'])
const OID_MESSAGE_DIGEST = '1.2.840.113549.1.9.4'

// The message of each state; "intact" is never called valid, as nobody's identity was checked.
export const STATUS_KEYS = {
  intact: 'docTools.signatureIntact',
  modified: 'sign.statusModified',
  badSignature: 'sign.statusBadSignature',
  error: 'sign.statusError',
}

// What the dialog says of a record: the catalogue key of its state.
export function signatureStatus(record) {
  if (record.error) return 'error'
  if (!record.digestIntact) return 'modified'
  if (!record.signatureValid) return 'badSignature'
  return 'intact'
}

const strOf = (v) => (v instanceof PDFString || v instanceof PDFHexString ? v.decodeText() : null)

export function parsePdfDate(text) {
  const m = /^D:(\d{4})(\d{2})?(\d{2})?(\d{2})?(\d{2})?(\d{2})?([Zz+-])?(\d{2})?'?(\d{2})?/.exec(String(text ?? ''))
  if (!m) return null
  const [, y, mo = '01', d = '01', h = '00', mi = '00', s = '00', sign, oh = '00', om = '00'] = m
  let t = Date.UTC(+y, +mo - 1, +d, +h, +mi, +s)
  if (sign === '+' || sign === '-') t -= (sign === '+' ? 1 : -1) * (+oh * 60 + +om) * 60000
  return Number.isNaN(t) ? null : new Date(t)
}

function blank(fieldName) {
  return {
    fieldName,
    signerName: 'Unknown',
    issuer: 'Unknown',
    signedAt: null,
    reason: null,
    location: null,
    validNotBefore: null,
    validNotAfter: null,
    digestIntact: false,
    signatureValid: false,
    coversWholeDocument: false,
    digestAlgorithm: null,
    weakDigest: false,
  }
}

// --- PKCS#7 by hand: forge reads the structure but cannot verify it ------

const child = (node, i) => (Array.isArray(node?.value) ? node.value[i] : undefined)

function signedDataParts(forge, der) {
  const asn1 = forge.asn1
  const info = asn1.fromDer(der, { parseAllBytes: false, strict: false })
  const signedData = child(child(info, 1), 0)
  if (!signedData) throw new Error('The signature is not PKCS#7 signed data')
  let certificates = []
  let signerInfos = null
  for (const part of signedData.value.slice(3)) {
    if (part.tagClass === asn1.Class.CONTEXT_SPECIFIC && part.type === 0) certificates = part.value
    else if (part.tagClass === asn1.Class.UNIVERSAL && part.type === asn1.Type.SET) signerInfos = part
  }
  const signerInfo = child(signerInfos, 0)
  if (!signerInfo) throw new Error('The signature names no signer')
  return { certificates, signerInfo }
}

// eslint-disable-next-line no-control-regex -- leading zero bytes of a DER integer
const intBytes = (s) => s.replace(/^\x00+/, '')

function tbsParts(certNode) {
  const tbs = child(certNode, 0)
  const hasVersion = child(tbs, 0)?.tagClass !== 0
  const at = hasVersion ? 1 : 0
  return { serial: child(tbs, at), issuer: child(tbs, at + 2) }
}

// The signer's certificate: the one its issuer and serial number name.
function signerCertificate(forge, certificates, signerInfo) {
  const asn1 = forge.asn1
  const sid = child(signerInfo, 1)
  for (const node of certificates) {
    let cert
    try {
      cert = forge.pki.certificateFromAsn1(node)
    } catch {
      cert = null
    }
    if (sid.tagClass === asn1.Class.UNIVERSAL) {
      const { serial, issuer } = tbsParts(node)
      const sameIssuer = asn1.toDer(issuer).getBytes() === asn1.toDer(child(sid, 0)).getBytes()
      if (sameIssuer && intBytes(serial.value) === intBytes(child(sid, 1).value)) return { cert, node }
    } else if (cert) {
      const ski = cert.getExtension('subjectKeyIdentifier')?.subjectKeyIdentifier
      const wanted = forge.util.bytesToHex(sid.value?.[0]?.value ?? sid.value ?? '')
      if (ski && ski === wanted) return { cert, node }
    }
  }
  return null
}

function digestOf(forge, alg, parts) {
  const md = forge.md[alg].create()
  for (const p of parts) md.update(p)
  return md.digest().getBytes()
}

function digestInfos(forge, alg, digest) {
  const asn1 = forge.asn1
  const oid = asn1.create(asn1.Class.UNIVERSAL, asn1.Type.OID, false, asn1.oidToDer(forge.pki.oids[alg === 'sha1' ? 'sha1' : alg]).getBytes())
  const octets = asn1.create(asn1.Class.UNIVERSAL, asn1.Type.OCTETSTRING, false, digest)
  const withNull = asn1.create(asn1.Class.UNIVERSAL, asn1.Type.SEQUENCE, true, [oid, asn1.create(asn1.Class.UNIVERSAL, asn1.Type.NULL, false, '')])
  const without = asn1.create(asn1.Class.UNIVERSAL, asn1.Type.SEQUENCE, true, [oid])
  return [withNull, without].map((algId) => asn1.toDer(asn1.create(asn1.Class.UNIVERSAL, asn1.Type.SEQUENCE, true, [algId, octets])).getBytes())
}

// PKCS #1 v1.5: 00 01, at least eight FF, 00, then the DigestInfo, exactly.
function rsaVerifies(forge, publicKey, alg, digest, signature) {
  try {
    const k = Math.ceil(publicKey.n.bitLength() / 8)
    if (signature.length !== k) return false
    const block = forge.pki.rsa.decrypt(signature, publicKey, true, false)
    return digestInfos(forge, alg, digest).some((di) => {
      const pad = k - 3 - di.length
      return pad >= 8 && block === `\x00\x01${'\xff'.repeat(pad)}\x00${di}`
    })
  } catch {
    return false
  }
}

function attributeValue(forge, attrs, oid) {
  for (const attr of attrs?.value ?? []) {
    if (forge.asn1.derToOid(child(attr, 0).value) === oid) return child(child(attr, 1), 0)?.value ?? null
  }
  return null
}

async function checkSignature(forge, record, file, range, contentsBytes) {
  // The zeros padding the reserved space are left to the parser, which reads the
  // structure's own length: stripping them could cut a signature that ends in 00.
  const { certificates, signerInfo } = signedDataParts(forge, toBinary(contentsBytes))
  const found = signerCertificate(forge, certificates, signerInfo)
  if (!found?.cert) throw new Error("The signer's certificate is not in the signature")
  const { cert } = found
  record.signerName = displayName(cert.subject)
  record.issuer = displayName(cert.issuer)
  record.validNotBefore = cert.validity.notBefore
  record.validNotAfter = cert.validity.notAfter
  const [, la, b, lb] = range
  record.coversWholeDocument = b + lb >= file.length - 4

  const alg = DIGESTS[forge.asn1.derToOid(child(child(signerInfo, 2), 0).value)] ?? 'sha256'
  record.digestAlgorithm = alg
  record.weakDigest = WEAK.has(alg)
  const digest = digestOf(forge, alg, [toBinary(file, 0, la), toBinary(file, b, b + lb)])

  const rest = signerInfo.value.slice(3)
  const attrs = rest.find((n) => n.tagClass === forge.asn1.Class.CONTEXT_SPECIFIC && n.type === 0) ?? null
  const signature = rest.find((n) => n.tagClass === forge.asn1.Class.UNIVERSAL && n.type === forge.asn1.Type.OCTETSTRING)?.value
  if (!signature) throw new Error('The signature holds no signature value')
  if (!cert.publicKey?.n) throw new Error("The signer's key is not an RSA key")
  if (attrs) {
    record.digestIntact = attributeValue(forge, attrs, OID_MESSAGE_DIGEST) === digest
    // The attributes are signed as a SET, not with their implicit tag.
    const set = forge.asn1.create(forge.asn1.Class.UNIVERSAL, forge.asn1.Type.SET, true, attrs.value)
    const attrsDigest = digestOf(forge, alg, [forge.asn1.toDer(set).getBytes()])
    record.signatureValid = rsaVerifies(forge, cert.publicKey, alg, attrsDigest, signature)
  } else {
    // Without attributes the signature itself is the only proof of the digest.
    record.signatureValid = rsaVerifies(forge, cert.publicKey, alg, digest, signature)
    record.digestIntact = record.signatureValid
  }
}

function bytesOf(v) {
  if (v instanceof PDFHexString || v instanceof PDFString) return v.asBytes()
  return null
}

async function recordOf(forge, doc, file, field, position) {
  const ctx = doc.context
  const record = blank(strOf(field.lookup(PDFName.of('T'))) ?? `Signature ${position}`)
  const v = field.lookup(PDFName.of('V'))
  if (!(v instanceof PDFDict)) return null
  try {
    record.reason = strOf(v.lookup(PDFName.of('Reason')))
    record.location = strOf(v.lookup(PDFName.of('Location')))
    record.signedAt = parsePdfDate(strOf(v.lookup(PDFName.of('M'))))
    const contents = v.lookup(PDFName.of('Contents'))
    const rangeObj = v.lookup(PDFName.of('ByteRange'))
    if (!contents || !(rangeObj instanceof PDFArray) || rangeObj.size() !== 4) throw new Error('Malformed signature dictionary')
    const range = rangeObj.asArray().map((n) => {
      const x = n instanceof PDFRef ? ctx.lookup(n) : n
      return x instanceof PDFNumber ? x.asNumber() : NaN
    })
    if (range.some(Number.isNaN)) throw new Error('Invalid ByteRange')
    const contentsBytes = bytesOf(contents)
    if (!contentsBytes) throw new Error('Unsupported Contents encoding')
    const problem = byteRangeProblem(range, file, contentsBytes)
    if (problem) throw new Error(problem)
    await checkSignature(forge, record, file, range, contentsBytes)
  } catch (err) {
    record.digestIntact = false
    record.signatureValid = false
    record.error = err?.message ? String(err.message) : String(err)
  }
  return record
}

/**
 * @param {Uint8Array} bytes
 * @returns {Promise<SignatureRecord[]>} never rejects
 */
export async function validateSignatures(bytes) {
  let doc
  let fields
  try {
    doc = await loadPdfDocument(bytes, { updateMetadata: false, ignoreEncryption: true })
    fields = doc.catalog.lookup(PDFName.of('AcroForm'))?.lookup?.(PDFName.of('Fields'))
  } catch {
    return []
  }
  if (!(fields instanceof PDFArray)) return []
  let forge
  try {
    forge = await loadForge()
  } catch (err) {
    console.error('Could not load the signature library:', err)
    return []
  }
  const records = []
  for (let i = 0; i < fields.size(); i++) {
    try {
      const field = fields.lookup(i)
      if (!(field instanceof PDFDict) || field.lookup(PDFName.of('FT'))?.asString?.() !== '/Sig') continue
      const record = await recordOf(forge, doc, bytes, field, i + 1)
      if (record) records.push(record)
    } catch (err) {
      console.warn('Could not read a signature field:', err)
    }
  }
  return records
}
