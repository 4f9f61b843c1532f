import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import zlib from 'node:zlib'
import { describe, expect, test } from 'vitest'
import { PDFDocument } from 'pdf-lib'
import { convertBuiltinToPdf, getExtension } from '../src/services/convert/builtinConverter.js'
import { parseMarkdown, parseInline, typesetText } from '../src/services/convert/typeset.js'
import { parseCsv } from '../src/services/convert/tables.js'
import { hiddenFrame } from '../src/services/convert/docx.js'
import { setFallbackFontBytes } from '../src/services/pdf/fonts.js'
import { fixtureFolder } from './pdfFixtures.js'

setFallbackFontBytes(fs.readFileSync(path.resolve('node_modules/dejavu-fonts-ttf/ttf/DejaVuSans.ttf')))
const { checked } = fixtureFolder('brevane-convert-')
const pdftotext = (bytes, ...args) => execFileSync('pdftotext', [...args, checked(bytes), '-'], { encoding: 'utf8' })
const fontsOf = (bytes) => execFileSync('pdffonts', [checked(bytes)], { encoding: 'utf8' })
const MiB = 1024 * 1024

// A ZIP written by hand, so its headers can claim what a hostile file claims.
function zip(entries) {
  const locals = []
  const central = []
  let offset = 0
  for (const e of entries) {
    const name = Buffer.from(e.name)
    const local = Buffer.alloc(30)
    local.writeUInt32LE(0x04034b50, 0)
    local.writeUInt16LE(e.method, 8)
    local.writeUInt32LE(e.data.length, 18)
    local.writeUInt32LE(e.claimed ?? e.data.length, 22)
    local.writeUInt16LE(name.length, 26)
    const dir = Buffer.alloc(46)
    dir.writeUInt32LE(0x02014b50, 0)
    dir.writeUInt16LE(e.method, 10)
    dir.writeUInt32LE(e.data.length, 20)
    dir.writeUInt32LE(e.claimed ?? e.data.length, 24)
    dir.writeUInt16LE(name.length, 28)
    dir.writeUInt32LE(offset, 42)
    locals.push(local, name, e.data)
    central.push(dir, name)
    offset += 30 + name.length + e.data.length
  }
  const dirBytes = Buffer.concat(central)
  const end = Buffer.alloc(22)
  end.writeUInt32LE(0x06054b50, 0)
  end.writeUInt16LE(entries.length, 8)
  end.writeUInt16LE(entries.length, 10)
  end.writeUInt32LE(dirBytes.length, 12)
  end.writeUInt32LE(offset, 16)
  return new Uint8Array(Buffer.concat([...locals, dirBytes, end]))
}

// A raw deflate stream of n MiB of zeros: one flushed MiB repeated, then the final block.
function zeros(n) {
  const deflate = zlib.createDeflateRaw()
  const piece = []
  deflate.on('data', (d) => piece.push(d))
  deflate.write(Buffer.alloc(MiB))
  return new Promise((resolve) =>
    deflate.flush(zlib.constants.Z_FULL_FLUSH, () => {
      const segment = Buffer.concat(piece)
      resolve(Buffer.concat([...Array(n).fill(segment), Buffer.from([0x03, 0x00])]))
    }),
  )
}

