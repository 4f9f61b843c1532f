// What stops a screen reader using a document, read from its bytes, and the
// fixes that can be written into its catalogue, information and structure.
import { PDFArray, PDFBool, PDFDict, PDFHexString, PDFName, PDFRef, PDFString } from 'pdf-lib'
import { loadPdfDocument } from './pdf/pdfLoader.js'
import { findPagesWithoutText } from './pdf/textExtraction.js'

const ROLE_STEPS = 10
const HEADING = /^H[1-6]?$/
export const LANGUAGE_SUGGESTIONS = ['en-US', 'en-GB', 'pt-BR', 'de-DE', 'fr-FR', 'es-ES', 'it-IT', 'nl-NL', 'el-GR', 'ja-JP']
const STATUS_ORDER = ['fail', 'warn', 'unknown', 'pass']
const BOOKMARKS_FROM = 21

const open = (bytes) => loadPdfDocument(bytes, { ignoreEncryption: true, updateMetadata: false })

function lookup(doc, value) {
  return value instanceof PDFRef ? doc.context.lookup(value) : value
}
const dictOf = (doc, value) => {
  const v = lookup(doc, value)
  return v instanceof PDFDict ? v : null
}
const arrayItems = (doc, value) => {
  const v = lookup(doc, value)
  if (v instanceof PDFArray) return v.asArray()
  return v == null ? [] : [value]
}
function textOf(doc, value) {
  const v = lookup(doc, value)
  if (v instanceof PDFString || v instanceof PDFHexString) return v.decodeText()
  return null
}
const nameOf = (doc, value) => {
  const v = lookup(doc, value)
  return v instanceof PDFName ? v.decodeText() : null
}
const blank = (s) => !s || !String(s).trim()

// A text string: plain bytes when it is printable ASCII, else UTF-16 with its mark.
function textString(s) {
  if (!/^[\x20-\x7e]*$/.test(s)) return PDFHexString.fromText(s)
  return PDFHexString.of([...s].map((c) => c.charCodeAt(0).toString(16).padStart(2, '0')).join(''))
}

// The type of a structure element through the role map, at most ten steps.
function roleOf(doc, type, roleMap) {
  let current = type
  for (let i = 0; i < ROLE_STEPS && roleMap; i++) {
    const mapped = nameOf(doc, roleMap.get(PDFName.of(current)))
    if (!mapped || mapped === current) break
    current = mapped
  }
  return current
}

/**
 * The structure elements depth first: {dict, type, pageRef}.
 * @param {import('pdf-lib').PDFDocument} doc
 */
function structureElements(doc) {
  const root = dictOf(doc, doc.catalog.get(PDFName.of('StructTreeRoot')))
  if (!root) return []
  const roleMap = dictOf(doc, root.get(PDFName.of('RoleMap')))
  const seen = new Set()
  const out = []
  const S = PDFName.of('S')
  const walk = (kids, parentPage) => {
    for (const kid of kids) {
      const dict = dictOf(doc, kid)
      if (!dict || !dict.get(S) || seen.has(dict)) continue
      seen.add(dict)
      const own = dict.get(PDFName.of('Pg'))
      const children = arrayItems(doc, dict.get(PDFName.of('K')))
      const contentPage = children.map((c) => dictOf(doc, c)).find((d) => d && !d.get(S) && d.get(PDFName.of('Pg')))
      const pageRef = own ?? parentPage ?? contentPage?.get(PDFName.of('Pg')) ?? null
      out.push({ dict, type: roleOf(doc, nameOf(doc, dict.get(S)) ?? '', roleMap), pageRef })
      walk(children, pageRef)
    }
  }
  walk(arrayItems(doc, root.get(PDFName.of('K'))), null)
  return out
}

const figuresOf = (doc) => structureElements(doc).filter((e) => e.type === 'Figure')

function pageNumberOf(doc, ref) {
  if (!(ref instanceof PDFRef)) return null
  const i = doc.getPages().findIndex((p) => p.ref === ref)
  return i >= 0 ? i + 1 : null
}

