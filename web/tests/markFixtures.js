// Editor marks and a picture for the writers' tests.
import zlib from 'node:zlib'

// A real 2 × 2 PNG.
export function png() {
  const table = Array.from({ length: 256 }, (_, n) => {
    let c = n
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
    return c >>> 0
  })
  const crc = (buf) => {
    let c = 0xffffffff
    for (const b of buf) c = table[(c ^ b) & 255] ^ (c >>> 8)
    return (c ^ 0xffffffff) >>> 0
  }
  const chunk = (type, data) => {
    const len = Buffer.alloc(4)
    len.writeUInt32BE(data.length)
    const body = Buffer.concat([Buffer.from(type), data])
    const sum = Buffer.alloc(4)
    sum.writeUInt32BE(crc(body))
    return Buffer.concat([len, body, sum])
  }
  const ihdr = Buffer.from([0, 0, 0, 2, 0, 0, 0, 2, 8, 2, 0, 0, 0])
  const raw = Buffer.from([0, 255, 0, 0, 0, 255, 0, 0, 0, 0, 255, 255, 255, 255])
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ])
}
export const PNG_URL = `data:image/png;base64,${png().toString('base64')}`
export const when = new Date('2026-03-04T05:06:07.000Z')
// A full record as validation reads it back, so the round trip can be exact.
export const mark = (id, type, extra = {}) => ({
  id,
  type,
  pageNumber: 1,
  x: 40,
  y: 60,
  width: 120,
  height: 30,
  color: '#1a2b3c',
  opacity: 0.8,
  content: '',
  fontSize: 14,
  fontFamily: 'Arial',
  strokeWidth: 2,
  createdAt: when,
  updatedAt: when,
  ...extra,
})
