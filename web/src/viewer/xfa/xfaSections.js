// Repeatable sections of an XFA form: listed from the template, counted in
// the data, added and removed by rewriting the datasets packet.
import { PDFArray, PDFDocument, PDFName, PDFRawStream, PDFRef, PDFString, decodePDFRawStream } from 'pdf-lib'

const XFA_DATA = 'http://www.xfa.org/schema/xfa-data/1.0/'

export function readableName(name) {
  const label = String(name ?? '')
    .replace(/^(sf|sub|frm|grp)(?=[A-Z])/, '')
    .replace(/([a-z])([A-Z])/g, '$1 $2')
    .replace(/[_-]+/g, ' ')
    .trim()
  return label || name
}

const elements = (node) => [...(node?.childNodes ?? [])].filter((n) => n.nodeType === 1)
const local = (n) => n.localName ?? n.nodeName
const firstChild = (node, name) => elements(node).find((n) => local(n) === name) ?? null

function parse(text) {
  const doc = new DOMParser().parseFromString(text, 'application/xml')
  if (doc.getElementsByTagName('parsererror').length) throw new Error('Not XML')
  return doc
}

function occurrence(value) {
  const n = parseInt(value, 10)
  return Number.isFinite(n) ? n : 1
}

function dataRoot(datasets, rootName) {
  const find = (n) => {
    for (const c of elements(n)) {
      if (local(c) === 'data' && c.namespaceURI === XFA_DATA) return c
      const deeper = find(c)
      if (deeper) return deeper
    }
    return null
  }
  const data = find(datasets)
  return { data, root: data ? firstChild(data, rootName) : null }
}

const follow = (start, path) => path.reduce((node, name) => (node ? firstChild(node, name) : null), start)

function summary(instance) {
  const leaves = []
  const walk = (n) => {
    for (const c of elements(n)) {
      if (leaves.length >= 3) return
      if (elements(c).length) walk(c)
      else if (c.textContent.trim()) leaves.push(c.textContent.trim())
    }
  }
  walk(instance)
  return leaves.join(' · ').slice(0, 80)
}

function sectionsOf(templateDoc, datasetsDoc) {
  const root = firstChild(templateDoc.documentElement, 'subform')
  const rootName = root?.getAttribute('name')
  if (!rootName) return { sections: [] }
  const { data, root: dataTop } = dataRoot(datasetsDoc, rootName)
  const sections = []
  const walk = (node, path) => {
    for (const el of elements(node)) {
      if (local(el) === 'subformSet') {
        walk(el, path)
        continue
      }
      if (local(el) !== 'subform') continue
      const match = firstChild(el, 'bind')?.getAttribute('match') ?? 'once'
      if (match === 'dataRef' || match === 'global') continue
      const occur = firstChild(el, 'occur')
      const min = Math.max(0, occurrence(occur?.getAttribute('min')))
      const max = occurrence(occur?.getAttribute('max'))
      const name = el.getAttribute('name')
      if (name && match === 'once' && (max === -1 || max > 1)) {
        const parent = dataTop ? follow(dataTop, path) : null
        const instances = parent ? elements(parent).filter((c) => local(c) === name) : []
        sections.push({
          id: [...path, name].join('/'),
          name,
          label: readableName(name),
          min,
          max,
          parentPath: [...path],
          instances: instances.map((c, index) => ({ index, summary: summary(c) })),
        })
        continue
      }
      walk(el, name && match === 'once' ? [...path, name] : path)
    }
  }
  walk(root, [])
  return { sections, rootName, data, dataTop }
}

export function listSections(template, datasets) {
  try {
    return sectionsOf(parse(template), parse(datasets)).sections
  } catch {
    return []
  }
}

export const MISMATCH = "This form's data does not match its template."

// Data that holds something other than the template's form: a change would
// bind to nothing the form shows, so it is refused.
function mismatch(templateDoc, datasetsDoc) {
  const { rootName, data, dataTop } = sectionsOf(templateDoc, datasetsDoc)
  return Boolean(rootName && data && !dataTop && elements(data).length)
}

