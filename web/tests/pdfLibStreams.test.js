// Streams with an indirect /Length whose data ends in a CR or LF byte keep
// every byte through a load and save with pdf-lib.
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { describe, expect, it, test } from 'vitest'
import { loadPdfDocument } from '../src/services/pdf/pdfLoader.js'
import { fixtureFolder } from './pdfFixtures.js'

const latin1 = (s) => Uint8Array.from(s, (c) => c.charCodeAt(0))

// A one-page file with an embedded data stream (object 4) whose length is
// object 5, written after it, as Ghostscript does.
function fileWithStream(data, eol) {
  const parts = []
  const offsets = []
  let at = 0
  const add = (s) => {
    parts.push(s)
    at += s.length
  }
  const obj = (n, body) => {
    offsets[n] = at
    add(`${n} 0 obj\n${body}\nendobj\n`)
  }
  add('%PDF-1.7\n%\xe2\xe3\xcf\xd3\n')
  obj(1, '<< /Type /Catalog /Pages 2 0 R /Extra 4 0 R >>')
  obj(2, '<< /Type /Pages /Kids [3 0 R] /Count 1 >>')
  obj(3, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>')
  obj(4, `<< /Length 5 0 R >>\nstream\n${data}${eol}endstream`)
  obj(5, String(data.length))
  const xref = at
  add(`xref\n0 6\n0000000000 65535 f \n`)
  for (let n = 1; n <= 5; n++) add(`${String(offsets[n]).padStart(10, '0')} 00000 n \n`)
  add(`trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`)
  return latin1(parts.join(''))
}

describe('stream ends', () => {
  const folder = fixtureFolder('brevane-streams-')
  const cases = [
    { name: 'data ending in CR, LF before endstream', data: 'x\x9c\x01\x02\r', eol: '\n' },
    { name: 'data ending in CR, CR LF before endstream', data: 'abc\r', eol: '\r\n' },
    { name: 'data ending in CR CR, LF before endstream', data: 'abc\r\r', eol: '\n' },
    { name: 'data ending in LF, no line end', data: 'abc\n', eol: '' },
    { name: 'data ending in CR LF, no line end', data: 'abc\r\n', eol: '' },
    { name: 'plain data, LF before endstream', data: 'abc', eol: '\n' },
    { name: 'data that says endstream in a comment', data: '% the data does not end at this endstream word\nBT ET', eol: '\n' },
  ]
  it.each(cases)('$name keeps every byte after a save', async ({ data, eol }) => {
    const source = folder.checked(fileWithStream(data, eol))
    const doc = await loadPdfDocument(new Uint8Array(fs.readFileSync(source)), { updateMetadata: false })
    const saved = path.join(folder.dir, `saved-${Math.random()}.pdf`)
    fs.writeFileSync(saved, await doc.save({ useObjectStreams: false }))
    execFileSync('qpdf', ['--check', saved], { stdio: 'pipe' })
    const raw = execFileSync('qpdf', ['--show-object=4', '--raw-stream-data', saved])
    expect([...raw]).toEqual([...latin1(data)])
  })
})

test('a /Length that names a stream, not a number, leaves the document readable', async () => {
  const bytes = new TextDecoder('latin1').decode(fileWithStream('abc', '\n')).replace('/Length 5 0 R', '/Length 4 0 R')
  const doc = await loadPdfDocument(latin1(bytes), { updateMetadata: false })
  expect(doc.getPageCount()).toBe(1)
})
