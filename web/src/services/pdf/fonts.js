// Fonts and line layout for text the editor writes into PDFs: the 14 standard
// fonts when every character fits their Windows-1252 set, else one embedded
// DejaVu Sans subset for all text of the step.
import dejaVuUrl from 'dejavu-fonts-ttf/ttf/DejaVuSans.ttf?url'

// The standard fonts by their PDF names, which the writing library takes as
// they are: the viewer measures text with this module before that library is loaded.
const STANDARD = {
  'sans-serif': { plain: 'Helvetica', bold: 'Helvetica-Bold', italic: 'Helvetica-Oblique', 'bold-italic': 'Helvetica-BoldOblique' },
  serif: { plain: 'Times-Roman', bold: 'Times-Bold', italic: 'Times-Italic', 'bold-italic': 'Times-BoldItalic' },
  monospace: { plain: 'Courier', bold: 'Courier-Bold', italic: 'Courier-Oblique', 'bold-italic': 'Courier-BoldOblique' },
}

// What Windows-1252 puts at 0x80..0x9F.
const WIN_EXTRA = new Set('€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ')

export function inStandardSet(text) {
  for (const ch of String(text ?? '')) {
    const c = ch.codePointAt(0)
    if (c > 0xff && !WIN_EXTRA.has(ch)) return false
  }
  return true
}

const styleKey = (bold, italic) => (bold && italic ? 'bold-italic' : bold ? 'bold' : italic ? 'italic' : 'plain')

// The fallback font, fetched once per run. Tests and other hosts may hand the bytes over.
let fallbackBytes = null
let fallbackLoading = null
export function setFallbackFontBytes(bytes) {
  fallbackBytes = bytes
}
async function fallbackFont() {
  if (fallbackBytes) return fallbackBytes
  fallbackLoading ??= fetch(dejaVuUrl)
    .then((r) => {
      if (!r.ok) throw new Error(`Could not load the fallback font (${r.status})`)
      return r.arrayBuffer()
    })
    .then((buf) => (fallbackBytes = new Uint8Array(buf)))
    .finally(() => (fallbackLoading = null))
  return fallbackLoading
}

// One DejaVu Sans per document: fonts are embedded once per document and style.
const embedded = new WeakMap()
async function embedDejaVu(doc) {
  const cache = embedded.get(doc) ?? {}
  embedded.set(doc, cache)
  // The font engine is large and only text outside the standard fonts needs it.
  cache.dejaVu ??= import('@pdf-lib/fontkit').then(async ({ default: fontkit }) => {
    doc.registerFontkit(fontkit)
    return doc.embedFont(await fallbackFont(), { subset: true })
  })
  return cache.dejaVu
}
async function embedStandard(doc, name) {
  const cache = embedded.get(doc) ?? {}
  embedded.set(doc, cache)
  cache[name] ??= doc.embedFont(name)
  return cache[name]
}

// runs: [{text, choice}] -> (choice -> font).
export async function fontChooser(doc, runs) {
  if ((runs ?? []).some((r) => !inStandardSet(r.text))) {
    const font = await embedDejaVu(doc)
    return () => font
  }
  const table = new Map()
  const add = async (generic, key) => {
    const id = `${generic}|${key}`
    if (!table.has(id)) table.set(id, await embedStandard(doc, (STANDARD[generic] ?? STANDARD['sans-serif'])[key]))
  }
  await add('sans-serif', 'plain')
  for (const r of runs ?? []) {
    const c = r.choice ?? {}
    const generic = STANDARD[c.generic] ? c.generic : 'sans-serif'
    await add(generic, styleKey(c.bold, c.italic))
  }
  const helvetica = table.get('sans-serif|plain')
  return (c = {}) => table.get(`${STANDARD[c.generic] ? c.generic : 'sans-serif'}|${styleKey(c.bold, c.italic)}`) ?? helvetica
}

// The font of form field appearances.
export async function fieldFont(doc, values) {
  if ((values ?? []).some((v) => typeof v === 'string' && v !== '' && !inStandardSet(v))) return embedDejaVu(doc)
  return embedStandard(doc, STANDARD['sans-serif'].plain)
}

