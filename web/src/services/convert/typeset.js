// Plain text and Markdown typeset straight into PDF pages with the standard
// fonts. Plain text is all Courier, and what Courier cannot encode becomes "?".
// In Markdown, characters the standard fonts lack are written with the
// embedded DejaVu Sans subset; only what that font lacks too becomes "?".
// An empty file is one empty page.
import { StandardFonts, rgb } from 'pdf-lib'
import { newDocument } from '../pdf/pageAssembly.js'
import { fontChooser } from '../pdf/fonts.js'
import { LIMITS, checkLimit } from './limits.js'

export const PAGE = { width: 612, height: 792, margin: 56 }
const TEXT_WIDTH = PAGE.width - 2 * PAGE.margin
const HEADING_SIZES = [22, 18, 15, 13, 12, 11]
const PARAGRAPH_SIZE = 11
const CODE = { size: 9.5, lineHeight: 13.3, indent: 8, color: rgb(0.2, 0.2, 0.25) }
const TEXT_COLOR = rgb(0.1, 0.1, 0.1)

// ---- Markdown parsing -------------------------------------------------------

const FENCE = /^\s*```/
const HEADING = /^(#{1,6})\s+(.*)$/
const RULE = /^\s*([-*_])(\s*\1){2,}\s*$/
const LIST = /^([ \t]*)([-*+]|\d+[.)])\s+(.*)$/
const QUOTE = /^>\s?(.*)$/
const INLINE = /(\*\*\*|___)(\S(?:.*?\S)??)\1|(\*\*|__)(\S(?:.*?\S)??)\3|(\*|_)(\S(?:.*?\S)??)\5|(`+)(.+?)\7/g

const startsBlock = (line) => !line.trim() || FENCE.test(line) || HEADING.test(line) || RULE.test(line) || LIST.test(line) || QUOTE.test(line)

/** Inline text -> runs {text, bold, italic, code}; images become their alternative text, links their text. */
export function parseInline(text) {
  const plain = String(text)
    .replace(/!\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
  const runs = []
  const push = (t, style = {}) => t && runs.push({ text: t, bold: !!style.bold, italic: !!style.italic, code: !!style.code })
  let last = 0
  for (const m of plain.matchAll(INLINE)) {
    push(plain.slice(last, m.index))
    if (m[1]) push(m[2], { bold: true, italic: true })
    else if (m[3]) push(m[4], { bold: true })
    else if (m[5]) push(m[6], { italic: true })
    else push(m[8], { code: true })
    last = m.index + m[0].length
  }
  push(plain.slice(last))
  return runs
}

const nestingOf = (indent) => Math.floor(indent.replace(/\t/g, '  ').length / 2)

/** Markdown -> blocks: blank, rule, heading {level, runs}, code {lines}, paragraph {runs, indent, bullet}. */
export function parseMarkdown(text) {
  const lines = String(text).replace(/\r\n?/g, '\n').split('\n')
  const blocks = []
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]
    let m
    if (!line.trim()) blocks.push({ type: 'blank' })
    else if (FENCE.test(line)) {
      const code = []
      while (++i < lines.length && !FENCE.test(lines[i])) code.push(lines[i])
      blocks.push({ type: 'code', lines: code })
    } else if ((m = HEADING.exec(line))) blocks.push({ type: 'heading', level: m[1].length, runs: parseInline(m[2].trim()) })
    else if (RULE.test(line)) blocks.push({ type: 'rule' })
    else if ((m = LIST.exec(line))) {
      const numbered = /\d/.test(m[2])
      blocks.push({ type: 'paragraph', runs: parseInline(m[3].trim()), indent: 16 + 14 * nestingOf(m[1]), bullet: numbered ? m[2] : '•' })
    } else if ((m = QUOTE.exec(line))) {
      blocks.push({ type: 'paragraph', runs: parseInline(m[1].trim()).map((r) => ({ ...r, italic: true })), indent: 14, bullet: null })
    } else {
      const joined = [line.trim()]
      while (i + 1 < lines.length && !startsBlock(lines[i + 1])) joined.push(lines[++i].trim())
      blocks.push({ type: 'paragraph', runs: parseInline(joined.join(' ')), indent: 0, bullet: null })
    }
  }
  // An empty file has one empty line: no block for it.
  if (blocks.length === 1 && blocks[0].type === 'blank' && !String(text).length) return []
  return blocks
}

// ---- Fonts --------------------------------------------------------------------

const STANDARD = {
  plain: StandardFonts.Helvetica,
  bold: StandardFonts.HelveticaBold,
  italic: StandardFonts.HelveticaOblique,
  'bold-italic': StandardFonts.HelveticaBoldOblique,
  code: StandardFonts.Courier,
}

const styleOf = (run) => (run.code ? 'code' : run.bold && run.italic ? 'bold-italic' : run.bold ? 'bold' : run.italic ? 'italic' : 'plain')

async function fontSet(doc, withFallback) {
  const fonts = {}
  for (const [key, name] of Object.entries(STANDARD)) fonts[key] = await doc.embedFont(name)
  let fallback = null
  const encodable = new Map()
  // Whether the standard fonts' encoding has the character (all five share it).
  const standard = (ch) => {
    if (!encodable.has(ch)) {
      let ok = true
      try {
        fonts.plain.encodeText(ch)
      } catch {
        ok = false
      }
      encodable.set(ch, ok)
    }
    return encodable.get(ch)
  }
  return {
    fonts,
    standard,
    async fallback() {
      if (!withFallback) return null
      if (!fallback) {
        const font = (await fontChooser(doc, [{ text: '\u0100' }]))()
        fallback = { font, has: new Set(font.getCharacterSet()) }
      }
      return fallback
    },
  }
}

