// Page pictures encoded away from the page thread: the drawn pixels come in
// as a bitmap and go back as a JPEG, encoded as the page's own canvas would.
self.onmessage = async ({ data: { id, bitmap, quality } }) => {
  try {
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height)
    canvas.getContext('2d').drawImage(bitmap, 0, 0)
    bitmap.close()
    self.postMessage({ id, blob: await canvas.convertToBlob({ type: 'image/jpeg', quality }) })
  } catch (err) {
    self.postMessage({ id, error: String(err?.message ?? err) })
  }
}