// Font names found in documents or chosen in the editor -> the editor's families.
const FAMILY_TABLE = {}
function families(generic, rows) {
  for (const [keys, family] of rows) for (const k of keys.split(' ')) FAMILY_TABLE[k] = { family, generic }
}
families('sans-serif', [
  ['arial arialmt arialnarrow liberationsans roboto', 'Arial'],
  ['helvetica helveticaneue nimbussans futura frutiger univers myriadpro', 'Helvetica'],
  ['verdana segoeui opensans lato dejavusans', 'Verdana'],
  ['tahoma', 'Tahoma'],
  ['calibri candara', 'Calibri'],
  ['trebuchetms trebuchet', 'Trebuchet MS'],
  ['comicsansms', 'Comic Sans MS'],
  ['impact', 'Impact'],
])
families('serif', [
  ['timesnewroman timesnewromanps timesnewromanpsmt times timesroman liberationserif nimbusroman minionpro', 'Times New Roman'],
  ['georgia cambria bookman centuryschoolbook dejavuserif', 'Georgia'],
  ['garamond', 'Garamond'],
  ['bookantiqua palatino palatinolinotype', 'Palatino'],
])
families('monospace', [
  ['couriernew couriernewpsmt courier liberationmono nimbusmono', 'Courier New'],
  ['consolas menlo monaco dejavusansmono', 'Consolas'],
])
const DEFAULT_FAMILY = { serif: 'Times New Roman', 'sans-serif': 'Arial', monospace: 'Courier New' }
const BOLD_TOKENS = new Set(['bold', 'black', 'heavy', 'ultra', 'ultrabold', 'extrabold', 'semibold', 'demibold', 'demi', 'bd'])
const ITALIC_TOKENS = new Set(['italic', 'italics', 'oblique', 'slanted', 'it'])

function tableLookup(compact) {
  if (FAMILY_TABLE[compact]) return FAMILY_TABLE[compact]
  let best = null
  for (const key of Object.keys(FAMILY_TABLE)) if (compact.startsWith(key) && (!best || key.length > best.length)) best = key
  return best ? FAMILY_TABLE[best] : null
}

export function classify(compact) {
  const has = (...words) => words.some((w) => compact.includes(w))
  if (has('mono', 'courier', 'consol', 'typewriter', 'code')) return 'monospace'
  if (has('serif')) return has('sans') ? 'sans-serif' : 'serif'
  if (has('sans', 'gothic', 'grotesk', 'grotesque', 'arial', 'helvetica', 'verdana', 'tahoma')) return 'sans-serif'
  if (has('times', 'roman', 'georgia', 'garamond', 'baskerville', 'caslon', 'palatino', 'bookman', 'century', 'minion', 'cambria', 'slab', 'antiqua'))
    return 'serif'
  return null
}

const compactOf = (name) =>
  String(name)
    .toLowerCase()
    .replace(/[^a-z0-9]/g, '')

export function fontMatch(fontName, fallback, bold = false, italic = false) {
  if (!fontName && !fallback) return { family: 'Arial', generic: 'sans-serif', bold: false, italic: false }
  const name = String(fontName ?? '').replace(/^[A-Z]{6}\+/, '')
  const tokens = name
    .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
    .replace(/([A-Z]+)([A-Z][a-z])/g, '$1 $2')
    .split(/[^A-Za-z0-9]+/)
    .filter(Boolean)
    .map((t) => t.toLowerCase())
  const isBold = Boolean(bold) || tokens.some((t) => BOLD_TOKENS.has(t))
  const isItalic = Boolean(italic) || tokens.some((t) => ITALIC_TOKENS.has(t))
  const compact = compactOf(name)
  const hit = compact ? tableLookup(compact) : null
  if (hit) return { family: hit.family, generic: hit.generic, bold: isBold, italic: isItalic }
  const generic = ['serif', 'monospace', 'sans-serif'].includes(fallback) ? fallback : (classify(compact) ?? 'sans-serif')
  return { family: DEFAULT_FAMILY[generic], generic, bold: isBold, italic: isItalic }
}

export function genericOf(family) {
  const compact = compactOf(family || 'Helvetica')
  return tableLookup(compact)?.generic ?? classify(compact) ?? 'sans-serif'
}

export function wordWrap(text, maxWidth, measure) {
  const lines = []
  for (const paragraph of String(text ?? '').split(/\r\n|\r|\n/)) {
    const words = paragraph.split(/\s+/).filter(Boolean)
    if (!words.length) {
      lines.push('')
      continue
    }
    let line = ''
    for (const w of words) {
      const next = line ? `${line} ${w}` : w
      if (line && measure(next) > maxWidth) {
        lines.push(line)
        line = w
      } else line = next
    }
    lines.push(line)
  }
  return lines.length ? lines : ['']
}

