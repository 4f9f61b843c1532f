// A signature whose DER encoding ends in a zero byte is still read whole: the
// zeros that pad the reserved Contents are not stripped from the signature.
import { expect, test } from 'vitest'
import forge from 'node-forge'
import { PDFDocument } from 'pdf-lib'
import { signPdf } from '../src/services/signing/sign.js'
import { validateSignatures } from '../src/services/signing/validate.js'

// The same key every run, so the search below finds the same signing time every run.
function fixedCertificate() {
  const prng = forge.random.createInstance()
  prng.seedFileSync = (n) => forge.util.fillString('b', n)
  const keys = forge.pki.rsa.generateKeyPair({ bits: 1024, prng, workers: -1 })
  const cert = forge.pki.createCertificate()
  cert.publicKey = keys.publicKey
  cert.serialNumber = '01'
  cert.validity.notBefore = new Date('2020-01-01')
  cert.validity.notAfter = new Date('2040-01-01')
  cert.setSubject([{ name: 'commonName', value: 'Zero Tail' }])
  cert.setIssuer([{ name: 'commonName', value: 'Zero Tail' }])
  cert.sign(keys.privateKey, forge.md.sha256.create())
  const der = forge.asn1
    .toDer(forge.pkcs12.toPkcs12Asn1(keys.privateKey, [cert], 'pw', { algorithm: '3des', generateLocalKeyId: false, saltSize: 8, count: 1 }))
    .getBytes()
  return new Uint8Array(forge.util.binary.raw.decode(der))
}

const contentsHex = (bytes) => /\/Contents <([0-9a-f]+)>/.exec(Buffer.from(bytes).toString('latin1'))[1]
// The signature container's own end: its outer length says where it is.
function containerEndsInZero(bytes) {
  const hex = contentsHex(bytes)
  const der = forge.util.hexToBytes(hex)
  const outer = forge.asn1.fromDer(der, { parseAllBytes: false })
  const length = forge.asn1.toDer(outer).length()
  return der.charCodeAt(length - 1) === 0
}

test('a signature ending in 00 validates as intact', async () => {
  const p12 = fixedCertificate()
  const doc = await PDFDocument.create({ updateMetadata: false })
  doc.addPage([100, 100])
  const bytes = await doc.save()
  let signed = null
  // One signature in 256 ends in 00; the times differ only in the signed content.
  for (let i = 0; i < 3000 && !signed; i++) {
    const out = (await signPdf(bytes, { p12Data: p12, password: 'pw' }, { now: new Date(Date.UTC(2030, 0, 1) + i * 1000) })).bytes
    if (containerEndsInZero(out)) signed = out
  }
  expect(signed, 'a signing time whose signature ends in 00').not.toBeNull()
  const [record] = await validateSignatures(signed)
  expect(record).toMatchObject({ signerName: 'Zero Tail', digestIntact: true, signatureValid: true })
}, 120000)
