// Rich text of text boxes: segments to the editor's HTML and back. HTML is only
// ever parsed into a detached document, never into the live page.

const STRIP = /[;:{}()"'<>\\]/g

export function safeColor(c) {
  const v = String(c ?? '').replace(STRIP, '')
  if (/^#[0-9a-fA-F]{3,8}$/.test(v) || /^rgba?[\d,. ]*$/.test(v) || /^[A-Za-z]+$/.test(v)) return v
  return '#000000'
}

export function safeFamily(f) {
  const v = String(f ?? '').replace(STRIP, '')
  return /^[A-Za-z0-9 -]+$/.test(v) ? v : 'Arial'
}

const escape = (t) => t.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')

export function richTextToHtml(segments, color = '#000000', size = 14, family = 'Arial', zoom = 1) {
  return (segments ?? [])
    .map((s) => {
      const px = Math.min(999, Math.max(1, Number(s.fontSize ?? size) || size)) * zoom
      let style = `color: ${safeColor(s.color ?? color)}; font-size: ${px}px; font-family: ${safeFamily(s.fontFamily ?? family)};`
      if (s.bold !== undefined) style += ` font-weight: ${s.bold ? 'bold' : 'normal'};`
      if (s.italic !== undefined) style += ` font-style: ${s.italic ? 'italic' : 'normal'};`
      if (s.underline === true) style += ' text-decoration: underline;'
      return `<span style="${style}">${escape(String(s.text ?? '')).replace(/\r?\n/g, '<br>')}</span>`
    })
    .join('')
}

const hex2 = (n) =>
  Math.max(0, Math.min(255, Number(n)))
    .toString(16)
    .padStart(2, '0')
function cssColor(v) {
  const m = /^rgba?\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*(?:,[^)]*)?\)$/i.exec(v.trim())
  return m ? `#${hex2(m[1])}${hex2(m[2])}${hex2(m[3])}` : v.trim()
}
const firstFamily = (v) =>
  v
    .split(',')[0]
    .trim()
    .replace(/^["']|["']$/g, '')

function parse(html) {
  if (typeof DOMParser !== 'undefined') return new DOMParser().parseFromString(`<!DOCTYPE html><body>${html}</body>`, 'text/html').body
  const t = document.createElement('template')
  t.innerHTML = html
  return t.content
}

function styleOf(el, s) {
  const st = el.style
  if (st) {
    if (st.fontSize) {
      const px = parseFloat(st.fontSize)
      if (Number.isFinite(px)) s.size = px
    }
    if (st.color) s.color = cssColor(st.color)
    if (st.fontFamily) s.family = firstFamily(st.fontFamily)
    const w = st.fontWeight
    if (w) s.bold = w === 'bold' || w === 'bolder' || Number(w) >= 600
    const fs = st.fontStyle
    if (fs) s.italic = fs === 'italic' || fs === 'oblique'
    const td = st.textDecoration || st.textDecorationLine
    if (td && td.includes('underline')) s.underline = true
  }
  const tag = el.tagName
  if (tag === 'FONT') {
    if (el.getAttribute('color')) s.color = cssColor(el.getAttribute('color'))
    if (el.getAttribute('face')) s.family = firstFamily(el.getAttribute('face'))
  }
  if (tag === 'B' || tag === 'STRONG') s.bold = true
  if (tag === 'I' || tag === 'EM') s.italic = true
  if (tag === 'U' || tag === 'INS') s.underline = true
}

const same = (a, b) =>
  a.color === b.color && a.fontSize === b.fontSize && a.fontFamily === b.fontFamily && a.bold === b.bold && a.italic === b.italic && a.underline === b.underline

export function richTextFromHtml(html, zoom = 1, size = 14, color = '#000000', family = 'Arial', bold = false, italic = false) {
  const root = parse(String(html ?? ''))
  const out = []
  const endsWithBreak = () => out.length && out[out.length - 1].text.endsWith('\n')
  const newline = () => {
    if (out.length) out[out.length - 1].text += '\n'
    else out.push({ text: '\n', color, fontSize: size, fontFamily: family })
  }
  const walk = (node, style) => {
    for (const child of node.childNodes) {
      if (child.nodeType === 3) {
        if (!child.nodeValue) continue
        const seg = { text: child.nodeValue, color: style.color, fontSize: Math.round(style.size / zoom) || size, fontFamily: style.family }
        if (style.bold !== bold) seg.bold = style.bold
        if (style.italic !== italic) seg.italic = style.italic
        if (style.underline) seg.underline = true
        out.push(seg)
      } else if (child.nodeType === 1) {
        const tag = child.tagName
        if (tag === 'BR') {
          newline()
          continue
        }
        if ((tag === 'DIV' || tag === 'P') && out.length && !endsWithBreak()) newline()
        const s = { ...style }
        styleOf(child, s)
        walk(child, s)
      }
    }
  }
  walk(root, { size: size * zoom, color, family, bold, italic, underline: false })
  const merged = []
  for (const s of out) {
    const last = merged[merged.length - 1]
    if (last && same(last, s)) last.text += s.text
    else merged.push({ ...s })
  }
  return merged
}

export const plainText = (segments) =>
  segments
    .map((s) => s.text)
    .join('')
    .trim()