const round2 = (v) => Math.round(v * 100) / 100

export function fitCheck({ text, maxWidth, leading, maxHeight }, measure) {
  const lines = wordWrap(text, Math.max(maxWidth, 1), measure)
  const lead = leading > 0 ? leading : 1
  const linesAvailable = Math.max(1, Math.floor(round2(maxHeight / lead) + 1))
  const linesOver = Math.max(0, lines.length - linesAvailable)
  return { lines, fits: linesOver === 0, neededHeight: (lines.length - 1) * lead, linesAvailable, linesOver }
}

const widthOf = (font, text, size) => {
  try {
    return font.widthOfTextAtSize(text, size)
  } catch {
    return 0
  }
}

// runs: [{text, color, size, choice, underline}] -> [{runs: pieces, size}]
export function layoutRuns(runs, chooser, maxWidth = Infinity) {
  const lines = []
  let pieces = []
  let x = 0
  const end = (size) => {
    while (pieces.length && !pieces[pieces.length - 1].text.trim()) pieces.pop()
    lines.push({ runs: pieces, size: pieces.length ? Math.max(...pieces.map((p) => p.size)) : size })
    pieces = []
    x = 0
  }
  let lastSize = 14
  for (const run of runs) {
    const font = chooser(run.choice)
    const size = run.size
    lastSize = size
    for (const token of String(run.text ?? '').match(/\r\n|\r|\n|[^\S\r\n]+|\S+/g) ?? []) {
      if (/^(\r\n|\r|\n)$/.test(token)) {
        end(size)
        continue
      }
      const space = !token.trim()
      if (space && !pieces.length) continue
      const width = widthOf(font, token, size)
      if (!space && pieces.length && x + width > maxWidth) end(size)
      const last = pieces[pieces.length - 1]
      if (last && last.font === font && last.size === size && last.color === run.color && last.underline === Boolean(run.underline)) {
        last.text += token
        last.width += width
      } else {
        pieces.push({ text: token, font, size, color: run.color, underline: Boolean(run.underline), x, width })
      }
      x += width
    }
  }
  end(lastSize)
  return lines
}

// Baseline offsets below the top: the first line its size, then 1.2 × each line's size.
export function baselines(lines) {
  const out = []
  let y = 0
  lines.forEach((line, i) => {
    y += i === 0 ? line.size : 1.2 * line.size
    out.push(y)
  })
  return out
}

// [{x1, x2, y (below the top), width, color}] for the underlined pieces.
export function underlineStrokes(lines) {
  const offsets = baselines(lines)
  const strokes = []
  lines.forEach((line, i) => {
    for (const p of line.runs) {
      if (!p.underline || !(p.width > 0)) continue
      strokes.push({ x1: p.x, x2: p.x + p.width, y: offsets[i] + 0.12 * p.size, width: Math.max(0.5, 0.06 * p.size), color: p.color })
    }
  })
  return strokes
}

// The runs of a text mark, each with its font choice.
export function markRuns(mark) {
  const size = mark.fontSize || 14
  const bold = mark.fontWeight === 'bold'
  const italic = mark.fontStyle === 'italic'
  if (Array.isArray(mark.richContent) && mark.richContent.length) {
    return mark.richContent.map((r) => ({
      text: String(r.text ?? ''),
      color: r.color || mark.color || '#000000',
      size: r.fontSize || size,
      choice: { generic: genericOf(r.fontFamily || mark.fontFamily), bold: r.bold ?? bold, italic: r.italic ?? italic },
      underline: Boolean(r.underline),
    }))
  }
  return [
    { text: String(mark.content ?? ''), color: mark.color || '#000000', size, choice: { generic: genericOf(mark.fontFamily), bold, italic }, underline: false },
  ]
}

// Runs of every text mark, to prepare the chooser; measurement labels count too.
export function textRunsOf(marks) {
  const runs = []
  for (const m of marks ?? []) {
    if (m.type === 'text') runs.push(...markRuns(m))
    else if (m.type === 'measure' && m.content) runs.push({ text: m.content, choice: { generic: 'sans-serif' } })
  }
  return runs
}
