// A PDF as a spreadsheet: one sheet per page, rows and columns read from where
// the text stands. Always done here; no outside converter is asked.
import { eachPage, withPdf } from '../pdf/textExtraction.js'
import { xmlText } from './zip.js'
import { odfContent, openDocumentPackage } from './pdfToOffice.js'

/** Lines of cells from a page's text items ({x, y, text, width, height}). */
export function rowLines(items) {
  const sorted = items.filter((i) => i.text.trim() !== '').sort((a, b) => b.y - a.y || a.x - b.x)
  const groups = []
  for (const item of sorted) {
    const last = groups.at(-1)
    if (last && Math.abs(item.y - last.y) <= Math.max(2, 0.4 * item.height)) last.items.push(item)
    else groups.push({ y: item.y, items: [item] })
  }
  const lines = []
  for (const g of groups) {
    g.items.sort((a, b) => a.x - b.x)
    const cells = []
    let cell = null
    for (const item of g.items) {
      if (cell && item.x <= cell.end + 10) {
        if (item.x - cell.end > 1 && !cell.text.endsWith(' ')) cell.text += ' '
        cell.text += item.text
        cell.end = Math.max(cell.end, item.x + item.width)
      } else {
        cell = { x: item.x, text: item.text, end: item.x + item.width }
        cells.push(cell)
      }
    }
    const kept = cells.map((c) => ({ x: c.x, text: c.text.trim() })).filter((c) => c.text)
    if (kept.length) lines.push({ y: g.y, cells: kept })
  }
  return lines
}

/** A sheet of rows from the lines of one page. */
export function sheetOf(lines, name) {
  const xs = lines.flatMap((l) => l.cells.map((c) => c.x)).sort((a, b) => a - b)
  const starts = []
  for (const x of xs) if (!starts.length || x > starts.at(-1) + 15) starts.push(x)
  const rows = lines.map((line) => {
    const row = starts.map(() => '')
    for (const c of line.cells) {
      let best = 0
      for (let i = 1; i < starts.length; i++) if (Math.abs(c.x - starts[i]) < Math.abs(c.x - starts[best])) best = i
      row[best] = row[best] ? `${row[best]} ${c.text}` : c.text
    }
    return row
  })
  return { name, rows, columnCount: starts.length }
}

/** The sheets of a PDF, one per page. */
function readSheets(bytes) {
  return withPdf(bytes, async (pdf) => {
    const sheets = []
    await eachPage(pdf, async (page, i) => {
      const content = await page.getTextContent()
      const items = content.items
        .filter((it) => typeof it.str === 'string')
        .map((it) => ({ x: it.transform[4], y: it.transform[5], text: it.str, width: it.width, height: it.height || Math.abs(it.transform[3]) || 10 }))
      sheets.push(sheetOf(rowLines(items), `Page ${i + 1}`))
    })
    return sheets
  })
}

export const columnWidth = (rows, col) => Math.max(8, Math.min(Math.max(0, ...rows.map((r) => (r[col] ?? '').length)) + 2, 60))

let excel = null
const loadExcel = () => (excel ??= import('exceljs').then((m) => m.default ?? m))

/** XLSX bytes of the sheets. */
async function buildXlsx(sheets) {
  const ExcelJS = await loadExcel()
  const book = new ExcelJS.Workbook()
  for (const sheet of sheets) {
    const ws = book.addWorksheet(sheet.name)
    sheet.rows.forEach((row, r) => {
      const line = ws.getRow(r + 1)
      row.forEach((value, c) => {
        if (value) line.getCell(c + 1).value = value
      })
      line.commit()
    })
    for (let c = 0; c < sheet.columnCount; c++) ws.getColumn(c + 1).width = columnWidth(sheet.rows, c)
  }
  return new Uint8Array(await book.xlsx.writeBuffer())
}

/** ODS bytes of the sheets. */
export function buildOds(sheets, now = new Date()) {
  const list = sheets.length ? sheets : [{ name: 'Page 1', rows: [], columnCount: 0 }]
  const tables = list.map((sheet) => {
    const cols = Math.max(1, sheet.columnCount)
    const rows = sheet.rows.length ? sheet.rows : [[]]
    const rowXml = rows
      .map((row) => {
        const cells = []
        for (let c = 0; c < cols; c++) {
          const v = row[c] ?? ''
          cells.push(v ? `<table:table-cell office:value-type="string"><text:p>${xmlText(v)}</text:p></table:table-cell>` : '<table:table-cell/>')
        }
        return `<table:table-row>${cells.join('')}</table:table-row>`
      })
      .join('')
    return `<table:table table:name="${xmlText(sheet.name).replace(/"/g, '&quot;')}"><table:table-column table:number-columns-repeated="${cols}"/>${rowXml}</table:table>`
  })
  const body = `<office:spreadsheet>${tables.join('')}</office:spreadsheet>`
  return openDocumentPackage('application/vnd.oasis.opendocument.spreadsheet', odfContent('', body), now)
}

export const exportPdfToExcel = async (bytes) => buildXlsx(await readSheets(bytes))
export const exportPdfToOpenDocumentSpreadsheet = async (bytes) => buildOds(await readSheets(bytes))
