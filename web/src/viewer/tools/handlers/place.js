// Tools that place a finished picture where the page is pressed: an image
// chosen from a file, a stamp from the picker, the signature being placed.
import { compressImage } from '../../../services/fileService.js'
import { openStampPicker } from '../popups.js'

const readAsDataUrl = (file) =>
  new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => resolve(reader.result)
    reader.onerror = () => reject(reader.error)
    reader.readAsDataURL(file)
  })
const naturalSize = (url) =>
  new Promise((resolve, reject) => {
    const img = new Image()
    img.onload = () => resolve({ w: img.naturalWidth, h: img.naturalHeight })
    img.onerror = reject
    img.src = url
  })

// fileInput: the layer's hidden file chooser.
export default function placeHandler(ctx, { fileInput }) {
  let placeAt = null
  // placed: told between the mark's adding and the return to "select"
  const add = (fields, placed) => {
    ctx.app.addAnnotation(ctx.docId(), ctx.make({ color: '#000000', opacity: 1, ...fields }))
    placed?.()
    ctx.app.setTool('select')
  }
  const presses = {
    picture(p) {
      placeAt = p
      fileInput.value?.click()
    },
    stamp: (p) => openStampPicker(ctx, p),
    signature(p) {
      const sig = ctx.props.pendingSignature
      if (!sig?.imageData) return
      add({ type: 'signature', ...ctx.centred(p, 150, 60), imageData: sig.imageData }, () => ctx.emit('signature-placed'))
    },
  }
  async function pictureChosen(e) {
    const file = e.target.files?.[0]
    const at = placeAt
    e.target.value = ''
    if (!file || !at) return
    try {
      const small = await compressImage(await readAsDataUrl(file))
      const size = await naturalSize(small)
      const k = size.w > 300 ? 300 / size.w : 1
      add({ type: 'image', ...ctx.centred(at, size.w * k, size.h * k), imageData: small })
    } catch (err) {
      console.error('Picture not placed:', err)
    }
  }
  const none = () => false
  return { down: (e, p, tool) => presses[tool.place](p), move: none, up: none, key: none, pictureChosen }
}
