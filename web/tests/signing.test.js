import { execFileSync, spawnSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { describe, expect, test } from 'vitest'
import forge from 'node-forge'
import { PDFDocument, PDFHexString, PDFName, StandardFonts } from 'pdf-lib'
import { signPdf, readPkcs12 } from '../src/services/signing/sign.js'
import { signatureStatus, validateSignatures, parsePdfDate } from '../src/services/signing/validate.js'
import { byteRangeProblem } from '../src/services/signing/byteRange.js'
import { setFallbackFontBytes } from '../src/services/pdf/fonts.js'
import { fixtureFolder } from './pdfFixtures.js'

setFallbackFontBytes(fs.readFileSync(path.resolve('node_modules/dejavu-fonts-ttf/ttf/DejaVuSans.ttf')))
const { dir, checked } = fixtureFolder('brevane-signing-')
const ssl = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: 'pipe' })

// A self-signed certificate and its key, made by openssl, in a PKCS#12 file.
function opensslP12(name, { password = 'secret', keys = true } = {}) {
  ssl('req', '-x509', '-newkey', 'rsa:2048', '-keyout', `${name}.key`, '-out', `${name}.crt`, '-days', '2', '-nodes', '-subj', `/CN=${name}/O=Brevane Tests`)
  const args = ['pkcs12', '-export', '-in', `${name}.crt`, '-out', `${name}.p12`, '-passout', `pass:${password}`]
  ssl(...(keys ? [...args, '-inkey', `${name}.key`] : [...args, '-nokeys']))
  return new Uint8Array(fs.readFileSync(path.join(dir, `${name}.p12`)))
}

// Certificates forge makes, for dates and chains openssl's command line cannot set.
function forgeCert(cn, { notBefore, notAfter, keys = forge.pki.rsa.generateKeyPair(1024), serial = '01' } = {}) {
  const cert = forge.pki.createCertificate()
  cert.publicKey = keys.publicKey
  cert.serialNumber = serial
  cert.validity.notBefore = notBefore ?? new Date(Date.now() - 86400000)
  cert.validity.notAfter = notAfter ?? new Date(Date.now() + 86400000)
  const attrs = [{ name: 'commonName', value: cn }]
  cert.setSubject(attrs)
  cert.setIssuer(attrs)
  cert.sign(keys.privateKey, forge.md.sha256.create())
  return { cert, keys }
}
const forgeP12 = (key, certs, password = 'pw') =>
  new Uint8Array(forge.util.binary.raw.decode(forge.asn1.toDer(forge.pkcs12.toPkcs12Asn1(key, certs, password, { algorithm: '3des' })).getBytes()))

async function document({ fields = [], extra } = {}) {
  const doc = await PDFDocument.create()
  const font = await doc.embedFont(StandardFonts.Helvetica)
  for (let i = 0; i < 2; i++) doc.addPage([300, 300]).drawText(`Contract page ${i + 1}`, { x: 20, y: 250, size: 14, font })
  for (const name of fields) doc.getForm().createTextField(name).addToPage(doc.getPage(0), { x: 20, y: 20, width: 100, height: 20 })
  extra?.(doc)
  return doc.save({ useObjectStreams: false })
}

const pdfsig = (file) => spawnSync('pdfsig', [file], { encoding: 'utf8' }).stdout

const ascii = (bytes) => Buffer.from(bytes).toString('latin1')
function rangeOf(bytes) {
  const m = /\/ByteRange \[(\d+) (\d+) (\d+) (\d+) *\]/.exec(ascii(bytes))
  return { at: m.index, text: m[0], range: m.slice(1, 5).map(Number) }
}

