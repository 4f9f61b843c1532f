// A PDF as a word-processing document. The office converter is asked first;
// without one the document is rebuilt from the page text: lines, paragraphs,
// headings, bold and italic, centred lines and tab-separated columns.
import { fontMatch } from '../pdf/fonts.js'
import { eachPage, withPdf } from '../pdf/textExtraction.js'
import { base64ToUint8Array, toBytes } from '../bytes.js'
import { storedZip, xmlText } from './zip.js'

const half = (v) => Math.round(v * 2) / 2

// The page's fonts: name, bold, italic and the generic family, once per font.
async function pageFonts(page) {
  try {
    await page.getOperatorList()
  } catch {
    // Text is still read; styles fall back to the names.
  }
  const cache = new Map()
  return (fontName, family) => {
    if (cache.has(fontName)) return cache.get(fontName)
    let loaded
    try {
      loaded = page.commonObjs.has(fontName) ? page.commonObjs.get(fontName) : null
    } catch {
      loaded = null
    }
    const match = fontMatch(loaded?.name ?? fontName, family, loaded?.bold || loaded?.black, loaded?.italic)
    cache.set(fontName, match)
    return match
  }
}

/** Upright text pieces of one page. */
async function readPieces(page) {
  const view = page.getViewport({ scale: 1, rotation: 0 })
  const content = await page.getTextContent()
  const font = await pageFonts(page)
  const [left] = page.view ?? [0]
  const pieces = []
  for (const item of content.items) {
    if (typeof item.str !== 'string') continue
    const [a, b, , d, e, f] = item.transform
    if (!(a > 0) || Math.abs(b) > 0.01 * a) continue
    const style = font(item.fontName, content.styles?.[item.fontName]?.fontFamily)
    pieces.push({
      str: item.str,
      x: e - left,
      y: f,
      width: item.width,
      size: item.height || Math.abs(d) || 10,
      bold: style.bold,
      italic: style.italic,
      generic: style.generic,
    })
  }
  return { pieces, width: view.width }
}

/** Lines of a page from its pieces. */
export function buildLines(pieces) {
  const sorted = pieces.filter((p) => p.str.trim() !== '').sort((p, q) => q.y - p.y || p.x - q.x)
  const groups = []
  for (const p of sorted) {
    const last = groups.at(-1)
    if (last && Math.abs(p.y - last[0].y) <= Math.max(2, 0.4 * p.size)) last.push(p)
    else groups.push([p])
  }
  const lines = []
  for (const group of groups) {
    group.sort((p, q) => p.x - q.x)
    const cells = [[]]
    let end = null
    let prevText = ''
    for (const p of group) {
      let cell = cells.at(-1)
      const gap = end === null ? 0 : p.x - end
      let text = p.str
      if (end !== null && gap > Math.max(12, 1.8 * p.size) && cell.length) {
        cell = []
        cells.push(cell)
      } else if (end !== null && gap > 0.12 * p.size && !/\s$/.test(prevText) && !/^\s/.test(text)) {
        text = ` ${text}`
      }
      const run = cell.at(-1)
      if (run && run.bold === p.bold && run.italic === p.italic && Math.abs(run.rawSize - p.size) <= 0.6) run.text += text
      else cell.push({ text, bold: p.bold, italic: p.italic, size: half(p.size), rawSize: p.size })
      end = p.x + p.width
      prevText = p.str
    }
    const kept = cells.map(trimCell).filter((c) => c.length)
    if (!kept.length) continue
    const runs = kept.flat()
    lines.push({
      y: group[0].y,
      left: group[0].x,
      right: Math.max(...group.map((p) => p.x + p.width)),
      size: Math.max(...group.map((p) => p.size)),
      cells: kept.map((c) => c.map(({ text, bold, italic, size }) => ({ text, bold, italic, size }))),
      allBold: runs.every((r) => r.bold),
    })
  }
  return lines
}

function trimCell(cell) {
  if (cell.length) {
    cell[0].text = cell[0].text.replace(/^\s+/, '')
    cell[cell.length - 1].text = cell[cell.length - 1].text.replace(/\s+$/, '')
  }
  return cell.filter((r) => r.text !== '')
}

