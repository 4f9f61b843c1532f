// Covering page text with an editable box: the colours are sampled from the
// page as drawn, the font from the page's own fonts.
import { AnnotationMode } from 'pdfjs-dist'
import { fontMatch, fitCheck } from '../services/pdf/fonts.js'
import { newId } from '../services/ids.js'
import { toStored } from './geometry.js'
import { replacementAt } from '../services/seenText.js'
import {
  DEFAULT_FONT,
  detectParagraphs,
  fontForRun,
  paragraphAt,
  paragraphRegion,
  replacementRecords,
  sampleColours,
  samplingPlan,
  selectionRegion,
} from './tools/textReplace.js'

// pageNumber -> font id -> font; dropped with the document's bytes.
const fontMaps = new WeakMap()

async function pageFontMap(pdf, page) {
  let maps = fontMaps.get(pdf)
  if (!maps) fontMaps.set(pdf, (maps = new Map()))
  if (maps.has(page.originalPageIndex)) return maps.get(page.originalPageIndex)
  const proxy = await pdf.getPage(page.originalPageIndex + 1)
  const content = await proxy.getTextContent()
  // The fonts are loaded by drawing the page once.
  await proxy.getOperatorList().catch(() => null)
  const map = {}
  for (const [id, style] of Object.entries(content.styles ?? {})) {
    let font
    try {
      font = proxy.commonObjs.has(id) ? proxy.commonObjs.get(id) : null
    } catch {
      font = null
    }
    map[id] = fontMatch(font?.name ?? '', style.fontFamily, !!font?.bold, !!font?.italic)
  }
  maps.set(page.originalPageIndex, map)
  return map
}

// Colours of a stored-frame region of the page, or null.
async function sampleRegion(pdf, page, region) {
  const plan = samplingPlan(region)
  if (!plan) return null
  try {
    const proxy = await pdf.getPage(page.originalPageIndex + 1)
    const vp = proxy.getViewport({ scale: plan.scale, rotation: 0 })
    const canvas = document.createElement('canvas')
    canvas.width = plan.pxW
    canvas.height = plan.pxH
    const ctx = canvas.getContext('2d', { willReadFrequently: true })
    ctx.fillStyle = '#ffffff'
    ctx.fillRect(0, 0, canvas.width, canvas.height)
    await proxy.render({
      canvasContext: ctx,
      viewport: vp,
      transform: [1, 0, 0, 1, -plan.x * plan.scale, -plan.y * plan.scale],
      annotationMode: AnnotationMode.DISABLE,
    }).promise
    return sampleColours(ctx.getImageData(0, 0, canvas.width, canvas.height).data)
  } catch {
    return null
  }
}

// A displayed-frame box in the stored frame.
export function boxToStored(b, rotation, W, H) {
  const a = toStored({ x: b.x, y: b.y }, rotation, W, H)
  const c = toStored({ x: b.x + b.width, y: b.y + b.height }, rotation, W, H)
  return { x: Math.min(a.x, c.x), y: Math.min(a.y, c.y), width: Math.abs(c.x - a.x), height: Math.abs(c.y - a.y) }
}

let canvasCtx = null
function measureIn(rec) {
  if (!canvasCtx && typeof document !== 'undefined') canvasCtx = document.createElement('canvas').getContext('2d')
  const size = rec.fontSize || 14
  if (!canvasCtx) return (text) => 0.5 * size * text.length
  canvasCtx.font = `${rec.fontStyle === 'italic' ? 'italic ' : ''}${rec.fontWeight === 'bold' ? 'bold ' : ''}${size}px ${rec.fontFamily || 'Helvetica'}`
  return (text) => canvasCtx.measureText(text).width
}

// ctx: {app, tools, documentId, pdf}. Adds the cover and the box: two undo steps.
async function replaceRegion(ctx, page, region, text, size, fontName) {
  const [colours, map] = await Promise.all([sampleRegion(ctx.pdf, page, region), fontName ? pageFontMap(ctx.pdf, page).catch(() => null) : null])
  const font = map ? fontForRun(map, fontName) : DEFAULT_FONT
  const { cover, box } = replacementRecords(region, text, size, font, colours)
  const now = new Date()
  const stamp = (r) => ({ ...r, id: newId(), pageNumber: page.pageNumber, createdAt: now, updatedAt: now })
  const coverRec = stamp(cover)
  const boxRec = stamp(box)
  ctx.app.addAnnotation(ctx.documentId, coverRec)
  ctx.app.addAnnotation(ctx.documentId, boxRec)
  ctx.tools.select(ctx.documentId, boxRec.id)
  ctx.app.setTool('select')
  return boxRec
}

// sel: {x, y, width, height (displayed frame), text, fontSize, fontName}
export function replaceSelection(ctx, page, sel, rotation, W, H, shown) {
  const region = boxToStored(selectionRegion([sel], shown.width, shown.height), rotation, W, H)
  return replaceRegion(ctx, page, region, sel.text.trim(), sel.fontSize || 14, sel.fontName)
}

// The paragraph under a selection, replaced; false when none can be told.
export async function replaceParagraph(ctx, page, items, sel, rotation, W, H) {
  const paragraphs = detectParagraphs(items)
  const s = boxToStored(sel, rotation, W, H)
  const p = paragraphAt(paragraphs, s.x + s.width / 2, H - (s.y + s.height / 2))
  if (!p) return false
  const rec = await replaceRegion(ctx, page, paragraphRegion(p, H), p.text, p.fontSize, p.fontName)
  ctx.tools.fitCheck = {
    id: rec.id,
    width: p.right - p.left,
    leading: p.leading,
    available: (p.lines.length - 1) * p.leading,
  }
  return true
}

// Lines over what the paragraph had room for, for the record under a fit check.
export function linesOver(check, rec) {
  if (!check || !rec || check.id !== rec.id) return 0
  return fitCheck({ text: rec.content ?? '', maxWidth: check.width, leading: check.leading, maxHeight: check.available }, measureIn(rec)).linesOver
}

// The width that keeps a box's words on one line: the box pads them by 4 on each side.
const fitWidth = (rec) => measureIn(rec)(rec.content) + 10

// A run found by find and replace: {pageNumber, rect, text, fontSize, fontName}.
// A run replaced before gets the new words in its one box, never a second cover.
export async function replaceRun(ctx, page, run) {
  const before = replacementAt(page.annotations, run.rect)
  if (before) {
    const rec = { ...before.box, content: run.text, updatedAt: new Date() }
    delete rec.richContent
    rec.width = Math.max(before.cover.width, fitWidth(rec))
    ctx.app.updateAnnotation(ctx.documentId, rec)
    ctx.tools.select(ctx.documentId, rec.id)
    ctx.app.setTool('select')
    return rec
  }
  const rec = await replaceRegion(ctx, page, run.rect, run.text, run.fontSize || 14, run.fontName)
  const width = fitWidth(rec)
  if (width > rec.width) ctx.app.updateAnnotation(ctx.documentId, { ...rec, width, updatedAt: new Date() })
  return rec
}
