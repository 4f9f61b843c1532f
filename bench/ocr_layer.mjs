// Recognising 20 scanned pages and writing their searchable text layer, against
// tesseract's own PDF output for the same page pictures, in one run.
// Ours: each picture through tesseract the way the native run_ocr runs it (one
// process per page, TSV out), then the invisible layer written into the scanned
// PDF. The peer: one tesseract process turning the same pictures into a PDF.
// Both outputs are checked for the pages' words with pdftotext.
// Usage: node bench/ocr_layer.mjs [pages]
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { register } from 'node:module'
import { pathToFileURL } from 'node:url'

// The web modules are written for the bundler: asset URLs become empty strings
// and pdf.js is its build for this Node.
const hooks = `
export async function resolve(specifier, context, next) {
  if (specifier.endsWith('?url')) return { url: 'data:text/javascript,export default ""', shortCircuit: true }
  if (specifier === 'pdfjs-dist') return next('pdfjs-dist/legacy/build/pdf.mjs', context)
  return next(specifier, context)
}`
register(`data:text/javascript,${encodeURIComponent(hooks)}`, import.meta.url)

const web = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../web')
const from = (p) => import(pathToFileURL(path.join(web, p)).href)
const { GlobalWorkerOptions } = await from('node_modules/pdfjs-dist/legacy/build/pdf.mjs')
const { PDFDocument, StandardFonts } = await from('node_modules/pdf-lib/cjs/index.js')
const { openPdf } = await from('src/services/pdf/pdfService.js')
const { renderPageForOCR, writeOcrTextLayer } = await from('src/services/pdf/ocrLayer.js')
const { reshapeOcr } = await from('src/services/ocrService.js')
const { runOcrLikeNative } = await from('tests/tesseractPeer.js')
const { nodeCanvas } = await from('tests/nodeCanvas.js')
// Set after the modules, which point pdf.js at the bundled worker when loaded.
GlobalWorkerOptions.workerSrc = pathToFileURL(path.join(web, 'node_modules/pdfjs-dist/legacy/build/pdf.worker.mjs')).href

const count = Number(process.argv[2] ?? 20)
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-bench-ocr-'))
const seconds = (t0) => (performance.now() - t0) / 1000
const words = (i) => [`Invoice ${1000 + i} for the month of March`, `Customer number ${77 + i} pays within thirty days`, 'Please keep this page with your records', `Reference ${500 + i} ALPHA BRAVO CHARLIE`]

try {
  // The scans: text pages made into 300 dpi pictures of themselves by Ghostscript.
  const doc = await PDFDocument.create()
  const font = await doc.embedFont(StandardFonts.Helvetica)
  for (let i = 0; i < count; i++) {
    const page = doc.addPage([612, 792])
    words(i).forEach((line, k) => page.drawText(line, { x: 72, y: 700 - 36 * k, size: 18, font }))
  }
  const textPdf = path.join(folder, 'text.pdf')
  const scanPdf = path.join(folder, 'scan.pdf')
  fs.writeFileSync(textPdf, await doc.save())
  execFileSync('gs', ['-q', '-dBATCH', '-dNOPAUSE', '-dSAFER', '-sDEVICE=pdfimage24', '-r300', `-sOutputFile=${scanPdf}`, textPdf])
  const scan = new Uint8Array(fs.readFileSync(scanPdf))

  // The page pictures both sides recognise, as the viewer renders them for OCR.
  let t0 = performance.now()
  const images = []
  const task = openPdf(scan)
  const pdf = await task.promise
  for (let n = 1; n <= count; n++) images.push(await renderPageForOCR(await pdf.getPage(n), 0, nodeCanvas))
  await task.destroy()
  const render = seconds(t0)
  const pngs = images.map((img, i) => {
    const file = path.join(folder, `page-${String(i).padStart(3, '0')}.png`)
    fs.writeFileSync(file, Buffer.from(img.dataUrl.slice(img.dataUrl.indexOf(',') + 1), 'base64'))
    return file
  })

  t0 = performance.now()
  const results = images.map((img, i) => ({ ...reshapeOcr(runOcrLikeNative(fs.readFileSync(pngs[i]), img.width, img.height), 0), pageNumber: i + 1 }))
  const recognised = seconds(t0)
  t0 = performance.now()
  const { bytes, words: written } = await writeOcrTextLayer(scan, results)
  const layer = seconds(t0)
  const ours = recognised + layer
  const oursPdf = path.join(folder, 'ours.pdf')
  fs.writeFileSync(oursPdf, bytes)

  const list = path.join(folder, 'pages.txt')
  fs.writeFileSync(list, pngs.join('\n') + '\n')
  t0 = performance.now()
  execFileSync('tesseract', [list, path.join(folder, 'peer'), '-l', 'eng', '--psm', '3', 'pdf'], { stdio: 'pipe' })
  const peer = seconds(t0)

  const check = (file) => {
    const text = execFileSync('pdftotext', [file, '-'], { encoding: 'utf8' }).split('\f')
    const missing = words(0).concat(words(count - 1)).flatMap((line) => line.split(' ')).filter((w) => !text.join(' ').includes(w))
    if (missing.length) console.log(`${path.basename(file)} lacks: ${missing.join(' ')}`)
    return missing.length === 0
  }
  const oursOk = check(oursPdf)
  const peerOk = check(path.join(folder, 'peer.pdf'))

  console.log(`pages: ${count} scanned at 300 dpi, pictures ${images[0].width}x${images[0].height}`)
  console.log(`render for OCR (not compared): ${render.toFixed(2)} s`)
  console.log(`ours: recognition ${recognised.toFixed(2)} s + text layer ${layer.toFixed(3)} s = ${ours.toFixed(2)} s, ${written} words, words found: ${oursOk}`)
  console.log(`tesseract pdf, one run: ${peer.toFixed(2)} s, words found: ${peerOk}`)
  console.log(`ratio ours / tesseract: ${(ours / peer).toFixed(2)} (goal: at most 1.3)`)
  if (!oursOk || !peerOk) process.exitCode = 1
} finally {
  fs.rmSync(folder, { recursive: true, force: true })
}