describe('the built-in converter refuses input past its limits', () => {
  const tooLarge = (what, value, limit) =>
    `This document is too large for the built-in converter (${what}: ${value}, limit ${limit}). Install LibreOffice or OnlyOffice to convert documents this size.`

  test.each([
    [
      'a ZIP bomb whose one entry inflates to 400 MiB while claiming 1 KB',
      async () => zip([{ name: 'word/document.xml', method: 8, data: await zeros(400), claimed: 1000 }]),
      'bomb.docx',
      'This document expands to more than 300 MB when opened, which is too large to convert.',
    ],
    [
      'three entries of 120 MiB each (xlsx)',
      async () => {
        const data = await zeros(120)
        return zip([0, 1, 2].map((i) => ({ name: `xl/part${i}.xml`, method: 8, data, claimed: 10 })))
      },
      'wide.xlsx',
      'This document expands to more than 300 MB when opened, which is too large to convert.',
    ],
    [
      '5001 parts',
      async () => zip(Array.from({ length: 5001 }, (_, i) => ({ name: `p${i}`, method: 0, data: Buffer.from('x') }))),
      'many.docx',
      'This document contains 5001 internal parts, which is far more than a real document uses.',
    ],
    [
      'a Zip64 directory',
      async () => {
        const bytes = zip([{ name: 'a', method: 0, data: Buffer.from('x') }])
        new DataView(bytes.buffer).setUint32(bytes.length - 6, 0xffffffff, true)
        return bytes
      },
      'z64.docx',
      'This document uses Zip64, which the built-in converter does not read.',
    ],
    [
      'a Zip64 size in an entry',
      async () => zip([{ name: 'a', method: 0, data: Buffer.from('x'), claimed: 0xffffffff }]),
      'z64.xlsx',
      'This document uses Zip64, which the built-in converter does not read.',
    ],
    ['a file over 80 MiB', async () => new Uint8Array(80 * MiB + 1), 'huge.txt', tooLarge('file size', '83,886,081', '83,886,080')],
    ['a text of more than 5,000,000 characters', async () => new Uint8Array(5000001).fill(0x61), 'long.md', tooLarge('characters', '5,000,001', '5,000,000')],
    ['an extension it does not take', async () => new Uint8Array(4), 'slides.pptx', 'The built-in converter does not support .pptx files'],
  ])('%s', { timeout: 60000 }, async (_, make, name, message) => {
    await expect(convertBuiltinToPdf(await make(), name)).rejects.toThrow(message)
  })

  test('extensions', () => {
    expect(['a.DOCX', 'b.tar.md', 'noext', 'x.markdown'].map(getExtension)).toEqual(['docx', 'md', '', 'markdown'])
  })
})

test('the frame a Word document is laid out in may not run scripts, and stays off screen', () => {
  const frame = hiddenFrame(document)
  try {
    expect(frame.getAttribute('sandbox')).toBe('allow-same-origin')
    expect(frame.sandbox.contains('allow-scripts')).toBe(false)
    expect(frame.style.left).toBe('-100000px')
  } finally {
    frame.remove()
  }
})

describe('Markdown subset', () => {
  const p = (text, indent = 0, bullet = null) => ({ type: 'paragraph', runs: [{ text, bold: false, italic: false, code: false }], indent, bullet })
  test.each([
    ['# Title', [{ type: 'heading', level: 1, runs: [{ text: 'Title', bold: false, italic: false, code: false }] }]],
    ['###### six', [{ type: 'heading', level: 6, runs: [{ text: 'six', bold: false, italic: false, code: false }] }]],
    ['####### seven', [p('####### seven')]],
    ['#nospace', [p('#nospace')]],
    ['---\n * * *\n___\n--', [{ type: 'rule' }, { type: 'rule' }, { type: 'rule' }, p('--')]],
    ['- one\n  * two\n\t+ three', [p('one', 16, '•'), p('two', 30, '•'), p('three', 30, '•')]],
    ['1. first\n12) twelfth', [p('first', 16, '1.'), p('twelfth', 16, '12)')]],
    ['> said', [{ type: 'paragraph', runs: [{ text: 'said', bold: false, italic: true, code: false }], indent: 14, bullet: null }]],
    ['one\n  two  \nthree\n\nfour', [p('one two three'), { type: 'blank' }, p('four')]],
    ['text\n# head', [p('text'), { type: 'heading', level: 1, runs: [{ text: 'head', bold: false, italic: false, code: false }] }]],
    ['```js\nlet a = 1\n\n```\nafter', [{ type: 'code', lines: ['let a = 1', ''] }, p('after')]],
    ['```\nno close\n# not a heading', [{ type: 'code', lines: ['no close', '# not a heading'] }]],
    ['a\r\nb\rc', [p('a b c')]],
    ['', []],
  ])('%j', (source, blocks) => {
    expect(parseMarkdown(source)).toEqual(blocks)
  })

  test.each([
    [
      'plain **bold** *it* ***both*** `code`',
      [
        ['plain ', ''],
        ['bold', 'b'],
        [' ', ''],
        ['it', 'i'],
        [' ', ''],
        ['both', 'bi'],
        [' ', ''],
        ['code', 'c'],
      ],
    ],
    [
      '__b__ _i_ ___bi___ ``x`y``',
      [
        ['b', 'b'],
        [' ', ''],
        ['i', 'i'],
        [' ', ''],
        ['bi', 'bi'],
        [' ', ''],
        ['x`y', 'c'],
      ],
    ],
    ['see [the site](https://x.test) and ![a chart](c.png)', [['see the site and a chart', '']]],
  ])('inline %j', (source, want) => {
    const flags = (r) => `${r.bold ? 'b' : ''}${r.italic ? 'i' : ''}${r.code ? 'c' : ''}`
    expect(parseInline(source).map((r) => [r.text, flags(r)])).toEqual(want)
  })
})

