// Dates of the document information as the properties dialog shows them.
import { PDFDocument, PDFName } from 'pdf-lib'
import { formatDate } from '../../i18n/index.js'

const PDF_DATE = /^D:(\d{4})(\d{2})?(\d{2})?(\d{2})?(\d{2})?(\d{2})?/

/** A date in PDF form is read as local time, its offset left out; other texts as general dates; null when unreadable. */
export function readDate(text) {
  const value = String(text ?? '').trim()
  if (!value) return null
  const m = PDF_DATE.exec(value)
  const date = m ? new Date(+m[1], (+(m[2] ?? 1) || 1) - 1, +(m[3] ?? 1) || 1, +(m[4] ?? 0), +(m[5] ?? 0), +(m[6] ?? 0)) : new Date(value)
  return Number.isNaN(date.getTime()) ? null : date
}

/** The text shown for a date: local date and time, the text itself when unreadable, the unknown text when missing. */
export function shownDate(text, unknown, locale) {
  if (!String(text ?? '').trim()) return unknown
  const date = readDate(text)
  return date ? formatDate(date, locale) : String(text)
}

/** The creation and modification dates as the file writes them; empty texts when there are none. */
export async function rawDates(bytes) {
  try {
    const doc = await PDFDocument.load(bytes, { ignoreEncryption: true, updateMetadata: false })
    const info = doc.getInfoDict()
    const text = (key) => {
      const v = info.lookup(PDFName.of(key))
      return typeof v?.decodeText === 'function' ? v.decodeText() : ''
    }
    return { creationDate: text('CreationDate'), modificationDate: text('ModDate') }
  } catch {
    return { creationDate: '', modificationDate: '' }
  }
}
