// PDF files written object by object, for cases a PDF library would tidy away.
import fs from 'node:fs'

// A PDF of these objects, the first the catalog, written to file; table: false
// leaves out the cross-reference table and startxref, so readers rebuild the table.
export function writePdf(file, objects, { table = true } = {}) {
  let body = '%PDF-1.7\n'
  const offsets = []
  objects.forEach((o, i) => {
    offsets.push(body.length)
    body += `${i + 1} 0 obj\n${o}\nendobj\n`
  })
  const xref = body.length
  if (table) body += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('')}`
  body += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\n`
  if (table) body += `startxref\n${xref}\n`
  body += '%%EOF\n'
  fs.writeFileSync(file, body, 'latin1')
  return file
}