describe('signing and checking', () => {
  const p12 = opensslP12('Test Signer')

  test('a signed document is intact by our check and by pdfsig; one changed byte breaks both', async () => {
    const { bytes, signerName, expired } = await signPdf(await document(), {
      p12Data: p12,
      password: 'secret',
      reason: 'Approval',
      location: 'Zürich',
      visiblePage: 2,
    })
    expect(signerName).toBe('Test Signer')
    expect(expired).toBe(false)
    const file = checked(bytes)
    const [rec] = await validateSignatures(bytes)
    expect(rec).toMatchObject({
      fieldName: 'Signature1',
      signerName: 'Test Signer',
      issuer: 'Test Signer',
      reason: 'Approval',
      location: 'Zürich',
      digestIntact: true,
      signatureValid: true,
      coversWholeDocument: true,
      digestAlgorithm: 'sha256',
      weakDigest: false,
    })
    expect(rec.error).toBeUndefined()
    expect(rec.signedAt).toBeInstanceOf(Date)
    expect(signatureStatus(rec)).toBe('intact')
    const report = pdfsig(file)
    expect(report).toContain('Signer Certificate Common Name: Test Signer')
    expect(report).toContain('Signature Validation: Signature is Valid.')
    // The stamp is on page 2.
    expect(execFileSync('pdftotext', ['-f', '2', '-l', '2', file, '-'], { encoding: 'utf8' })).toContain('Digitally signed by Test Signer')

    const changed = bytes.slice()
    const at = ascii(bytes).indexOf('Contract page 1') >= 0 ? ascii(bytes).indexOf('/Type /Page') : 100
    changed[at + 1] ^= 0x01
    const [broken] = await validateSignatures(changed)
    expect(broken.digestIntact).toBe(false)
    expect(signatureStatus(broken)).toBe('modified')
    expect(pdfsig(checked(changed))).toMatch(/Signature Validation: Digest Mismatch/)
  })

  test('an appended update leaves the signature good but no longer covering the whole file', async () => {
    const { bytes } = await signPdf(await document(), { p12Data: p12, password: 'secret' })
    const more = new Uint8Array([...bytes, ...Buffer.from('\n% appended later\n'.repeat(4))])
    const [rec] = await validateSignatures(more)
    expect(rec).toMatchObject({ digestIntact: true, signatureValid: true, coversWholeDocument: false })
  })

  test('the next free field name is taken, and a look-alike placeholder elsewhere is left alone', async () => {
    // An earlier object holding the same placeholder and a ByteRange of its own.
    const decoy = (doc) => {
      const ref = doc.context.register(doc.context.obj({ ByteRange: [0, 1, 2, 3], Contents: PDFHexString.of('0'.repeat(16384)) }))
      doc.catalog.set(PDFName.of('Decoy'), ref)
    }
    const bytes = await document({ fields: ['Signature1'], extra: decoy })
    expect(ascii(bytes)).toContain(`<${'0'.repeat(16384)}>`)
    const { bytes: signed } = await signPdf(bytes, { p12Data: p12, password: 'secret' })
    const [rec] = await validateSignatures(signed)
    expect(rec).toMatchObject({ fieldName: 'Signature2', digestIntact: true, signatureValid: true })
    expect(pdfsig(checked(signed))).toContain('Signature is Valid.')
  })

  test('an unsigned signature field is not listed; a document without a form has no signatures', async () => {
    const unsigned = await document({
      extra: (doc) => {
        const w = doc.context.register(doc.context.obj({ Type: 'Annot', Subtype: 'Widget', FT: 'Sig', T: 'Empty', Rect: [0, 0, 0, 0] }))
        doc.getForm().acroForm.addField(w)
      },
    })
    expect(await validateSignatures(unsigned)).toEqual([])
    expect(await validateSignatures(await document())).toEqual([])
    expect(await validateSignatures(new Uint8Array([1, 2, 3]))).toEqual([])
  })

  test.each([
    ['a wrong password', () => signPdf(new Uint8Array(), { p12Data: p12, password: 'nope' }), 'Could not open the certificate file: the password is wrong'],
    [
      'no key in the file',
      () => signPdf(new Uint8Array(), { p12Data: opensslP12('No Key', { keys: false }), password: 'secret' }),
      'No private key found in the certificate file',
    ],
    ['not a certificate file at all', () => readPkcs12(new Uint8Array([48, 3, 1, 1, 0]), 'x'), /Could not open the certificate file/],
  ])('%s is refused clearly', async (_, run, message) => {
    await expect(run()).rejects.toThrow(message)
  })

  test('an expired certificate still signs, and says so', async () => {
    const { cert, keys } = forgeCert('Old Signer', { notBefore: new Date('2020-01-01'), notAfter: new Date('2021-01-01') })
    const result = await signPdf(await document(), { p12Data: forgeP12(keys.privateKey, [cert]), password: 'pw' })
    expect(result).toMatchObject({ expired: true, notYetValid: false, signerName: 'Old Signer' })
    expect(result.validNotAfter.toISOString()).toBe('2021-01-01T00:00:00.000Z')
    const [rec] = await validateSignatures(result.bytes)
    expect(rec).toMatchObject({ digestIntact: true, signatureValid: true })
  })

  test('of several certificates the one matching the key signs, and the check finds it by issuer and serial', async () => {
    const other = forgeCert('Someone Else', { serial: '05' })
    const mine = forgeCert('The Signer', { serial: '07' })
    const { bytes, signerName } = await signPdf(await document(), { p12Data: forgeP12(mine.keys.privateKey, [other.cert, mine.cert]), password: 'pw' })
    expect(signerName).toBe('The Signer')
    const [rec] = await validateSignatures(bytes)
    expect(rec).toMatchObject({ signerName: 'The Signer', digestIntact: true, signatureValid: true })
  })
  test('a chain too long for the reserved space is refused', async () => {
    const keys = forge.pki.rsa.generateKeyPair(1024)
    const chain = Array.from({ length: 30 }, (_, i) => forgeCert(`Link ${i}`, { keys, serial: (i + 10).toString(16) }).cert)
    await expect(signPdf(await document(), { p12Data: forgeP12(keys.privateKey, chain), password: 'pw' })).rejects.toThrow(
      'Signature container exceeds the reserved space',
    )
  })
})

