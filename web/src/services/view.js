// Zoom rules, the page viewer's render cache and the faint-writing curve.

export const ZOOM_MIN = 0.1
export const ZOOM_MAX = 4
export const ZOOM_STEPS = [0.1, 0.25, 0.33, 0.5, 0.67, 0.75, 0.8, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2, 2.5, 3, 4]

export function clampZoom(zoom) {
  const rounded = Math.round(zoom * 100) / 100
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, rounded))
}

export function zoomStepUp(zoom) {
  return ZOOM_STEPS.find((s) => s > zoom + 0.005) ?? ZOOM_MAX
}

export function zoomStepDown(zoom) {
  return [...ZOOM_STEPS].reverse().find((s) => s < zoom - 0.005) ?? ZOOM_MIN
}

export function wheelZoom(zoom, deltaY) {
  return clampZoom(deltaY > 0 ? zoom / 1.1 : zoom * 1.1)
}

// "150%", "75,5 %", "80": the zoom, or null when the text is not a zoom.
export function parseTypedZoom(text) {
  const m = /^(\d+(?:[.,]\d*)?)\s*%?$/.exec(String(text ?? '').trim())
  if (!m) return null
  const n = Number(m[1].replace(',', '.'))
  if (!Number.isFinite(n) || n <= 0) return null
  return clampZoom(n / 100)
}

// Render cache: one entry per document id.
export const CACHE_MAX_AGE_MS = 300000
export const CACHE_MAX_ENTRIES = 10
export const CACHE_MAX_PAGES = 50

export function createRenderCache(now = () => Date.now()) {
  const entries = new Map()

  const expired = (entry) => now() - entry.timestamp > CACHE_MAX_AGE_MS

  return {
    get(documentId, zoom, dataLength) {
      const entry = entries.get(documentId)
      if (!entry) return null
      if (expired(entry)) {
        entries.delete(documentId)
        return null
      }
      if (entry.zoom !== zoom) return null
      if (entry.dataLength !== dataLength) {
        entries.delete(documentId)
        return null
      }
      return entry
    },
    put(documentId, zoom, dataLength, { pages, textLayers, viewports, fields, values, links, notes } = {}) {
      for (const [id, entry] of entries) if (expired(entry)) entries.delete(id)
      if (!entries.has(documentId) && entries.size >= CACHE_MAX_ENTRIES) {
        let oldest = null
        for (const [id, entry] of entries) if (!oldest || entry.timestamp < oldest[1].timestamp) oldest = [id, entry]
        entries.delete(oldest[0])
      }
      const rendered = new Map(pages ?? [])
      const text = new Map(textLayers ?? [])
      if (rendered.size > CACHE_MAX_PAGES) {
        const keep = new Set([...rendered.keys()].sort((a, b) => a - b).slice(0, CACHE_MAX_PAGES))
        for (const n of [...rendered.keys()]) if (!keep.has(n)) rendered.delete(n)
        for (const n of [...text.keys()]) if (!keep.has(n)) text.delete(n)
      }
      entries.set(documentId, {
        zoom,
        dataLength,
        pages: rendered,
        textLayers: text,
        viewports: new Map(viewports ?? []),
        links: new Map(links ?? []),
        notes: new Map(notes ?? []),
        fields: new Map(fields ?? []),
        values: structuredCloneSafe(values),
        timestamp: now(),
      })
    },
    updateValues(documentId, values) {
      const entry = entries.get(documentId)
      if (!entry) return
      entry.values = structuredCloneSafe(values)
      entry.timestamp = now()
    },
    drop(documentId) {
      entries.delete(documentId)
    },
    get size() {
      return entries.size
    },
  }
}

function structuredCloneSafe(values) {
  if (values === undefined || values === null) return values
  try {
    return structuredClone(values)
  } catch {
    return { ...values }
  }
}

// The one cache of the front end.
export const renderCache = createRenderCache()

// The class that draws the page (never the interface around it) in the chosen appearance.
export const appearanceClass = (appearance) =>
  appearance === 'invert' ? 'appearance-invert' : appearance === 'high-contrast' ? 'appearance-high-contrast' : null

// Faint-writing enhancement.
const clamp100 = (v) => Math.min(100, Math.max(0, Number(v) || 0))

export function whitePoint({ background }) {
  return 1 - (0.5 * clamp100(background)) / 100
}

export function exponent({ darken }) {
  return 1 + (7 * clamp100(darken)) / 100
}

export function transfer(x, params) {
  const w = whitePoint(params)
  return Math.min(1, Math.max(0, x / w)) ** exponent(params)
}

export function enhancementActive(params) {
  return !!params && (clamp100(params.background) > 0 || clamp100(params.darken) > 0)
}

// Four decimals with halves rounded up.
const fixed4 = (v) => (Math.floor(v * 10000 + 0.5 + 1e-9) / 10000).toFixed(4)

export function transferTable(params) {
  const values = []
  for (let i = 0; i <= 32; i++) values.push(fixed4(transfer(i / 32, params)))
  return values.join(' ')
}

// Luminance of every pixel of an RGBA image, after scaling it to at most 600 wide.
export function luminanceSamples(image, createCanvas = defaultCanvas) {
  const width = image.naturalWidth ?? image.width
  const height = image.naturalHeight ?? image.height
  const scale = Math.min(1, 600 / width)
  const w = Math.max(1, Math.round(width * scale))
  const h = Math.max(1, Math.round(height * scale))
  const canvas = createCanvas(w, h)
  const ctx = canvas.getContext('2d')
  ctx.drawImage(image, 0, 0, w, h)
  const { data } = ctx.getImageData(0, 0, w, h)
  const out = new Float64Array(w * h)
  for (let i = 0, p = 0; i < data.length; i += 4, p++) {
    out[p] = (0.2126 * data[i] + 0.7152 * data[i + 1] + 0.0722 * data[i + 2]) / 255
  }
  return out
}

function defaultCanvas(w, h) {
  const canvas = document.createElement('canvas')
  canvas.width = w
  canvas.height = h
  return canvas
}

export function estimateEnhancement(samples) {
  const n = samples?.length ?? 0
  if (!n) return null
  const sorted = Float64Array.from(samples).sort()
  const p = sorted[Math.floor(0.9 * (n - 1))]
  if (p < 0.35) return null
  let k = 0
  while (k < n && sorted[k] < p - 0.06) k++
  if (k < Math.max(3, 0.0005 * n)) return null
  const ink = sorted[Math.floor(0.02 * (k - 1))]
  const w = Math.min(1, Math.max(0.5, p * 0.97))
  const background = Math.round(((1 - w) / 0.5) * 100)
  const l = Math.min(0.999, Math.max(0.001, ink / w))
  const g = l <= 0.25 ? 1 : Math.min(8, Math.max(1, Math.log(0.25) / Math.log(l)))
  const darken = Math.round(((g - 1) / 7) * 100)
  return { background: clamp100(background), darken: clamp100(darken) }
}
