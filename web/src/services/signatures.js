// Handwritten-style signatures: the six handwriting faces typed signatures
// use, the picture of a typed name, the naming rule and the file types a
// signature picture may come from.
import dancingScript from '@fontsource/dancing-script/files/dancing-script-latin-400-normal.woff2?url'
import greatVibes from '@fontsource/great-vibes/files/great-vibes-latin-400-normal.woff2?url'
import caveat from '@fontsource/caveat/files/caveat-latin-400-normal.woff2?url'
import pacifico from '@fontsource/pacifico/files/pacifico-latin-400-normal.woff2?url'
import sacramento from '@fontsource/sacramento/files/sacramento-latin-400-normal.woff2?url'
import satisfy from '@fontsource/satisfy/files/satisfy-latin-400-normal.woff2?url'
import { uint8ArrayToBase64 } from './bytes.js'

/** Display name, CSS family (with the generic fallback), size in pixels; in the order they are offered. */
export const HANDWRITING_FONTS = [
  { name: 'Dancing Script', family: "'Dancing Script', cursive", size: 48, url: dancingScript },
  { name: 'Great Vibes', family: "'Great Vibes', cursive", size: 48, url: greatVibes },
  { name: 'Caveat', family: "'Caveat', cursive", size: 48, url: caveat },
  { name: 'Pacifico', family: "'Pacifico', cursive", size: 40, url: pacifico },
  { name: 'Sacramento', family: "'Sacramento', cursive", size: 52, url: sacramento },
  { name: 'Satisfy', family: "'Satisfy', cursive", size: 44, url: satisfy },
]

const TYPED_WIDTH = 500
const TYPED_HEIGHT = 150

const declared = new Map()

/** Declares the embedded faces once (also for the previews); answers the font set. */
export function declareHandwritingFonts(fonts = globalThis.document?.fonts) {
  if (!fonts || typeof FontFace === 'undefined') return fonts
  for (const f of HANDWRITING_FONTS) {
    if (declared.has(f.name)) continue
    const face = new FontFace(f.name, `url(${f.url}) format('woff2')`, { style: 'normal', weight: '400', display: 'swap' })
    fonts.add(face)
    declared.set(f.name, face)
  }
  return fonts
}

/**
 * Waits until the face is loaded; a face that cannot be loaded rejects, so a
 * typed signature is never drawn in a fallback font.
 */
async function loadHandwritingFont(font, fonts = declareHandwritingFonts()) {
  const spec = `${font.size}px '${font.name}'`
  if (!fonts?.load) throw new Error(`The font ${font.name} cannot be loaded here`)
  const faces = await fonts.load(spec)
  if (!faces?.length || (fonts.check && !fonts.check(spec))) throw new Error(`The font ${font.name} did not load`)
}

/** A typed name in a handwriting face on a transparent canvas, as a PNG data URL. */
export async function typedSignaturePng(text, font, { fonts, canvas } = {}) {
  await loadHandwritingFont(font, fonts ?? declareHandwritingFonts())
  const c = canvas ?? document.createElement('canvas')
  c.width = TYPED_WIDTH
  c.height = TYPED_HEIGHT
  const g = c.getContext('2d')
  g.clearRect(0, 0, c.width, c.height)
  g.font = `${font.size}px ${font.family}`
  g.fillStyle = '#000'
  g.textBaseline = 'middle'
  g.fillText(text, 20, 80)
  return c.toDataURL('image/png')
}

/** A nameless signature is numbered after the saved ones. */
export const defaultSignatureName = (t, saved) => t('signature.defaultName', { n: (saved?.length ?? 0) + 1 })

const IMAGE_TYPES = { png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif', bmp: 'image/bmp', webp: 'image/webp', tiff: 'image/tiff' }

/** The MIME type of a picture file from its extension; PNG for anything else. */
export function imageMimeType(name) {
  const m = /\.([^./\\]+)$/.exec(String(name ?? ''))
  return IMAGE_TYPES[m?.[1].toLowerCase()] ?? 'image/png'
}

/** The file name without folder and extension. */
export function nameWithoutExtension(name) {
  const base = String(name ?? '')
    .split(/[/\\]/)
    .pop()
  const dot = base.lastIndexOf('.')
  return dot > 0 ? base.slice(0, dot) : base
}

/** A picture file's bytes as a data URL of its type. */
export const bytesToDataUrl = (bytes, mime) => `data:${mime};base64,${uint8ArrayToBase64(bytes)}`
