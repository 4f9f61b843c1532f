// Drawing a page of an XFA form: pdf.js lays the form out as HTML, which is
// rendered into a host element here, for the screen and for printing.
import { getXfaPageViewport, XfaLayer } from 'pdfjs-dist'
import { openExternalUrl } from '../../chrome/uiHelpers.js'

// Links of the form open in the desktop's browser, never inside the window.
export function xfaLinkService(open = true) {
  return {
    addLinkAttributes(link, url) {
      if (!url) return
      link.target = '_blank'
      link.title = url
      if (!open) return
      link.addEventListener('click', (e) => {
        e.preventDefault()
        openExternalUrl(url)
      })
    },
  }
}

export const xfaViewport = (xfaHtml, scale) => getXfaPageViewport(xfaHtml, { scale })

/**
 * Renders the page's markup into a child of host, sized to the layout at scale.
 * Rendering marks the markup it is given, so each render gets its own copy.
 */
export function renderXfaInto(host, xfaHtml, { scale, storage, intent = 'display', linkService = xfaLinkService(intent === 'display') }) {
  const viewport = xfaViewport(xfaHtml, scale)
  host.replaceChildren()
  host.style.width = `${viewport.width}px`
  host.style.height = `${viewport.height}px`
  const div = host.ownerDocument.createElement('div')
  host.append(div)
  XfaLayer.render({ viewport: viewport.clone({ dontFlip: true }), div, xfaHtml: structuredClone(xfaHtml), annotationStorage: storage, linkService, intent })
  return viewport
}