describe('signatures made by another program', () => {
  const p12 = opensslP12('Peer Signer')
  // Our placeholder filled with a detached signature that openssl makes over the same ranges.
  async function peerSigned(md, noattr) {
    const { bytes } = await signPdf(await document(), { p12Data: p12, password: 'secret' })
    const { range } = rangeOf(bytes)
    fs.writeFileSync(path.join(dir, 'content.bin'), Buffer.concat([bytes.subarray(0, range[1]), bytes.subarray(range[2])]))
    ssl(
      'cms',
      '-sign',
      '-binary',
      '-in',
      'content.bin',
      '-signer',
      'Peer Signer.crt',
      '-inkey',
      'Peer Signer.key',
      '-md',
      md,
      '-outform',
      'DER',
      '-out',
      'sig.der',
      ...(noattr ? ['-noattr'] : []),
    )
    const hex = fs
      .readFileSync(path.join(dir, 'sig.der'))
      .toString('hex')
      .padEnd(range[2] - range[1] - 2, '0')
    const out = bytes.slice()
    out.set(Buffer.from(hex, 'latin1'), range[1] + 1)
    return out
  }

  test.each([
    ['sha1', false, true],
    ['md5', false, true],
    ['sha512', false, false],
    ['sha256', true, false],
  ])('%s (no attributes: %s) checks out; weak: %s', async (md, noattr, weak) => {
    const [rec] = await validateSignatures(await peerSigned(md, noattr))
    expect(rec).toMatchObject({ digestAlgorithm: md, weakDigest: weak, digestIntact: true, signatureValid: true, signerName: 'Peer Signer' })
  })

  test('without attributes a changed byte fails the signature and the digest alike', async () => {
    const out = await peerSigned('sha256', true)
    out[20] ^= 1
    const [rec] = await validateSignatures(out)
    expect(rec).toMatchObject({ digestIntact: false, signatureValid: false })
  })
})

describe('malformed signatures are listed with what is wrong', () => {
  const p12 = opensslP12('Form Signer')
  // The signed file with its ByteRange text replaced by one of the same length.
  async function withRange(make) {
    const { bytes } = await signPdf(await document(), { p12Data: p12, password: 'secret' })
    const { at, text, range } = rangeOf(bytes)
    const replaced = make(range, bytes.length).padEnd(text.length - 1, ' ') + ']'
    const out = bytes.slice()
    out.set(Buffer.from(replaced, 'latin1'), at)
    return out
  }
  test.each([
    ['not from 0', (r) => `/ByteRange [1 ${r[1] - 1} ${r[2]} ${r[3]}`, 'ByteRange does not start at the beginning of the file'],
    ['not ascending', (r) => `/ByteRange [0 ${r[2]} ${r[1]} ${r[3]}`, 'ByteRange ranges do not ascend'],
    ['past the end', (r, n) => `/ByteRange [0 ${r[1]} ${r[2]} ${n}`, 'ByteRange reaches past the end of the file'],
    ['a gap too wide', (r) => `/ByteRange [0 ${r[1] - 10} ${r[2]} ${r[3]}`, 'ByteRange does not leave out exactly the signature contents'],
    ['a gap too narrow', (r) => `/ByteRange [0 ${r[1]} ${r[2] - 2} ${r[3] + 2}`, 'ByteRange does not leave out exactly the signature contents'],
    ['three numbers', (r) => `/ByteRange [0 ${r[1]} ${r[2]}`, 'Malformed signature dictionary'],
    ['a name in it', (r) => `/ByteRange [0 /X ${r[2]} ${r[3]}`, 'Invalid ByteRange'],
  ])('%s', async (_, make, error) => {
    const [rec] = await validateSignatures(await withRange(make))
    expect(rec).toMatchObject({ error, digestIntact: false, signatureValid: false })
    expect(signatureStatus(rec)).toBe('error')
  })

  test('Contents that are not a string, and Contents that are not a signature', async () => {
    const { bytes } = await signPdf(await document(), { p12Data: p12, password: 'secret' })
    const text = ascii(bytes)
    const at = text.indexOf('/Contents <')
    const notString = bytes.slice()
    notString.set(Buffer.from('/Contents 0 '), at)
    notString[at + 12] = 0x25 // a comment swallows the rest of the string
    const [a] = await validateSignatures(notString)
    expect(a.error).toBeTruthy()

    const garbage = bytes.slice()
    garbage.set(Buffer.from('ffff'), at + 11)
    const [b] = await validateSignatures(garbage)
    expect(b.error).toBeTruthy()
    expect(b.digestIntact).toBe(false)
  })
})

