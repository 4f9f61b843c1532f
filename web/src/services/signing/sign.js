// Signing a PDF with a certificate and key from a PKCS#12 file: a detached
// PKCS#7 signature (adbe.pkcs7.detached) over the whole file except the
// signature's own Contents. Signing is the last step; any later change breaks it.
import { PDFArray, PDFHexString, PDFName, PDFNumber, PDFString, degrees, rgb } from 'pdf-lib'
import { loadPdfDocument } from '../pdf/pdfLoader.js'
import { fontChooser } from '../pdf/fonts.js'
import { frameOfPage } from '../pdf/pageBoxes.js'
import { shownSize, shownToUser } from '../pageFrame.js'
import { displayName, loadForge, toBinary } from './forge.js'
import { indexOf, lastIndexOf, objectSpan } from './byteRange.js'

/**
 * @typedef {{p12Data: Uint8Array, password: string, reason?: string, location?: string, visiblePage?: number}} SignOptions
 * @typedef {{bytes: Uint8Array, signerName: string, validNotBefore: Date, validNotAfter: Date, expired: boolean, notYetValid: boolean}} SignResult
 */

const CONTENTS_BYTES = 8192
const PLACEHOLDER_DIGITS = CONTENTS_BYTES * 2
const RANGE_PLACEHOLDER = 9999999999

// Key, signer certificate and chain from a PKCS#12 file.
export async function readPkcs12(p12Data, password) {
  const forge = await loadForge()
  let p12
  try {
    p12 = forge.pkcs12.pkcs12FromAsn1(forge.asn1.fromDer(toBinary(p12Data)), false, password ?? '')
  } catch (err) {
    const why = /MAC could not be verified|Invalid password/i.test(err?.message ?? '')
      ? 'the password is wrong'
      : 'it is not a PKCS#12 certificate file or the password is wrong'
    throw new Error(`Could not open the certificate file: ${why}`, { cause: err })
  }
  const { oids } = forge.pki
  let key = null
  for (const type of [oids.keyBag, oids.pkcs8ShroudedKeyBag]) {
    for (const bag of p12.getBags({ bagType: type })[type] ?? []) if (bag.key) key = bag.key
  }
  if (!key) throw new Error('No private key found in the certificate file')
  const certs = (p12.getBags({ bagType: oids.certBag })[oids.certBag] ?? []).map((b) => b.cert).filter(Boolean)
  if (!certs.length) throw new Error('No certificate found in the certificate file')
  const signer = certs.find((c) => c.publicKey?.n && key.n && c.publicKey.n.equals(key.n)) ?? certs[0]
  return { forge, key, signer, certs }
}

// PDF date: D:YYYYMMDDHHmmSS+00'00' in UTC.
const pdfDate = (d) => `D:${d.toISOString().replace(/[-:T]/g, '').slice(0, 14)}+00'00'`
const text = (s) => PDFHexString.fromText(String(s))

function nextFieldName(doc) {
  const taken = new Set(
    doc
      .getForm()
      .getFields()
      .map((f) => f.getName()),
  )
  let n = 1
  while (taken.has(`Signature${n}`)) n++
  return `Signature${n}`
}

function fitted(font, line, size, max) {
  if (font.widthOfTextAtSize(line, size) <= max) return line
  let cut = line
  while (cut.length > 1 && font.widthOfTextAtSize(`${cut}…`, size) > max) cut = cut.slice(0, -1)
  return `${cut}…`
}

async function drawStamp(doc, page, signerName, now) {
  const line = `Digitally signed by ${signerName}`
  const when = now.toISOString().slice(0, 19).replace('T', ' ')
  // The signer's name may need more than the standard fonts can write.
  const font = (await fontChooser(doc, [{ text: `${line}…` }, { text: when }]))({ generic: 'sans-serif' })
  // At the bottom right of the page as shown, upright, whatever its boxes, unit and turn.
  const f = frameOfPage(page)
  const { width, height } = shownSize(f)
  const k = 1 / f.unit
  const at = (x, y) => {
    const [X, Y] = shownToUser(f, { x, y })
    return { x: X, y: Y, rotate: degrees(f.rotation) }
  }
  const x = width - 24 - 200
  const bottom = height - 24
  page.drawRectangle({ ...at(x, bottom), width: 200 * k, height: 44 * k, color: rgb(0.95, 0.97, 1), borderColor: rgb(0.2, 0.4, 0.7), borderWidth: k })
  page.drawText(fitted(font, line, 9, 184), { ...at(x + 8, bottom - 44 + 16), size: 9 * k, font, color: rgb(0.1, 0.2, 0.45) })
  page.drawText(when, { ...at(x + 8, bottom - 8), size: 8 * k, font, color: rgb(0.3, 0.3, 0.3) })
}