describe('typesetting', () => {
  test('Markdown: headings, lists, quotes and code come out as text, in the matching fonts', async () => {
    const md =
      '# Quarterly Notes\n\nPlain words with **strong** and *slanted* and `mono` text.\n\n3) third item\n- dash item\n\n> quoted line\n\n---\n\n```\nconst answer = 42\n```\n'
    const bytes = await typesetText(md, true)
    const text = pdftotext(bytes, '-layout')
    for (const w of ['Quarterly Notes', 'strong', 'slanted', 'mono', '3) third item', '• dash item', 'quoted line', 'const answer = 42'])
      expect(text).toContain(w)
    const fonts = fontsOf(bytes)
    for (const f of ['Helvetica-Bold', 'Helvetica-Oblique', 'Courier', 'Helvetica ']) expect(fonts).toContain(f)
    expect(fonts).not.toContain('DejaVu')
  })

  test('in Markdown, characters outside the standard fonts are written with DejaVu Sans; what it lacks becomes "?"', async () => {
    const bytes = await typesetText('Ελληνικά and Łódź, 中文 here', true)
    expect(pdftotext(bytes)).toContain('Ελληνικά and Łódź, ?? here')
    expect(fontsOf(bytes)).toMatch(/DejaVuSans/)
  })

  test('plain text is Courier without wrapping; long texts flow over pages', async () => {
    const long = 'x'.repeat(200)
    const lines = Array.from({ length: 120 }, (_, i) => `line ${i + 1}`)
    const bytes = await typesetText([long, ...lines].join('\n'), false)
    const doc = await PDFDocument.load(bytes)
    // 680 points of text height at 13.3 a line: 51 lines a page.
    expect(doc.getPageCount()).toBe(3)
    const text = pdftotext(bytes)
    expect(text).toContain('line 120')
    expect(fontsOf(bytes)).toContain('Courier')
    expect(fontsOf(bytes)).not.toContain('Helvetica')
  })

  // What the file holds -> the pages and text that come out; every one is set in Courier alone when plain.
  test.each([
    ['an empty Markdown file', '', true, 1, ''],
    ['a Markdown file of blank lines', '\n\n   \n', true, 1, ''],
    ['an empty text file', '', false, 1, ''],
    ['a text file of only "中文"', '中文', false, 1, '??'],
    ['a text file of Greek and Chinese', 'Ελληνικά 中文 Łódź', false, 1, '???????? ?? ?ód?'],
  ])('%s', async (_, source, md, pages, text) => {
    const bytes = await typesetText(source, md)
    expect((await PDFDocument.load(bytes)).getPageCount()).toBe(pages)
    expect(pdftotext(bytes).trim()).toBe(text)
    if (!md && text)
      expect(
        fontsOf(bytes)
          .split('\n')
          .filter((l) => /Type 1|TrueType|CID/.test(l))
          .map((l) => l.split(/\s+/)[0]),
      ).toEqual(['Courier'])
  })
})

describe('CSV', () => {
  test.each([
    [
      'a,b\n1,2',
      [
        ['a', 'b'],
        ['1', '2'],
      ],
    ],
    [
      '"x, y","line\nbreak"\r\n"say ""hi""",z',
      [
        ['x, y', 'line\nbreak'],
        ['say "hi"', 'z'],
      ],
    ],
    ['a\rb\r\n\n,,\n', [['a'], ['b']]],
    ['', []],
  ])('%j', (text, records) => {
    expect(parseCsv(text)).toEqual(records)
  })
})
