// The converter inside the web view, for machines without an office suite:
// Word documents laid out by docx-preview and photographed page by page,
// spreadsheets and CSV as photographed tables, text and Markdown typeset.
// Loaded on demand (see ./index.js); the heavy libraries load on their first use.
import { LIMITS, checkContainer, checkLimit } from './limits.js'
import { typesetFile } from './typeset.js'
import { SUPPORTED } from './index.js'

export { SUPPORTED }

/** The text after the last dot, lower-cased, or "" without a dot. */
export function getExtension(name) {
  const text = String(name ?? '')
  const dot = text.lastIndexOf('.')
  return dot < 0 ? '' : text.slice(dot + 1).toLowerCase()
}

/**
 * @param {Uint8Array} bytes
 * @param {string} name
 * @returns {Promise<Uint8Array>} PDF bytes; rejects with the refusal's message
 */
export async function convertBuiltinToPdf(bytes, name) {
  const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes)
  checkLimit('file size', data.byteLength, LIMITS.fileSize)
  const ext = getExtension(name)
  if (ext === 'txt') return typesetFile(data, false)
  if (ext === 'md' || ext === 'markdown') return typesetFile(data, true)
  if (ext === 'docx') {
    await checkContainer(data)
    const { convertDocx } = await import('./docx.js')
    return convertDocx(data)
  }
  if (ext === 'xlsx') {
    await checkContainer(data)
    const { convertWorkbook } = await import('./tables.js')
    return convertWorkbook(data)
  }
  if (ext === 'csv') {
    const { convertCsv } = await import('./tables.js')
    return convertCsv(data)
  }
  throw new Error(`The built-in converter does not support .${ext} files`)
}
