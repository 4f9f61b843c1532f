// The document information dictionary as the properties dialog edits it.
import { PDFDocument } from 'pdf-lib'
import './pdfLibStreams.js'
import { ownKeywords } from './storedModel.js'

const OPEN = { ignoreEncryption: true, updateMetadata: false }
const FIELDS = ['title', 'author', 'subject', 'keywords', 'creator', 'producer', 'creationDate', 'modificationDate']
const iso = (d) => (d instanceof Date && !Number.isNaN(d.getTime()) ? d.toISOString() : '')

export async function extractPDFMetadata(bytes) {
  try {
    const doc = await PDFDocument.load(bytes, OPEN)
    return {
      title: doc.getTitle() ?? '',
      author: doc.getAuthor() ?? '',
      subject: doc.getSubject() ?? '',
      // The document's own words, not the editor's stored marks.
      keywords: ownKeywords(doc.getKeywords()),
      creator: doc.getCreator() ?? '',
      producer: doc.getProducer() ?? '',
      creationDate: iso(doc.getCreationDate()),
      modificationDate: iso(doc.getModificationDate()),
    }
  } catch (err) {
    console.error('Failed to extract PDF metadata:', err)
    return Object.fromEntries(FIELDS.map((k) => [k, '']))
  }
}

export async function updatePDFMetadata(bytes, info, now = () => new Date()) {
  const doc = await PDFDocument.load(bytes, OPEN)
  doc.setTitle(String(info.title ?? ''))
  doc.setAuthor(String(info.author ?? ''))
  doc.setSubject(String(info.subject ?? ''))
  doc.setCreator(String(info.creator ?? ''))
  doc.setProducer(String(info.producer || 'Brevane'))
  doc.setModificationDate(now())
  return doc.save()
}