function addSignatureField(doc, pageIndex, signerName, { reason, location }, now) {
  const ctx = doc.context
  const sig = ctx.obj({
    Type: 'Sig',
    Filter: 'Adobe.PPKLite',
    SubFilter: 'adbe.pkcs7.detached',
    ByteRange: [0, RANGE_PLACEHOLDER, RANGE_PLACEHOLDER, RANGE_PLACEHOLDER],
    M: PDFString.of(pdfDate(now)),
    Name: text(signerName),
  })
  sig.set(PDFName.of('Contents'), PDFHexString.of('0'.repeat(PLACEHOLDER_DIGITS)))
  if (reason) sig.set(PDFName.of('Reason'), text(reason))
  if (location) sig.set(PDFName.of('Location'), text(location))
  const sigRef = ctx.register(sig)
  const page = doc.getPage(pageIndex)
  const name = nextFieldName(doc)
  const widget = ctx.register(ctx.obj({ Type: 'Annot', Subtype: 'Widget', FT: 'Sig', Rect: [0, 0, 0, 0], V: sigRef, T: text(name), F: 132, P: page.ref }))
  page.node.addAnnot(widget)
  const acro = doc.getForm().acroForm.dict
  let fields = acro.lookup(PDFName.of('Fields'))
  if (!(fields instanceof PDFArray)) {
    fields = ctx.obj([])
    acro.set(PDFName.of('Fields'), fields)
  }
  fields.push(widget)
  acro.set(PDFName.of('SigFlags'), PDFNumber.of(3))
  return sigRef
}

// The placeholder and the ByteRange are looked for inside our own signature
// dictionary only: the document may hold look-alikes anywhere else.
function placeholderSpans(bytes, sigRef) {
  const span = objectSpan(bytes, sigRef.objectNumber)
  if (!span) throw new Error('Signature placeholder not found')
  const start = indexOf(bytes, `<${'0'.repeat(PLACEHOLDER_DIGITS)}>`, span.start, span.end)
  if (start < 0) throw new Error('Signature placeholder not found')
  const end = start + PLACEHOLDER_DIGITS + 2
  let key = lastIndexOf(bytes, '/ByteRange', span.start, start)
  if (key < 0) key = indexOf(bytes, '/ByteRange', end, span.end)
  if (key < 0) throw new Error('ByteRange not found')
  const open = indexOf(bytes, '[', key, span.end)
  const close = open < 0 ? -1 : indexOf(bytes, ']', open, span.end)
  if (close < 0) throw new Error('ByteRange not found')
  return { start, end, open, close }
}

/**
 * @param {Uint8Array} bytes the saved document
 * @param {SignOptions} options
 * @param {{now?: Date}} [deps]
 * @returns {Promise<SignResult>}
 */
export async function signPdf(bytes, options, { now = new Date() } = {}) {
  const { forge, key, signer, certs } = await readPkcs12(options.p12Data, options.password)
  const signerName = displayName(signer.subject)
  const doc = await loadPdfDocument(bytes, { updateMetadata: false })
  const count = doc.getPageCount()
  const visible = Number.isInteger(options.visiblePage) && options.visiblePage >= 1 && options.visiblePage <= count ? options.visiblePage : null
  if (visible) await drawStamp(doc, doc.getPage(visible - 1), signerName, now)
  const sigRef = addSignatureField(doc, (visible ?? 1) - 1, signerName, options, now)
  const out = await doc.save({ useObjectStreams: false })

  const { start, end, open, close } = placeholderSpans(out, sigRef)
  const range = `[0 ${start} ${end} ${out.length - end}`
  const room = close - open
  if (range.length > room) throw new Error('ByteRange does not fit placeholder')
  const rangeText = range.padEnd(room, ' ')
  for (let i = 0; i < room; i++) out[open + i] = rangeText.charCodeAt(i)

  const p7 = forge.pkcs7.createSignedData()
  p7.content = forge.util.createBuffer(toBinary(out, 0, start) + toBinary(out, end))
  for (const c of certs) p7.addCertificate(c)
  p7.addSigner({
    key,
    certificate: signer,
    digestAlgorithm: forge.pki.oids.sha256,
    authenticatedAttributes: [
      { type: forge.pki.oids.contentType, value: forge.pki.oids.data },
      { type: forge.pki.oids.messageDigest },
      { type: forge.pki.oids.signingTime, value: now },
    ],
  })
  p7.sign({ detached: true })
  const hex = forge.util.bytesToHex(forge.asn1.toDer(p7.toAsn1()).getBytes())
  if (hex.length > PLACEHOLDER_DIGITS) throw new Error('Signature container exceeds the reserved space')
  for (let i = 0; i < hex.length; i++) out[start + 1 + i] = hex.charCodeAt(i)

  const { notBefore, notAfter } = signer.validity
  return { bytes: out, signerName, validNotBefore: notBefore, validNotAfter: notAfter, expired: now > notAfter, notYetValid: now < notBefore }
}