/**
 * Text in one style -> pieces {text, font}: standard characters in the style's
 * font, others in DejaVu Sans (Markdown only), and "?" for what neither has.
 */
async function piecesOf(text, style, set) {
  const out = []
  const add = (t, font) => {
    const last = out.at(-1)
    if (last && last.font === font) last.text += t
    else out.push({ text: t, font })
  }
  for (const ch of text) {
    if (set.standard(ch)) add(ch, set.fonts[style])
    else {
      const fb = await set.fallback()
      if (fb?.has.has(ch.codePointAt(0))) add(ch, fb.font)
      else add('?', set.fonts[style])
    }
  }
  return out
}

// ---- Layout ---------------------------------------------------------------------

class Pen {
  constructor(doc) {
    this.doc = doc
    this.page = null
    this.y = 0
    this.newPage()
  }
  newPage() {
    this.page = this.doc.addPage([PAGE.width, PAGE.height])
    this.y = PAGE.height - PAGE.margin
  }
  need(height) {
    if (this.y - height < PAGE.margin) this.newPage()
  }
  draw(pieces, x, baseline, size, color) {
    for (const p of pieces) {
      if (p.text.trim()) this.page.drawText(p.text, { x, y: baseline, size, font: p.font, color })
      x += p.font.widthOfTextAtSize(p.text, size)
    }
  }
}

async function codeBlock(pen, lines, set) {
  pen.y -= 4
  for (const line of lines) {
    pen.need(CODE.lineHeight)
    const pieces = await piecesOf(line.replace(/\t/g, '    '), 'code', set)
    pen.draw(pieces, PAGE.margin + CODE.indent, pen.y - CODE.size, CODE.size, CODE.color)
    pen.y -= CODE.lineHeight
  }
  pen.y -= 4
}

// Runs -> words and white space, each with its pieces and width.
async function tokensOf(runs, size, set, forceBold) {
  const tokens = []
  for (const run of runs) {
    const style = styleOf(forceBold && !run.code ? { ...run, bold: true } : run)
    for (const part of run.text.split(/(\s+)/)) {
      if (!part) continue
      const pieces = await piecesOf(part, style, set)
      const width = pieces.reduce((w, p) => w + p.font.widthOfTextAtSize(p.text, size), 0)
      tokens.push({ space: /^\s+$/.test(part), pieces, width })
    }
  }
  return tokens
}

async function paragraph(pen, { runs, indent = 0, bullet = null }, size, set, forceBold = false) {
  const tokens = await tokensOf(runs, size, set, forceBold)
  const left = PAGE.margin + indent
  const width = TEXT_WIDTH - indent
  const lines = []
  let line = []
  let used = 0
  for (const token of tokens) {
    if (token.space && !line.length) continue
    if (!token.space && line.some((t) => !t.space) && used + token.width > width) {
      lines.push(line)
      line = []
      used = 0
    }
    line.push(token)
    used += token.width
  }
  if (line.length) lines.push(line)
  if (!lines.length) lines.push([])
  const lineHeight = 1.35 * size
  for (const [n, tokensOfLine] of lines.entries()) {
    pen.need(lineHeight)
    const baseline = pen.y - size
    if (n === 0 && bullet) {
      const pieces = await piecesOf(bullet, 'plain', set)
      const bulletWidth = pieces.reduce((w, p) => w + p.font.widthOfTextAtSize(p.text, size), 0)
      pen.draw(pieces, left - set.fonts.plain.widthOfTextAtSize(' ', size) - bulletWidth, baseline, size, TEXT_COLOR)
    }
    let x = left
    for (const token of tokensOfLine) {
      pen.draw(token.pieces, x, baseline, size, TEXT_COLOR)
      x += token.width
    }
    pen.y -= lineHeight
  }
}

async function layout(pen, blocks, set) {
  for (const block of blocks) {
    if (block.type === 'blank') pen.y -= 7
    else if (block.type === 'rule') {
      pen.need(14)
      const y = pen.y - 4
      pen.page.drawLine({ start: { x: PAGE.margin, y }, end: { x: PAGE.margin + TEXT_WIDTH, y }, thickness: 0.7, color: rgb(0.6, 0.6, 0.6) })
      pen.y -= 14
    } else if (block.type === 'heading') {
      pen.y -= 6
      await paragraph(pen, block, HEADING_SIZES[block.level - 1], set, true)
      pen.y -= 3
    } else if (block.type === 'code') await codeBlock(pen, block.lines, set)
    else await paragraph(pen, block, PARAGRAPH_SIZE, set)
  }
}

/**
 * Typesets text (plain: one code block of all its lines) or Markdown.
 * @param {string} text
 * @param {boolean} isMarkdown
 * @returns {Promise<Uint8Array>}
 */
export async function typesetText(text, isMarkdown) {
  const source = String(text ?? '')
  checkLimit('characters', source.length, LIMITS.characters)
  const blocks = isMarkdown ? parseMarkdown(source) : [{ type: 'code', lines: source.replace(/\r\n?/g, '\n').split('\n') }]
  const doc = await newDocument()
  const set = await fontSet(doc, isMarkdown)
  const pen = new Pen(doc)
  await layout(pen, blocks, set)
  return doc.save()
}

/** File bytes decoded as UTF-8, then typeset. */
export const typesetFile = (bytes, isMarkdown) => typesetText(new TextDecoder('utf-8').decode(bytes), isMarkdown)
