// Reads a PDF into a document record of store "app": page count, page sizes
// and outline, through pdf.js and the shared worker.
import { getDocument } from 'pdfjs-dist'
import { sharedWorker } from './pdfWorker.js'
import { note, timed } from './diagnostics.js'
import { newId } from '../stores/app.js'

export async function loadPDFDocument(bytes, name, path = null) {
  note('open', `${name}, ${bytes.length} bytes`)
  const worker = sharedWorker()
  // pdf.js takes ownership of the buffer it is given: it gets a copy.
  const task = getDocument({ data: bytes.slice(), isEvalSupported: false, enableXfa: false, ...(worker ? { worker } : {}) })
  try {
    const pdf = await timed('open/parse', () => task.promise)
    const pages = []
    for (let n = 1; n <= pdf.numPages; n++) {
      const page = await pdf.getPage(n)
      const view = page.getViewport({ scale: 1, rotation: 0 })
      pages.push({
        pageNumber: n,
        originalPageIndex: n - 1,
        width: view.width,
        height: view.height,
        rotation: 0,
        annotations: [],
        formFields: [],
        designerFields: [],
      })
    }
    note('open/pages', String(pages.length))
    const outline = (await pdf.getOutline().catch(() => null)) ?? []
    return {
      id: newId(),
      name,
      path,
      data: bytes,
      pageCount: pages.length,
      currentPage: 1,
      zoom: 1,
      rotation: 0,
      isModified: false,
      pages,
      outline,
      isXfa: false,
      xfaComputesValues: false,
    }
  } finally {
    await task.destroy().catch(() => {})
  }
}
