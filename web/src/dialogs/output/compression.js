// What the compression dialog offers and sends: the stored options merged over
// the defaults, the presets' picture resolutions, and the request as the
// native side takes it.

export const PRESETS = ['lossless', 'screen', 'ebook', 'printer', 'prepress']
export const PRESET_DPI = {
  lossless: null,
  screen: { color: 72, gray: 72, mono: 300 },
  ebook: { color: 150, gray: 150, mono: 300 },
  printer: { color: 300, gray: 300, mono: 1200 },
  prepress: { color: 300, gray: 300, mono: 1200 },
}
export const DEFAULT_OPTIONS = Object.freeze({
  preset: 'ebook',
  color_dpi: null,
  gray_dpi: null,
  mono_dpi: null,
  jpeg_quality: '',
  color_conversion: 'keep',
  flatten_forms: false,
  flatten_comments: false,
  merge_layers: false,
  remove_metadata: false,
  remove_thumbnails: true,
  remove_scripts: false,
  remove_attachments: false,
  remove_tags: false,
  remove_private_data: true,
  merge_duplicates: true,
  object_streams: true,
  fast_web_view: false,
})

/** The stored options over the defaults; without Ghostscript only lossless steps remain. */
export function startingOptions(stored, hasGhostscript) {
  const known = stored && typeof stored === 'object' ? stored : {}
  const merged = { ...DEFAULT_OPTIONS }
  for (const key of Object.keys(DEFAULT_OPTIONS)) if (key in known) merged[key] = known[key]
  if (!PRESETS.includes(merged.preset)) merged.preset = DEFAULT_OPTIONS.preset
  if (!hasGhostscript) Object.assign(merged, { preset: 'lossless', merge_layers: false, color_conversion: 'keep' })
  return merged
}

/** Layers are merged whenever pictures are reworked or colours converted. */
export const layersAlwaysMerged = (o) => o.preset !== 'lossless' || o.color_conversion === 'gray'

/** Whether these options can run: lossy steps need Ghostscript. */
export const runnable = (o, hasGhostscript) => hasGhostscript || (o.preset === 'lossless' && !o.merge_layers && o.color_conversion === 'keep')

/** The options as compress_pdf takes them. */
export function requestOptions(o) {
  const lossless = o.preset === 'lossless'
  return {
    ...o,
    color_dpi: lossless ? null : o.color_dpi,
    gray_dpi: lossless ? null : o.gray_dpi,
    mono_dpi: lossless ? null : o.mono_dpi,
    jpeg_quality: lossless || !o.jpeg_quality ? null : o.jpeg_quality,
    merge_layers: !!o.merge_layers || layersAlwaysMerged(o),
  }
}

const SPACE_CLASSES = ['images', 'fonts', 'content', 'attachments', 'metadata', 'structure', 'total']
export const FEATURES = ['pages', 'form_fields', 'comments', 'links', 'bookmarks', 'layers', 'attachments', 'scripts', 'tagged']

/** The rows of the report's two tables. */
export function reportRows(report) {
  const before = report?.before ?? {}
  const after = report?.after ?? {}
  const fb = report?.features_before ?? {}
  const fa = report?.features_after ?? {}
  const set = (v) => v !== undefined && v !== null && v !== false && v !== 0
  return {
    space: SPACE_CLASSES.filter((c) => c === 'total' || before[c] > 0 || after[c] > 0).map((c) => ({ key: c, before: before[c] ?? 0, after: after[c] ?? 0 })),
    features: FEATURES.filter((f) => f === 'pages' || set(fb[f]) || set(fa[f])).map((f) => ({ key: f, before: fb[f], after: fa[f], changed: fb[f] !== fa[f] })),
  }
}
