// Writing the editor's marks into a saved document: the JSON model in the
// Info Keywords and the pictures as embedded files, both replaced on every save.
import { FileEmbedder, PDFArray, PDFDict, PDFHexString, PDFName, PDFRef, PDFString, pdfDocEncodingDecode } from 'pdf-lib'
import { IMAGE_KINDS, IMAGE_PREFIX, MARKER } from './annotationModel.js'

// A PDF text string as UTF-16BE with the byte-order mark, in hexadecimal.
export function utf16Hex(text) {
  if (text === '') return PDFHexString.of('')
  let hex = 'FEFF'
  for (let i = 0; i < text.length; i++) hex += text.charCodeAt(i).toString(16).toUpperCase().padStart(4, '0')
  return PDFHexString.of(hex)
}

const PIECE = 16384

// A PDF text string decoded piece by piece: the model of thousands of marks is
// longer than a call may take arguments, which pdf-lib's own decoder passes.
export function pdfText(value) {
  if (!(value instanceof PDFString || value instanceof PDFHexString)) return null
  const bytes = value.asBytes()
  const parts = []
  if (bytes[0] === 0xfe && bytes[1] === 0xff) {
    for (let i = 2; i < bytes.length; i += 2 * PIECE) {
      const units = []
      for (let j = i; j + 1 < Math.min(bytes.length, i + 2 * PIECE); j += 2) units.push((bytes[j] << 8) | bytes[j + 1])
      parts.push(String.fromCharCode.apply(null, units))
    }
    if ((bytes.length - 2) % 2) parts.push('\uFFFD')
    return parts.join('')
  }
  if (bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) return new TextDecoder().decode(bytes.subarray(3))
  for (let i = 0; i < bytes.length; i += PIECE) parts.push(pdfDocEncodingDecode(bytes.subarray(i, i + PIECE)))
  return parts.join('')
}

// What getKeywords answers, without its limit on length.
export const keywordsOf = (doc) => pdfText(doc.getInfoDict().lookup(PDFName.of('Keywords'))) ?? undefined

const stored = (a) => a.type !== 'formfield'

// The document's own Keywords ride along in the model under this key, which
// the model's readers skip (they read page numbers only).
const OWN_KEYWORDS = 'keywords'

// The document's own Keywords, from the Keywords text of its file: the text
// itself, or what an earlier save kept in the model.
export function ownKeywords(text) {
  if (typeof text !== 'string') return ''
  if (!text.startsWith(`${MARKER}:`)) return text
  try {
    const model = JSON.parse(text.slice(MARKER.length + 1))
    return typeof model?.[OWN_KEYWORDS] === 'string' ? model[OWN_KEYWORDS] : ''
  } catch {
    return ''
  }
}

// pages: the marks of each page of the saved file, in order; keywords: the
// document's own. The JSON text, or '' when no page has a stored mark.
export function serializeModel(pages, keywords = '') {
  const out = {}
  pages.forEach((list, i) => {
    const kept = (list ?? []).filter(stored)
    if (!kept.length) return
    out[String(i + 1)] = kept.map((a) => {
      const { imageData, ...rest } = a
      if (rest.createdAt instanceof Date) rest.createdAt = rest.createdAt.toISOString()
      if (rest.updatedAt instanceof Date) rest.updatedAt = rest.updatedAt.toISOString()
      delete rest.imageAttachment
      if (imageData) rest.imageAttachment = IMAGE_PREFIX + a.id
      return rest
    })
  })
  if (!Object.keys(out).length) return ''
  if (keywords) out[OWN_KEYWORDS] = keywords
  return JSON.stringify(out)
}

// Without marks the document's own Keywords go back as they were.
function writeKeywords(doc, json, keywords = '') {
  doc.getInfoDict().set(PDFName.of('Keywords'), utf16Hex(json ? `${MARKER}:${json}` : keywords))
}

const lookup = (ctx, v) => (v instanceof PDFRef ? ctx.lookup(v) : v)
const nameText = (v) => (v instanceof PDFString || v instanceof PDFHexString ? v.decodeText() : null)

function attachmentName(ctx, entry) {
  const dict = lookup(ctx, entry)
  if (!(dict instanceof PDFDict)) return null
  return nameText(dict.get(PDFName.of('UF'))) ?? nameText(dict.get(PDFName.of('F')))
}

