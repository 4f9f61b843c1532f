// Spreadsheets and CSV: each sheet an off-screen HTML table, photographed and
// cut into page-sized slices.
import { PDFDocument } from 'pdf-lib'
import { LIMITS, checkLimit, limitError } from './limits.js'
import { canvasJpeg, jpegPage, photograph, releaseCanvas } from './pictures.js'

const cut = (text) => String(text ?? '').slice(0, LIMITS.cellChars)

/** CSV text -> records of fields; trailing all-empty records dropped. */
export function parseCsv(text) {
  const records = []
  let record = []
  let field = ''
  let quoted = false
  let any = false
  const endField = () => {
    record.push(field)
    field = ''
  }
  const endRecord = () => {
    endField()
    records.push(record)
    record = []
    any = false
  }
  for (let i = 0; i < text.length; i++) {
    const ch = text[i]
    if (quoted) {
      if (ch === '"' && text[i + 1] === '"') {
        field += '"'
        i++
      } else if (ch === '"') quoted = false
      else field += ch
      continue
    }
    any = true
    if (ch === '"') quoted = true
    else if (ch === ',') endField()
    else if (ch === '\r') {
      if (text[i + 1] === '\n') i++
      endRecord()
    } else if (ch === '\n') endRecord()
    else field += ch
  }
  if (any || field || record.length) endRecord()
  while (records.length && records.at(-1).every((f) => f === '')) records.pop()
  return records
}

export async function convertCsv(bytes) {
  const records = parseCsv(new TextDecoder('utf-8').decode(bytes))
  if (!records.length) throw new Error('The CSV file contains no data')
  checkLimit('rows', records.length, LIMITS.rows)
  checkLimit('columns', Math.max(...records.map((r) => r.length)), LIMITS.columns)
  return tablePages([{ name: '', rows: records.map((r) => r.map(cut)) }])
}

export async function convertWorkbook(bytes) {
  const { default: ExcelJS } = await import('exceljs')
  const workbook = new ExcelJS.Workbook()
  await workbook.xlsx.load(bytes)
  const sheets = []
  const count = workbook.worksheets.length
  for (const [index, sheet] of workbook.worksheets.entries()) {
    if (index >= LIMITS.sheets) throw limitError('sheets', count, LIMITS.sheets)
    checkLimit('columns', sheet.columnCount, LIMITS.columns)
    checkLimit('rows', sheet.rowCount, LIMITS.rows)
    const width = Math.min(sheet.columnCount, LIMITS.columns)
    const rows = []
    for (let r = 1; r <= sheet.rowCount; r++) {
      const row = sheet.getRow(r)
      const cells = []
      for (let c = 1; c <= width; c++) cells.push(cut(row.getCell(c).text))
      rows.push(cells)
    }
    checkLimit('rows', rows.length, LIMITS.rows)
    if (rows.length) sheets.push({ name: sheet.name, rows })
  }
  if (!sheets.length) throw new Error('The spreadsheet contains no data')
  return tablePages(sheets)
}

const escape = (t) => String(t).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`)

function sheetBlock(sheet) {
  const block = document.createElement('div')
  block.style.cssText = 'position:fixed;left:-100000px;top:0;display:inline-block;padding:16px;background:#fff;color:#000'
  const title = sheet.name ? `<div style="font:bold 16px sans-serif;margin-bottom:8px">${escape(sheet.name)}</div>` : ''
  const cell = 'border:1px solid #bbb;padding:3px 8px;white-space:pre;max-width:480px;overflow:hidden;text-overflow:ellipsis'
  const rows = sheet.rows.map((r) => `<tr>${r.map((c) => `<td style="${cell}">${escape(c)}</td>`).join('')}</tr>`).join('')
  block.innerHTML = `${title}<table style="border-collapse:collapse;font:12px sans-serif">${rows}</table>`
  document.body.appendChild(block)
  return block
}

async function tablePages(sheets) {
  const doc = await PDFDocument.create()
  let pages = 0
  for (const sheet of sheets) {
    const block = sheetBlock(sheet)
    let picture = null
    try {
      const width = Math.ceil(block.offsetWidth)
      const height = Math.ceil(block.offsetHeight)
      const longer = Math.max(width, height)
      checkLimit('rendered size in pixels', longer, LIMITS.renderedSide)
      let scale = Math.min(3, Math.max(1, 1600 / Math.max(1, width)))
      if (longer * scale > LIMITS.renderedSide) scale = LIMITS.renderedSide / longer
      picture = await photograph(block, scale, width, height)
      if (!picture.width || !picture.height) throw new Error('The spreadsheet was too large to render')
      const [pageW, pageH] = picture.width > 1.2 * picture.height ? [792, 612] : [612, 792]
      const sliceH = Math.max(1, Math.floor((picture.width * pageH) / pageW))
      const slices = Math.ceil(picture.height / sliceH)
      if (pages + slices > LIMITS.pages) throw limitError('pages', pages + slices, LIMITS.pages)
      for (let i = 0; i < slices; i++) {
        const slice = document.createElement('canvas')
        slice.width = picture.width
        slice.height = sliceH
        const g = slice.getContext('2d')
        g.fillStyle = '#ffffff'
        g.fillRect(0, 0, slice.width, slice.height)
        g.drawImage(picture, 0, -i * sliceH)
        try {
          await jpegPage(doc, await canvasJpeg(slice), pageW, pageH)
        } finally {
          releaseCanvas(slice)
        }
      }
      pages += slices
    } finally {
      if (picture) releaseCanvas(picture)
      block.remove()
    }
  }
  return doc.save()
}