const ENDS_SENTENCE = /[.!?:;]["'\u2019\u201d)]*$/
const lineText = (line) => line.cells.map((c) => c.map((r) => r.text).join('')).join('\t')

function continues(prev, line, count, m) {
  if (prev.cells.length > 1 || line.cells.length > 1) return false
  if (Math.abs(prev.size - line.size) >= 1) return false
  if (prev.allBold !== line.allBold) return false
  const size = line.size
  const aligned = Math.abs(line.left - prev.left) <= 1.2 * size || (count === 1 && prev.left - line.left > 0 && prev.left - line.left < 4 * size)
  if (!aligned) return false
  const drop = prev.y - line.y
  if (!(drop > 0 && drop < 1.75 * size)) return false
  return !(ENDS_SENTENCE.test(lineText(prev)) && m - prev.right > 4 * size)
}

const HYPHENATED = /[a-zà-ÿ]-$/i
const STARTS_LETTER = /^[a-zà-ÿ]/i

/** Paragraphs of one page; bodySize decides headings. */
export function buildParagraphs(lines, pageWidth, bodySize, firstPage = true) {
  const m = Math.max(0, ...lines.map((l) => l.right))
  const groups = []
  for (const line of lines) {
    const g = groups.at(-1)
    if (g && continues(g.at(-1), line, g.length, m)) g.push(line)
    else groups.push([line])
  }
  return groups.map((g, i) => {
    const pageBreakBefore = i === 0 && !firstPage
    const size = Math.max(...g.map((l) => l.size))
    if (g.length === 1 && g[0].cells.length > 1) {
      return { kind: 'body', align: 'left', cells: g[0].cells, pageBreakBefore, size }
    }
    const runs = []
    g.forEach((line, n) => {
      const lineRuns = line.cells[0].map((r) => ({ ...r }))
      if (n > 0 && runs.length) {
        const last = runs.at(-1)
        if (HYPHENATED.test(last.text) && STARTS_LETTER.test(lineRuns[0].text)) last.text = last.text.slice(0, -1)
        else last.text += ' '
      }
      runs.push(...lineRuns)
    })
    const text = runs.map((r) => r.text).join('')
    let kind = 'body'
    if (text.length < 200) {
      if (size >= 1.6 * bodySize) kind = 'h1'
      else if (size >= 1.25 * bodySize) kind = 'h2'
      else if (g.length === 1 && g[0].allBold && text.length < 90 && !/[.,;]$/.test(text)) kind = 'h3'
    }
    const line = g[0]
    const middle = (line.left + line.right) / 2
    const centred =
      g.length === 1 && Math.abs(middle - pageWidth / 2) <= 0.04 * pageWidth && line.left > 0.15 * pageWidth && pageWidth - line.right > 0.15 * pageWidth
    return { kind, align: centred ? 'center' : 'left', cells: [runs], pageBreakBefore, size }
  })
}

function mostCharacters(counts, order = []) {
  let best = null
  for (const [key, n] of counts) {
    if (best === null || n > counts.get(best) || (n === counts.get(best) && order.indexOf(key) >= 0 && order.indexOf(key) < order.indexOf(best))) best = key
  }
  return best
}

/** The document model from each page's pieces and width. */
export function documentModel(pages) {
  const sizes = new Map()
  const families = new Map()
  for (const { pieces } of pages) {
    for (const p of pieces) {
      const n = p.str.trim().length
      if (!n) continue
      sizes.set(half(p.size), (sizes.get(half(p.size)) ?? 0) + n)
      families.set(p.generic, (families.get(p.generic) ?? 0) + n)
    }
  }
  const bodySize = mostCharacters(sizes) ?? 11
  const bodyGeneric = mostCharacters(families, ['serif', 'sans-serif', 'monospace']) ?? 'serif'
  const paragraphs = pages.flatMap(({ pieces, width }, i) => buildParagraphs(buildLines(pieces), width, bodySize, i === 0))
  return { paragraphs, bodySize, bodyGeneric }
}

/** Reads the document model of a PDF. */
function readDocumentModel(bytes) {
  return withPdf(bytes, async (pdf) => {
    const pages = []
    await eachPage(pdf, async (page) => pages.push(await readPieces(page)))
    return documentModel(pages)
  })
}

const BODY_FONT = { serif: 'Times New Roman', 'sans-serif': 'Arial', monospace: 'Courier New' }
const HEADING_SCALE = { h1: 1.8, h2: 1.4, h3: 1.15 }
const halfPoints = (size) => Math.max(2, Math.round(2 * size))
const XML_HEAD = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
const W_NS = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
const paragraphSize = (p, body) => (HEADING_SCALE[p.kind] ?? 1) * body

function docxParagraph(p, body) {
  const heading = p.kind !== 'body'
  const pSize = paragraphSize(p, body)
  const props = []
  if (heading) props.push(`<w:pStyle w:val="Heading${p.kind.slice(1)}"/>`)
  if (p.pageBreakBefore) props.push('<w:pageBreakBefore/>')
  if (p.align === 'center') props.push('<w:jc w:val="center"/>')
  const runs = []
  p.cells.forEach((cell, i) => {
    if (i > 0) runs.push('<w:r><w:tab/></w:r>')
    for (const r of cell) {
      const rp = []
      if (r.bold && !heading) rp.push('<w:b/>')
      if (!r.bold && heading) rp.push('<w:b w:val="0"/>')
      if (r.italic) rp.push('<w:i/>')
      if (Math.abs(r.size - pSize) >= 1) rp.push(`<w:sz w:val="${halfPoints(r.size)}"/>`)
      runs.push(`<w:r>${rp.length ? `<w:rPr>${rp.join('')}</w:rPr>` : ''}<w:t xml:space="preserve">${xmlText(r.text)}</w:t></w:r>`)
    }
  })
  return `<w:p>${props.length ? `<w:pPr>${props.join('')}</w:pPr>` : ''}${runs.join('')}</w:p>`
}

/** The DOCX package of a document model. */
export function buildDocx(model, now = new Date()) {
  const body = model.bodySize
  const font = BODY_FONT[model.bodyGeneric] ?? BODY_FONT.serif
  const paragraphs = model.paragraphs.length ? model.paragraphs.map((p) => docxParagraph(p, body)).join('') : '<w:p/>'
  const document =
    `${XML_HEAD}<w:document ${W_NS}><w:body>${paragraphs}` +
    '<w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="720" w:footer="720" w:gutter="0"/></w:sectPr>' +
    '</w:body></w:document>'
  const headings = [1, 2, 3]
    .map((n) => {
      const size = halfPoints(HEADING_SCALE[`h${n}`] * body)
      return (
        `<w:style w:type="paragraph" w:styleId="Heading${n}"><w:name w:val="heading ${n}"/><w:basedOn w:val="Normal"/><w:next w:val="Normal"/><w:qFormat/>` +
        `<w:pPr><w:keepNext/><w:spacing w:before="${n === 1 ? 360 : 240}" w:after="120"/><w:outlineLvl w:val="${n - 1}"/></w:pPr>` +
        `<w:rPr><w:b/><w:sz w:val="${size}"/><w:szCs w:val="${size}"/></w:rPr></w:style>`
      )
    })
    .join('')
  const styles =
    `${XML_HEAD}<w:styles ${W_NS}><w:docDefaults><w:rPrDefault><w:rPr>` +
    `<w:rFonts w:ascii="${font}" w:hAnsi="${font}" w:cs="${font}" w:eastAsia="${font}"/><w:sz w:val="${halfPoints(body)}"/><w:szCs w:val="${halfPoints(body)}"/>` +
    '</w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:spacing w:after="120" w:line="264" w:lineRule="auto"/></w:pPr></w:pPrDefault></w:docDefaults>' +
    `<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:qFormat/></w:style>${headings}</w:styles>`
  const REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'
  return storedZip(
    [
      {
        name: '[Content_Types].xml',
        data:
          `${XML_HEAD}<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">` +
          '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>' +
          '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>' +
          '<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/></Types>',
      },
      {
        name: '_rels/.rels',
        data: `${XML_HEAD}<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="${REL}/officeDocument" Target="word/document.xml"/></Relationships>`,
      },
      { name: 'word/document.xml', data: document },
      {
        name: 'word/_rels/document.xml.rels',
        data: `${XML_HEAD}<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="${REL}/styles" Target="styles.xml"/></Relationships>`,
      },
      { name: 'word/styles.xml', data: styles },
    ],
    now,
  )
}

const ODF_NS =
  'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" ' +
  'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" ' +
  'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"'

/** An OpenDocument package: mimetype first, the manifest, the content. */
export function openDocumentPackage(mediaType, content, now = new Date()) {
  return storedZip(
    [
      { name: 'mimetype', data: mediaType },
      {
        name: 'META-INF/manifest.xml',
        data:
          '<?xml version="1.0" encoding="UTF-8"?><manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.3">' +
          `<manifest:file-entry manifest:full-path="/" manifest:version="1.3" manifest:media-type="${mediaType}"/>` +
          '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/></manifest:manifest>',
      },
      { name: 'content.xml', data: content },
    ],
    now,
  )
}

export const odfContent = (styles, body) =>
  `<?xml version="1.0" encoding="UTF-8"?><office:document-content ${ODF_NS} office:version="1.3">` +
  `<office:automatic-styles>${styles}</office:automatic-styles><office:body>${body}</office:body></office:document-content>`

// Runs of two or more spaces keep the first and count the rest.
const odfText = (s) => xmlText(s).replace(/ {2,}/g, (m) => ` <text:s text:c="${m.length - 1}"/>`)

/** The ODT package of a document model. */
export function buildOdt(model, now = new Date()) {
  const body = model.bodySize
  const font = BODY_FONT[model.bodyGeneric] ?? BODY_FONT.serif
  const pStyles = new Map()
  const tStyles = new Map()
  const styleXml = []
  const paragraphStyle = (p) => {
    const key = `${p.kind}|${p.align}|${p.pageBreakBefore}`
    if (!pStyles.has(key)) {
      const name = `P${pStyles.size + 1}`
      pStyles.set(key, name)
      const heading = p.kind !== 'body'
      const size = Math.round(paragraphSize(p, body) * 10) / 10
      const para = [`fo:margin-top="${heading ? '0.12in' : '0in'}"`, 'fo:margin-bottom="0.08in"']
      if (p.align === 'center') para.push('fo:text-align="center"')
      if (p.pageBreakBefore) para.push('fo:break-before="page"')
      if (heading) para.push('fo:keep-with-next="always"')
      styleXml.push(
        `<style:style style:name="${name}" style:family="paragraph"><style:paragraph-properties ${para.join(' ')}/>` +
          `<style:text-properties style:font-name="${font}" fo:font-family="${font}" fo:font-size="${size}pt"${heading ? ' fo:font-weight="bold"' : ''}/></style:style>`,
      )
    }
    return pStyles.get(key)
  }
  const textStyle = (r, p) => {
    const heading = p.kind !== 'body'
    const weight = r.bold !== heading ? (r.bold ? 'bold' : 'normal') : null
    const size = Math.abs(r.size - paragraphSize(p, body)) >= 1 ? r.size : null
    if (!weight && !r.italic && size === null) return null
    const key = `${weight}|${r.italic}|${size}`
    if (!tStyles.has(key)) {
      const name = `T${tStyles.size + 1}`
      tStyles.set(key, name)
      const props = []
      if (weight) props.push(`fo:font-weight="${weight}"`)
      if (r.italic) props.push('fo:font-style="italic"')
      if (size !== null) props.push(`fo:font-size="${size}pt"`)
      styleXml.push(`<style:style style:name="${name}" style:family="text"><style:text-properties ${props.join(' ')}/></style:style>`)
    }
    return tStyles.get(key)
  }
  const paragraphs = model.paragraphs.map((p) => {
    const style = paragraphStyle(p)
    const inner = p.cells
      .map((cell) =>
        cell
          .map((r) => {
            const t = textStyle(r, p)
            return t ? `<text:span text:style-name="${t}">${odfText(r.text)}</text:span>` : odfText(r.text)
          })
          .join(''),
      )
      .join('<text:tab/>')
    return p.kind === 'body'
      ? `<text:p text:style-name="${style}">${inner}</text:p>`
      : `<text:h text:style-name="${style}" text:outline-level="${p.kind.slice(1)}">${inner}</text:h>`
  })
  const text = `<office:text>${paragraphs.length ? paragraphs.join('') : '<text:p/>'}</office:text>`
  return openDocumentPackage('application/vnd.oasis.opendocument.text', odfContent(styleXml.join(''), text), now)
}

async function viaConverter(bytes, targetExt, invoke, warning, build) {
  try {
    const answer = await invoke('convert_pdf_to_document', { data: toBytes(bytes), targetExt })
    const out = typeof answer === 'string' ? base64ToUint8Array(answer.trim()) : toBytes(answer ?? [])
    if (!out.length) throw new Error('The converter gave an empty file')
    return { bytes: out, engine: 'converter' }
  } catch (err) {
    console.warn(warning, err)
    return { bytes: build(await readDocumentModel(bytes)), engine: 'builtin' }
  }
}

/** @returns {Promise<{bytes: Uint8Array, engine: 'converter'|'builtin'}>} */
export const exportPdfToWord = (bytes, invoke) =>
  viaConverter(bytes, 'docx', invoke, 'External PDF->Word converter unavailable, using built-in text export:', (m) => buildDocx(m))

/** @returns {Promise<{bytes: Uint8Array, engine: 'converter'|'builtin'}>} */
export const exportPdfToOpenDocumentText = (bytes, invoke) =>
  viaConverter(bytes, 'odt', invoke, 'External PDF->ODT converter unavailable, using built-in text export:', (m) => buildOdt(m))
