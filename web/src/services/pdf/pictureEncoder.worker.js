// Page pictures encoded away from the page thread: the drawn pixels come in
// as a bitmap and go back as a JPEG, encoded as the page's own canvas would.
// The bitmap is handed to the canvas as it is where the canvas can take one,
// rather than drawn into it (a copy of every pixel).
self.onmessage = async ({ data: { id, bitmap, quality } }) => {
  try {
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height)
    const renderer = canvas.getContext('bitmaprenderer')
    if (renderer) renderer.transferFromImageBitmap(bitmap)
    else {
      canvas.getContext('2d').drawImage(bitmap, 0, 0)
      bitmap.close()
    }
    self.postMessage({ id, blob: await canvas.convertToBlob({ type: 'image/jpeg', quality }) })
  } catch (err) {
    self.postMessage({ id, error: String(err?.message ?? err) })
  }
}