function annotsOf(doc, page) {
  return arrayItems(doc, page.node.get(PDFName.of('Annots')))
}

function fieldFacts(doc) {
  const acro = dictOf(doc, doc.catalog.get(PDFName.of('AcroForm')))
  if (!acro) return { fieldCount: 0, fieldsWithoutTooltip: [] }
  const fields = doc.getForm().getFields()
  const pageOfWidget = new Map()
  doc.getPages().forEach((page, i) => {
    for (const a of annotsOf(doc, page)) if (a instanceof PDFRef && !pageOfWidget.has(a.toString())) pageOfWidget.set(a.toString(), i + 1)
  })
  const without = []
  for (const field of fields) {
    if (!blank(textOf(doc, field.acroField.dict.get(PDFName.of('TU'))))) continue
    let page = null
    for (const widget of field.acroField.getWidgets()) {
      const ref = doc.context.getObjectRef(widget.dict)
      const found = ref && pageOfWidget.get(ref.toString())
      if (found) {
        page = found
        break
      }
    }
    without.push({ name: field.getName(), page })
  }
  return { fieldCount: fields.length, fieldsWithoutTooltip: without }
}

/**
 * The facts the checks are made from.
 * @param {Uint8Array} bytes
 * @param {{pagesWithoutText?: (bytes: Uint8Array) => Promise<number[]>}} [deps]
 */
export async function readAccessibilityFacts(bytes, deps = {}) {
  const doc = await open(bytes)
  const catalog = doc.catalog
  const markInfo = dictOf(doc, catalog.get(PDFName.of('MarkInfo')))
  const marked = lookup(doc, markInfo?.get(PDFName.of('Marked')))
  const tagged = marked instanceof PDFBool && marked.asBoolean() && !!dictOf(doc, catalog.get(PDFName.of('StructTreeRoot')))
  const elements = tagged ? structureElements(doc) : []
  const figures = elements.filter((e) => e.type === 'Figure')
  const pages = doc.getPages()
  const withAnnots = []
  const withoutTabs = []
  pages.forEach((page, i) => {
    if (!annotsOf(doc, page).length) return
    withAnnots.push(i + 1)
    if (nameOf(doc, page.node.get(PDFName.of('Tabs'))) !== 'S') withoutTabs.push(i + 1)
  })
  const prefs = dictOf(doc, catalog.get(PDFName.of('ViewerPreferences')))
  const display = lookup(doc, prefs?.get(PDFName.of('DisplayDocTitle')))
  const outlines = dictOf(doc, catalog.get(PDFName.of('Outlines')))
  const findWithoutText = deps.pagesWithoutText ?? findPagesWithoutText
  return {
    pageCount: pages.length,
    tagged,
    figureCount: figures.length,
    figuresWithoutAlt: figures
      .map((f, index) => ({ f, index }))
      .filter(({ f }) => blank(textOf(doc, f.dict.get(PDFName.of('Alt')))) && blank(textOf(doc, f.dict.get(PDFName.of('ActualText')))))
      .map(({ f, index }) => ({ index, page: pageNumberOf(doc, f.pageRef) })),
    pagesWithAnnotations: withAnnots.length,
    pagesWithoutTabOrder: withoutTabs,
    ...fieldFacts(doc),
    title: String(doc.getTitle() ?? '').trim(),
    displayTitle: display instanceof PDFBool ? display.asBoolean() : false,
    language: String(textOf(doc, catalog.get(PDFName.of('Lang'))) ?? '').trim(),
    pagesWithoutText: await findWithoutText(bytes),
    hasBookmarks: !!outlines?.get(PDFName.of('First')),
    headingCount: elements.filter((e) => HEADING.test(e.type)).length,
  }
}

/** Whether the open document's pages no longer match the file's. */
export function rearranged(pages, pageCount) {
  if (!pages) return false
  return pages.length !== pageCount || pages.some((p, i) => p.originalPageIndex !== i)
}

