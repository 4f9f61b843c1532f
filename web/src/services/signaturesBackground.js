// Makes the paper of a signature picture transparent, keeping the ink.
// Loaded only when a picture is imported.

const luminance = (d, i) => 0.299 * d[i] + 0.587 * d[i + 1] + 0.114 * d[i + 2]

/**
 * The paper level: the lowest luminance the darkest 90 % of the visible
 * pixels reach, never below 90; null when no pixel is visible.
 * @param {Uint8ClampedArray} data RGBA
 */
export function paperLevel(data) {
  const histogram = new Array(256).fill(0)
  let count = 0
  for (let i = 0; i < data.length; i += 4) {
    if (data[i + 3] === 0) continue
    histogram[Math.min(255, Math.max(0, Math.round(luminance(data, i))))]++
    count++
  }
  if (!count) return null
  let seen = 0
  for (let level = 0; level < 256; level++) {
    seen += histogram[level]
    if (seen >= 0.9 * count) return Math.max(90, level)
  }
  return 255
}

/** Fades the pixels at or near the paper level to transparent, in place; false when nothing is visible. */
export function clearBackground(data) {
  const a = paperLevel(data)
  if (a === null) return false
  const hi = 0.9 * a
  const lo = 0.55 * a
  for (let i = 0; i < data.length; i += 4) {
    if (data[i + 3] === 0) continue
    const l = luminance(data, i)
    if (l >= hi) data[i + 3] = 0
    else if (l > lo) data[i + 3] = Math.round((data[i + 3] * (hi - l)) / (hi - lo))
  }
  return true
}

function loadImage(src) {
  return new Promise((resolve, reject) => {
    const img = new Image()
    img.onload = () => resolve(img)
    img.onerror = () => reject(new Error('The picture cannot be read'))
    img.src = src
  })
}

/** The picture with its light background removed, as a PNG data URL; the input when it cannot be read. */
export async function removeImageBackground(dataUrl) {
  let img
  try {
    img = await loadImage(dataUrl)
  } catch {
    return dataUrl
  }
  const width = img.naturalWidth || img.width
  const height = img.naturalHeight || img.height
  if (!width || !height) return dataUrl
  try {
    const canvas = document.createElement('canvas')
    canvas.width = width
    canvas.height = height
    const g = canvas.getContext('2d')
    g.drawImage(img, 0, 0)
    const pixels = g.getImageData(0, 0, width, height)
    if (!clearBackground(pixels.data)) return dataUrl
    g.putImageData(pixels, 0, 0)
    return canvas.toDataURL('image/png')
  } catch {
    return dataUrl
  }
}