// The attachment entry and its embedded stream go from the file too.
function deleteAttachment(ctx, entry) {
  if (!(entry instanceof PDFRef)) return
  const dict = ctx.lookup(entry)
  if (dict instanceof PDFDict) {
    const ef = lookup(ctx, dict.get(PDFName.of('EF')))
    if (ef instanceof PDFDict) {
      for (const key of ['F', 'UF']) {
        const stream = ef.get(PDFName.of(key))
        if (stream instanceof PDFRef) ctx.delete(stream)
      }
    }
  }
  ctx.delete(entry)
}

// Prunes one node of the name tree; true when it is left empty. Counts the pairs taken out in `gone`.
function pruneNode(ctx, node, seen, keep, gone) {
  if (!(node instanceof PDFDict) || seen.has(node)) return false
  seen.add(node)
  const names = lookup(ctx, node.get(PDFName.of('Names')))
  if (names instanceof PDFArray) {
    for (let i = names.size() - 2; i >= 0; i -= 2) {
      const key = nameText(lookup(ctx, names.get(i)))
      if (key !== null && key.startsWith(IMAGE_PREFIX) && !keep.has(key)) {
        deleteAttachment(ctx, names.get(i + 1))
        names.remove(i + 1)
        names.remove(i)
        gone.count++
      }
    }
    if (names.size() === 0) node.delete(PDFName.of('Names'))
  }
  const kids = lookup(ctx, node.get(PDFName.of('Kids')))
  if (kids instanceof PDFArray) {
    for (let i = kids.size() - 1; i >= 0; i--) {
      if (pruneNode(ctx, lookup(ctx, kids.get(i)), seen, keep, gone)) kids.remove(i)
    }
    if (kids.size() === 0) node.delete(PDFName.of('Kids'))
  }
  return !node.has(PDFName.of('Names')) && !node.has(PDFName.of('Kids'))
}

const MAX_TREE_DEPTH = 64
const isText = (v) => v instanceof PDFString || v instanceof PDFHexString

// Every pair of a name tree, leaves left to right; the nodes below the root go from the file.
function collectPairs(ctx, node, seen, pairs, depth) {
  if (!(node instanceof PDFDict) || seen.has(node) || depth > MAX_TREE_DEPTH) return
  seen.add(node)
  const names = lookup(ctx, node.get(PDFName.of('Names')))
  if (names instanceof PDFArray) {
    for (let i = 0; i + 1 < names.size(); i += 2) {
      const key = lookup(ctx, names.get(i))
      if (isText(key)) pairs.push([key, names.get(i + 1)])
    }
  }
  const kids = lookup(ctx, node.get(PDFName.of('Kids')))
  if (!(kids instanceof PDFArray)) return
  for (let i = 0; i < kids.size(); i++) {
    const kid = kids.get(i)
    collectPairs(ctx, lookup(ctx, kid), seen, pairs, depth + 1)
    if (kid instanceof PDFRef) ctx.delete(kid)
  }
}

function compareBytes(a, b) {
  for (let i = 0; i < Math.min(a.length, b.length); i++) if (a[i] !== b[i]) return a[i] - b[i]
  return a.length - b.length
}

const wide = (bytes) => bytes[0] === 0xfe && bytes[1] === 0xff