/**
 * The checks, problems first.
 * @param {ReturnType<typeof readAccessibilityFacts> extends Promise<infer F> ? F : never} f
 * @param {{originalPageIndex: number}[]} [pages] the open document's pages
 * @returns {{id: string, status: 'pass'|'fail'|'warn'|'unknown'}[]}
 */
export function accessibilityChecks(f, pages = null) {
  const list = []
  const add = (id, status) => list.push({ id, status })
  add('tagged', f.tagged ? 'pass' : 'fail')
  if (f.tagged && rearranged(pages, f.pageCount)) add('rearranged', 'warn')
  add('language', f.language ? 'pass' : 'fail')
  add('title', f.title ? 'pass' : 'fail')
  add('displayTitle', f.displayTitle ? 'pass' : 'fail')
  add('text', f.pagesWithoutText.length ? 'fail' : 'pass')
  add('altText', !f.tagged ? 'unknown' : f.figuresWithoutAlt.length ? 'fail' : 'pass')
  if (f.fieldCount > 0) add('formTooltips', f.fieldsWithoutTooltip.length ? 'fail' : 'pass')
  if (f.tagged && f.pagesWithAnnotations > 0) add('tabOrder', f.pagesWithoutTabOrder.length ? 'fail' : 'pass')
  if (f.tagged && f.pageCount > 1) add('headings', f.headingCount > 0 ? 'pass' : 'warn')
  if (f.pageCount >= BOOKMARKS_FROM) add('bookmarks', f.hasBookmarks ? 'pass' : 'warn')
  return list
    .map((c, i) => ({ c, i }))
    .sort((p, q) => STATUS_ORDER.indexOf(p.c.status) - STATUS_ORDER.indexOf(q.c.status) || p.i - q.i)
    .map(({ c }) => c)
}

/** A page number of the file as the open document shows it, or null when it is gone. */
export function shownPage(pages, filePage) {
  if (filePage == null) return null
  return pages?.find((p) => p.originalPageIndex === filePage - 1)?.pageNumber ?? null
}

/**
 * The document's bytes with the fixes written.
 * @param {Uint8Array} bytes
 * @param {{language?: string, title?: string, displayTitle?: boolean, tabOrder?: boolean, figureAlt?: Record<number, string>, fieldTooltips?: Record<string, string>}} request
 */
export async function applyAccessibilityFixes(bytes, request) {
  const doc = await open(bytes)
  const catalog = doc.catalog
  const title = String(request.title ?? '').trim()
  if (title) doc.setTitle(title)
  const language = String(request.language ?? '').trim()
  if (language) catalog.set(PDFName.of('Lang'), textString(language))
  if (request.displayTitle) {
    let prefs = dictOf(doc, catalog.get(PDFName.of('ViewerPreferences')))
    if (!prefs) {
      prefs = doc.context.obj({})
      catalog.set(PDFName.of('ViewerPreferences'), prefs)
    }
    prefs.set(PDFName.of('DisplayDocTitle'), PDFBool.True)
  }
  if (request.tabOrder) {
    for (const page of doc.getPages()) if (annotsOf(doc, page).length) page.node.set(PDFName.of('Tabs'), PDFName.of('S'))
  }
  const alts = Object.entries(request.figureAlt ?? {}).filter(([, text]) => !blank(text))
  if (alts.length) {
    const figures = figuresOf(doc)
    for (const [index, text] of alts) figures[Number(index)]?.dict.set(PDFName.of('Alt'), textString(text.trim()))
  }
  const tips = Object.entries(request.fieldTooltips ?? {}).filter(([, text]) => !blank(text))
  if (tips.length && dictOf(doc, catalog.get(PDFName.of('AcroForm')))) {
    const form = doc.getForm()
    for (const [name, text] of tips) {
      const field = form.getFields().find((f) => f.getName() === name)
      field?.acroField.dict.set(PDFName.of('TU'), textString(text.trim()))
    }
  }
  return doc.save({ updateFieldAppearances: false })
}
