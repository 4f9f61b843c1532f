// tesseract run the way the native run_ocr command runs it (a PNG in, TSV out,
// the same record answered), for tests and benchmarks that cannot reach the native side.
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'

const box = (l, t, w, h) => ({ x0: l, y0: t, x1: l + w, y1: t + h })

export function parseTsv(tsv, width, height) {
  const paragraphs = []
  const words = []
  let key = null
  for (const line of tsv.split('\n').slice(1)) {
    const f = line.split('\t')
    if (f.length < 12) continue
    const [level, , block, par] = f.map(Number)
    const b = box(+f[6], +f[7], +f[8], +f[9])
    const k = `${block}:${par}`
    if (level === 3 || (level === 4 && key !== k)) {
      paragraphs.push({ text: '', confidence: 0, ...b, lines: [] })
      key = k
    }
    if (level === 4) paragraphs.at(-1).lines.push({ text: '', ...b, words: [] })
    if (level === 5) {
      const text = f.slice(11).join('\t').trim()
      const l = paragraphs.at(-1)?.lines.at(-1)
      if (!text || !l) continue
      l.words.push({ text, confidence: Math.max(0, +f[10]), ...b })
      l.text = l.text ? `${l.text} ${text}` : text
      words.push(text)
    }
  }
  for (const p of paragraphs)
    p.text = p.lines
      .map((l) => l.text)
      .filter(Boolean)
      .join(' ')
  return { text: words.join(' '), confidence: 0, paragraphs: paragraphs.filter((p) => p.text.trim()), image_width: width, image_height: height }
}

export function runOcrLikeNative(png, width, height, languages = ['eng']) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane_ocr_'))
  try {
    fs.writeFileSync(path.join(dir, 'page.png'), png)
    execFileSync('tesseract', [path.join(dir, 'page.png'), path.join(dir, 'page'), '-l', languages.join('+'), '--psm', '3', 'tsv'], { stdio: 'pipe' })
    return parseTsv(fs.readFileSync(path.join(dir, 'page.tsv'), 'utf8'), width, height)
  } finally {
    fs.rmSync(dir, { recursive: true, force: true })
  }
}

// A recogniser for addSearchableText: the page image's PNG through tesseract.
export async function recogniseWithTesseract(image, languages) {
  const png = Buffer.from(image.dataUrl.slice(image.dataUrl.indexOf(',') + 1), 'base64')
  const { reshapeOcr } = await import('../src/services/ocrService.js')
  return reshapeOcr(runOcrLikeNative(png, image.width, image.height, languages), 0)
}
