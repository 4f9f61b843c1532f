// The peer of the start-up figures: a bare WebKitGTK window (the engine's own
// MiniBrowser, started by WebKitWebDriver exactly as the program is) showing
// pages served from loopback: a small static page, and pdf.js's own
// PDFViewer showing a PDF.
import fs from 'node:fs'
import http from 'node:http'
import path from 'node:path'
import { REPO } from '../tests/e2e/harness.mjs'
import { WebDriver } from '../tests/e2e/webdriver.mjs'

export const MINIBROWSER = process.env.BREVANE_BENCH_MINIBROWSER || '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser'

const TYPES = { '.html': 'text/html', '.mjs': 'text/javascript', '.js': 'text/javascript', '.css': 'text/css', '.pdf': 'application/pdf', '.wasm': 'application/wasm', '.svg': 'image/svg+xml' }

export const STATIC_PAGE = `<!doctype html><html><head><meta charset="utf-8"><title>static</title></head>
<body><h1 id="static">A small static page</h1><p>Nothing on it runs.</p></body></html>`

// pdf.js and its viewer component, loaded as modules, showing /doc.pdf.
const REF_PAGE = `<!doctype html><html><head><meta charset="utf-8"><title>pdf.js</title>
<link rel="stylesheet" href="/pdfjs-dist/web/pdf_viewer.css">
<style>#ref { position: absolute; inset: 0; overflow: auto }</style></head>
<body><div id="ref"><div id="ref-viewer" class="pdfViewer"></div></div>
<script type="module">
import * as lib from '/pdfjs-dist/build/pdf.mjs'
globalThis.pdfjsLib = lib
const { PDFViewer, EventBus, PDFLinkService } = await import('/pdfjs-dist/web/pdf_viewer.mjs')
lib.GlobalWorkerOptions.workerSrc = '/pdfjs-dist/build/pdf.worker.min.mjs'
const eventBus = new EventBus()
const linkService = new PDFLinkService({ eventBus })
const viewer = new PDFViewer({ container: document.getElementById('ref'), viewer: document.getElementById('ref-viewer'), eventBus, linkService })
linkService.setViewer(viewer)
window.refViewer = viewer
eventBus.on('pagerendered', (e) => { if (e.pageNumber === 1) window.refFirst = true })
const data = new Uint8Array(await (await fetch('/doc.pdf')).arrayBuffer())
const doc = await lib.getDocument({ data, isEvalSupported: false, cMapUrl: '/pdfjs-dist/cmaps/', cMapPacked: true, standardFontDataUrl: '/pdfjs-dist/standard_fonts/', wasmUrl: '/pdfjs-dist/wasm/' }).promise
viewer.setDocument(doc)
linkService.setDocument(doc)
</script></body></html>`

// A loopback server for the peer's pages; pdf.js comes from the front end's own packages.
export async function servePeer(pdfFile = null) {
  const dist = path.join(REPO, 'web/node_modules/pdfjs-dist')
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost')
    let body = null
    let type = 'text/html'
    if (url.pathname === '/static.html') body = STATIC_PAGE
    else if (url.pathname === '/ref.html') body = REF_PAGE
    else if (url.pathname === '/doc.pdf' && pdfFile) [body, type] = [fs.readFileSync(pdfFile), TYPES['.pdf']]
    else if (url.pathname.startsWith('/pdfjs-dist/')) {
      const file = path.normalize(path.join(dist, url.pathname.slice('/pdfjs-dist/'.length)))
      if (file.startsWith(dist + path.sep) && fs.existsSync(file) && fs.statSync(file).isFile()) {
        body = fs.readFileSync(file)
        type = TYPES[path.extname(file)] ?? 'application/octet-stream'
      }
    }
    if (body === null) {
      res.writeHead(404).end()
      return
    }
    res.writeHead(200, { 'Content-Type': type, 'Cache-Control': 'no-store' }).end(body)
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  const base = `http://127.0.0.1:${server.address().port}`
  return { base, close: () => new Promise((resolve) => server.close(resolve)) }
}

// The driver's environment for the bare window: like the program's, without
// a session bus (GLib would otherwise start one, and a document portal with it).
export const PEER_ENV = { DBUS_SESSION_BUS_ADDRESS: 'disabled:' }

// Starts the bare window through the driver and goes to the address.
export async function openPeer(driver, address) {
  if (!fs.existsSync(MINIBROWSER)) throw new Error(`No bare WebKitGTK window: ${MINIBROWSER} does not exist (set BREVANE_BENCH_MINIBROWSER)`)
  const session = await WebDriver.newSession(driver.base, { binary: MINIBROWSER, args: ['--automation'] })
  driver.session = session
  const res = await fetch(`${driver.base}/session/${session.sessionId}/url`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ url: address }),
  })
  if (!res.ok) throw new Error(`The bare window could not go to ${address}: ${res.status} ${await res.text()}`)
  return session
}

// Asks the page every few milliseconds until check (a script body) answers true.
export async function pollUntil(session, check, limitMs = 60000) {
  const end = Date.now() + limitMs
  while (Date.now() < end) {
    if (await session.executeSync(check)) return
    await new Promise((resolve) => setTimeout(resolve, 5))
  }
  throw new Error(`timed out waiting for: ${check}`)
}
