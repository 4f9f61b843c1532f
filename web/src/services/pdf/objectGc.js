// Objects nothing points at any more (annotations, pictures and fonts of an
// earlier save, fields removed, streams of a parsed file) are not written again.
import { PDFArray, PDFDict, PDFRef, PDFStream } from 'pdf-lib'

export function dropUnreachable(doc) {
  const ctx = doc.context
  const seen = new Set()
  const stack = []
  const push = (v) => {
    if (v) stack.push(v)
  }
  push(ctx.trailerInfo.Root)
  push(ctx.trailerInfo.Info)
  push(ctx.trailerInfo.Encrypt)
  while (stack.length) {
    const v = stack.pop()
    if (v instanceof PDFRef) {
      const key = v.tag
      if (seen.has(key)) continue
      seen.add(key)
      push(ctx.lookup(v))
    } else if (v instanceof PDFStream) {
      push(v.dict)
    } else if (v instanceof PDFDict) {
      for (const [, value] of v.entries()) push(value)
    } else if (v instanceof PDFArray) {
      for (const value of v.asArray()) push(value)
    }
  }
  let dropped = 0
  for (const [ref] of ctx.enumerateIndirectObjects()) {
    if (!seen.has(ref.tag)) {
      ctx.delete(ref)
      dropped++
    }
  }
  return dropped
}