describe('ByteRange rule', () => {
  // "AAAA<0a0b>BBBB": the gap is bytes 4..10.
  const file = new Uint8Array(Buffer.from('AAAA<0a0b>BBBB', 'latin1'))
  const contents = new Uint8Array([10, 11])
  test.each([
    [[0, 4, 10, 4], null],
    [[0, 4, 10, 3], null],
    [[0, 4, 10, 5], 'ByteRange reaches past the end of the file'],
    [[2, 2, 10, 4], 'ByteRange does not start at the beginning of the file'],
    [[0, 10, 4, 4], 'ByteRange ranges do not ascend'],
    [[0, 4, 4, 10], 'ByteRange ranges do not ascend'],
    [[0, 3, 10, 4], 'ByteRange does not leave out exactly the signature contents'],
    [[0, 5, 9, 5], 'ByteRange does not leave out exactly the signature contents'],
    [[0, 4.5, 10, 4], 'Invalid ByteRange'],
    [[0, -4, 10, 4], 'Invalid ByteRange'],
    [[0, 4, 10], 'Invalid ByteRange'],
  ])('%j: %s', (range, want) => {
    expect(byteRangeProblem(range, file, contents)).toBe(want)
  })
  test('a gap holding other bytes than the Contents is refused', () => {
    expect(byteRangeProblem([0, 4, 10, 4], file, new Uint8Array([10, 12]))).toBe('ByteRange does not leave out exactly the signature contents')
  })
  test.each([
    ["D:20240315093000+01'00'", '2024-03-15T08:30:00.000Z'],
    ['D:20240315', '2024-03-15T00:00:00.000Z'],
    ['D:20240315093000Z', '2024-03-15T09:30:00.000Z'],
    ['yesterday', null],
  ])('date %s', (text, iso) => {
    expect(parsePdfDate(text)?.toISOString() ?? null).toBe(iso)
  })
})

describe('the visible signature stamp', () => {
  const p12 = opensslP12('Stamp Signer')
  // MediaBox off 0,0; a CropBox inside it with /UserUnit 2 and /Rotate 90.
  const pages = [{ media: [100, 100, 712, 892] }, { media: [0, 0, 612, 792], crop: [50, 60, 550, 700], unit: 2, rotate: 90 }]
  test.each(pages.map((p, i) => [i + 1, p]))('page %i: at the bottom right of the page as shown, upright', async (n, p) => {
    const bytes = await document({
      extra: (doc) => {
        const node = doc.getPage(n - 1).node
        node.set(PDFName.of('MediaBox'), doc.context.obj(p.media))
        if (p.crop) node.set(PDFName.of('CropBox'), doc.context.obj(p.crop))
        if (p.unit) node.set(PDFName.of('UserUnit'), doc.context.obj(p.unit))
        if (p.rotate) node.set(PDFName.of('Rotate'), doc.context.obj(p.rotate))
      },
    })
    const { bytes: signed } = await signPdf(bytes, { p12Data: p12, password: 'secret', visiblePage: n })
    const file = path.join(dir, `stamp-${n}.pdf`)
    fs.writeFileSync(file, signed)
    // pdftotext of the visible page as shown: the stamp's words on its last lines, at its right.
    const xml = execFileSync('pdftotext', ['-cropbox', '-bbox', '-f', String(n), '-l', String(n), file, '-'], { encoding: 'utf8' })
    const size = xml
      .match(/<page width="([\d.]+)" height="([\d.]+)"/)
      .slice(1)
      .map(Number)
    // It gives a turned page's size unturned, and its words as shown.
    const [w, h] = p.rotate % 180 ? [size[1], size[0]] : size
    const word = [...xml.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">Digitally<\/word>/g)][0]
    expect(word, xml).toBeDefined()
    const [x0, y0, , y1] = word.slice(1, 5).map(Number)
    // 24 + 200 - 8 from the right edge, its baseline 24 + 28 above the bottom (pdftotext ignores the user unit).
    const scale = p.unit ?? 1
    expect(Math.abs(x0 * scale - (w * scale - 216))).toBeLessThan(2)
    expect(y1 * scale).toBeLessThan(h * scale - 48)
    expect(y0 * scale).toBeGreaterThan(h * scale - 70)
  })
})
