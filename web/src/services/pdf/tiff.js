// TIFF pictures: the web view has no decoder for them, so the first image of
// the file is decoded here (all the usual compressions: none, PackBits, LZW,
// Deflate, CCITT fax, JPEG) and handed on as a canvas.
import { releaseCanvas } from './pageCanvas.js'

// A scan at 600 dpi on A3 is about 70 million pixels; more is not a page.
export const TIFF_MAX_PIXELS = 100_000_000

export const isTiff = (b) =>
  b?.length >= 4 && ((b[0] === 0x49 && b[1] === 0x49 && b[2] === 42 && b[3] === 0) || (b[0] === 0x4d && b[1] === 0x4d && b[2] === 0 && b[3] === 42))

/** The first image of a TIFF file drawn on a canvas: {image (the canvas), width, height}. */
export async function decodeTiff(bytes, canvasFactory) {
  // Loaded on first use: most sessions never see a TIFF.
  const UTIF = (await import('utif')).default
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength)
  let ifd
  try {
    const ifds = UTIF.decode(buffer)
    // Pages come first; reduced-size previews (subfile type 1) are not pages.
    ifd = ifds.find((d) => !(Number(d.t254?.[0]) & 1)) ?? ifds[0]
    if (!ifd) throw new Error('no image')
  } catch {
    throw new Error('This TIFF file could not be read')
  }
  const width = Number(ifd.t256?.[0])
  const height = Number(ifd.t257?.[0])
  if (!(width > 0) || !(height > 0)) throw new Error('This TIFF file could not be read')
  if (width * height > TIFF_MAX_PIXELS) throw new Error(`This TIFF picture is too large to read (${width} × ${height} pixels)`)
  let rgba
  try {
    UTIF.decodeImage(buffer, ifd)
    rgba = UTIF.toRGBA8(ifd)
  } catch {
    throw new Error('This TIFF file uses a kind of compression that cannot be read')
  }
  if (rgba.length < width * height * 4) throw new Error('This TIFF file could not be read')
  const { canvas, context } = canvasFactory.create(width, height)
  try {
    const pixels = context.createImageData(width, height)
    pixels.data.set(rgba.subarray(0, width * height * 4))
    context.putImageData(pixels, 0, 0)
  } catch (err) {
    releaseCanvas(canvasFactory, canvas)
    throw err
  }
  return { image: canvas, width, height, close: () => releaseCanvas(canvasFactory, canvas) }
}
