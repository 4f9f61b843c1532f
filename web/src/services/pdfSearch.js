// Plain text search over a document's pages with pdf.js: one result per match.
import { getDocument } from 'pdfjs-dist'
import { sharedWorker } from './pdfWorker.js'

export async function searchText(bytes, query) {
  const needle = String(query ?? '').trim().toLowerCase()
  if (!needle) return []
  const worker = sharedWorker()
  const task = getDocument({ data: bytes.slice(), isEvalSupported: false, ...(worker ? { worker } : {}) })
  const pdf = await task.promise
  const results = []
  try {
    for (let n = 1; n <= pdf.numPages; n++) {
      const page = await pdf.getPage(n)
      const content = await page.getTextContent()
      for (const item of content.items) {
        const text = item.str ?? ''
        const lower = text.toLowerCase()
        for (let at = lower.indexOf(needle); at >= 0; at = lower.indexOf(needle, at + needle.length)) {
          const [, , , , x, y] = item.transform
          results.push({ pageNumber: n, text, x, y, width: item.width, height: item.height })
        }
      }
    }
  } finally {
    await task.destroy()
  }
  return results
}
