// pdf-lib finds the end of a stream whose /Length is an indirect object by
// scanning for "endstream" and treats a CR or LF just before it as the line
// end. A compressed stream that happens to end in such a byte (Ghostscript
// writes indirect lengths) then loses its last byte, and the next save
// writes the broken stream. Once the objects are parsed the length can be
// resolved, so the stream is cut again at its declared length when the file
// there really ends the stream. The scan also stops at the word "endstream"
// inside the data (a comment in a content stream may say it), which cut the
// stream short: the declared length wins there too.
import { PDFObjectParser, PDFParser, PDFRawStream, PDFName, PDFRef, PDFNumber } from 'pdf-lib'

const CR = 0x0d
const LF = 0x0a
const ENDSTREAM = [...'endstream'].map((c) => c.charCodeAt(0))
const scanned = new WeakMap() // context -> [{ stream, file, start }]

function endsStreamAt(file, at) {
  let i = at
  while (i < file.length && (file[i] === CR || file[i] === LF || file[i] === 0x20)) i++
  return ENDSTREAM.every((c, k) => file[i + k] === c)
}

const parseDictOrStream = PDFObjectParser.prototype.parseDictOrStream
PDFObjectParser.prototype.parseDictOrStream = function () {
  const found = parseDictOrStream.call(this)
  if (found instanceof PDFRawStream && found.dict.get(PDFName.of('Length')) instanceof PDFRef) {
    const file = this.bytes.bytes
    // The scan stopped after "endstream", having taken a CR, LF or CR LF
    // before it as the line end.
    let end = this.bytes.offset() - ENDSTREAM.length
    if (file[end - 1] === LF) end -= file[end - 2] === CR ? 2 : 1
    else if (file[end - 1] === CR) end -= 1
    const start = end - found.contents.length
    if (file instanceof Uint8Array && start >= 0) {
      const list = scanned.get(this.context) ?? []
      list.push({ stream: found, file, start })
      scanned.set(this.context, list)
    }
  }
  return found
}

const parseDocument = PDFParser.prototype.parseDocument
PDFParser.prototype.parseDocument = async function () {
  const context = await parseDocument.call(this)
  const list = scanned.get(context) ?? []
  scanned.delete(context)
  for (const { stream, file, start } of list) {
    // A length that is not a number (some files point it at another stream)
    // leaves the scan's answer.
    const declared = context.lookup(stream.dict.get(PDFName.of('Length')))
    const length = declared instanceof PDFNumber ? declared.asNumber() : NaN
    const have = stream.contents.length
    if (!Number.isInteger(length) || length <= have) continue
    if (start + length > file.length || !endsStreamAt(file, start + length)) continue
    stream.contents = file.slice(start, start + length)
  }
  return context
}