// A picture's key in the encoding of the tree's own keys, so that their byte
// order and the order of their text agree: readers search by either. Plain
// ASCII is written as its own bytes, as the native writer writes it.
function pictureKey(name, utf16) {
  if (utf16 || !/^[\x20-\x7e]*$/.test(name)) return PDFHexString.fromText(name)
  return PDFHexString.of(Array.from(name, (c) => c.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0')).join(''))
}

// The tree, with the pictures (name and filespec), as one leaf whose
// keys are in the byte order of their strings, which a lookup by name relies on.
function rebuildSorted(ctx, tree, pictures = []) {
  const pairs = []
  collectPairs(ctx, tree, new Set(), pairs, 0)
  const utf16 = pairs.length > 0 && pairs.every(([key]) => wide(key.asBytes()))
  for (const [name, ref] of pictures) pairs.push([pictureKey(name, utf16), ref])
  const keyed = pairs.map(([key, value]) => [key.asBytes(), key, value])
  keyed.sort((a, b) => compareBytes(a[0], b[0]))
  tree.delete(PDFName.of('Kids'))
  tree.delete(PDFName.of('Limits'))
  tree.set(PDFName.of('Names'), ctx.obj(keyed.flatMap(([, key, value]) => [key, value])))
}

const namesOf = (doc) => {
  const names = lookup(doc.context, doc.catalog.get(PDFName.of('Names')))
  return names instanceof PDFDict ? names : null
}

// Takes the pictures of earlier saves out, but those named in `keep`; every
// other attachment stays.
export function removeImageAttachments(doc, keep = new Set()) {
  const ctx = doc.context
  const catalog = doc.catalog
  const af = lookup(ctx, catalog.get(PDFName.of('AF')))
  if (af instanceof PDFArray) {
    for (let i = af.size() - 1; i >= 0; i--) {
      const entry = af.get(i)
      const name = attachmentName(ctx, entry)
      if (name !== null && name.startsWith(IMAGE_PREFIX) && !keep.has(name)) {
        deleteAttachment(ctx, entry)
        af.remove(i)
      }
    }
    if (af.size() === 0) catalog.delete(PDFName.of('AF'))
  }
  const names = namesOf(doc)
  if (!names) return
  const tree = lookup(ctx, names.get(PDFName.of('EmbeddedFiles')))
  const gone = { count: 0 }
  if (tree instanceof PDFDict) {
    if (pruneNode(ctx, tree, new Set(), keep, gone)) names.delete(PDFName.of('EmbeddedFiles'))
    else if (gone.count) rebuildSorted(ctx, tree)
  }
  if (names.keys().length === 0) catalog.delete(PDFName.of('Names'))
}

// The trailer's Size follows the highest number in use, which deletions may lower.
function trimObjectNumbers(ctx) {
  let top = 0
  for (const [ref] of ctx.enumerateIndirectObjects()) top = Math.max(top, ref.objectNumber)
  ctx.largestObjectNumber = top
}

// "data:image/png;base64,...." -> {mimeType, bytes}, or null.
export function splitDataUrl(url) {
  if (typeof url !== 'string' || !url.startsWith('data:')) return null
  const comma = url.indexOf(',')
  if (comma < 0 || comma === url.length - 1) return null
  const head = url.slice(5, comma)
  const semi = head.indexOf(';')
  const mimeType = semi < 0 ? head : head.slice(0, semi)
  const binary = atob(url.slice(comma + 1).replace(/\s+/g, ''))
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return { mimeType, bytes }
}

export async function attachImages(doc, pages) {
  const ctx = doc.context
  const added = []
  for (const list of pages) {
    for (const a of list ?? []) {
      if (!stored(a) || !IMAGE_KINDS.includes(a.type) || !a.imageData) continue
      let parts
      try {
        parts = splitDataUrl(a.imageData)
      } catch {
        parts = null
      }
      if (!parts) {
        console.warn('Invalid image data URL for annotation:', a.id)
        continue
      }
      try {
        const name = IMAGE_PREFIX + a.id
        const embedder = FileEmbedder.for(parts.bytes, name, { mimeType: parts.mimeType, description: `Image annotation ${a.id}` })
        added.push([name, await embedder.embedIntoContext(ctx)])
      } catch (err) {
        console.warn('Failed to attach image:', err)
      }
    }
  }
  if (!added.length) return
  const catalog = doc.catalog
  let names = namesOf(doc)
  if (!names) {
    names = ctx.obj({})
    catalog.set(PDFName.of('Names'), names)
  }
  let tree = lookup(ctx, names.get(PDFName.of('EmbeddedFiles')))
  if (!(tree instanceof PDFDict)) {
    tree = ctx.obj({})
    names.set(PDFName.of('EmbeddedFiles'), tree)
  }
  rebuildSorted(ctx, tree, added)
  let af = lookup(ctx, catalog.get(PDFName.of('AF')))
  if (!(af instanceof PDFArray)) {
    af = ctx.obj([])
    catalog.set(PDFName.of('AF'), af)
  }
  for (const [, ref] of added) af.push(ref)
}

// The whole stored model of one save; keywords: the document's own.
export async function writeStoredModel(doc, pages, keywords = '') {
  try {
    removeImageAttachments(doc)
  } catch (err) {
    console.warn('Could not clean up embedded files:', err)
  }
  trimObjectNumbers(doc.context)
  await attachImages(doc, pages)
  writeKeywords(doc, serializeModel(pages, keywords), keywords)
}