/** The reason the form's data cannot be changed by section, or null. */
export function dataProblem(template, datasets) {
  let templateDoc
  try {
    templateDoc = parse(template)
  } catch {
    return null
  }
  try {
    return mismatch(templateDoc, parse(datasets)) ? MISMATCH : null
  } catch {
    return MISMATCH
  }
}

function locate(template, datasets, id, adding) {
  const templateDoc = parse(template)
  let datasetsDoc
  try {
    datasetsDoc = parse(datasets)
  } catch {
    throw new Error(MISMATCH)
  }
  if (mismatch(templateDoc, datasetsDoc)) throw new Error(MISMATCH)
  const { sections, rootName, data } = sectionsOf(templateDoc, datasetsDoc)
  const section = sections.find((s) => s.id === id)
  if (!section) throw new Error('That section is not in this form.')
  let top = data ? firstChild(data, rootName) : null
  if (!top && adding) {
    if (!data) throw new Error('This form has no data to add to.')
    top = data.appendChild(datasetsDoc.createElementNS(data.namespaceURI === XFA_DATA ? null : data.namespaceURI, rootName))
  }
  let parent = top
  for (const name of section.parentPath) {
    if (!parent) break
    let next = firstChild(parent, name)
    if (!next && adding) next = parent.appendChild(datasetsDoc.createElementNS(parent.namespaceURI, name))
    parent = next
  }
  return { datasetsDoc, section, parent }
}

const serialise = (doc) => new XMLSerializer().serializeToString(doc)

export function addInstance(template, datasets, id) {
  const { datasetsDoc, section, parent } = locate(template, datasets, id, true)
  if (section.max !== -1 && section.instances.length >= section.max) throw new Error('This section cannot repeat any more times.')
  const existing = elements(parent).filter((c) => local(c) === section.name)
  if (existing.length) {
    const last = existing[existing.length - 1]
    const copy = last.cloneNode(true)
    const empty = (n) => {
      const kids = elements(n)
      if (!kids.length) n.textContent = ''
      else kids.forEach(empty)
    }
    empty(copy)
    parent.insertBefore(copy, last.nextSibling)
  } else {
    parent.appendChild(datasetsDoc.createElementNS(parent.namespaceURI, section.name))
  }
  return serialise(datasetsDoc)
}

export function removeInstance(template, datasets, id, index) {
  const { datasetsDoc, section, parent } = locate(template, datasets, id, false)
  const instances = parent ? elements(parent).filter((c) => local(c) === section.name) : []
  if (instances.length <= section.min) throw new Error('This section cannot have fewer instances.')
  if (!instances[index]) throw new Error('That instance is not there.')
  parent.removeChild(instances[index])
  return serialise(datasetsDoc)
}

function xfaEntries(doc) {
  const acro = doc.catalog.lookup(PDFName.of('AcroForm'))
  const xfa = acro?.lookup?.(PDFName.of('XFA'))
  if (!(xfa instanceof PDFArray)) return null
  const out = {}
  for (let i = 0; i + 1 < xfa.size(); i += 2) {
    const name = xfa.lookup(i)
    const ref = xfa.get(i + 1)
    if (name instanceof PDFString && ref instanceof PDFRef) out[name.decodeText()] = ref
  }
  return out
}

export async function readXfaPackets(bytes) {
  const doc = await PDFDocument.load(bytes, { ignoreEncryption: true, updateMetadata: false })
  const entries = xfaEntries(doc)
  if (!entries?.template || !entries?.datasets) return null
  const text = (ref) => {
    const stream = doc.context.lookup(ref)
    return stream instanceof PDFRawStream ? new TextDecoder().decode(decodePDFRawStream(stream).decode()) : null
  }
  const template = text(entries.template)
  const datasets = text(entries.datasets)
  return template != null && datasets != null ? { template, datasets } : null
}

export async function writeXfaDatasets(bytes, datasets) {
  const doc = await PDFDocument.load(bytes, { ignoreEncryption: true, updateMetadata: false })
  const ref = xfaEntries(doc)?.datasets
  if (!ref) throw new Error('This form has no datasets packet.')
  const stream = doc.context.flateStream(new TextEncoder().encode(datasets))
  doc.context.assign(ref, stream)
  return doc.save({ useObjectStreams: false, updateFieldAppearances: false })
}
