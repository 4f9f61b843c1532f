// Small functions every view and dialog shares: the XFA refusal, the safe
// URL opener, dropped files and undo step labels.
import { invoke } from '../services/bridge.js'
import { showInfo } from '../services/messages.js'
import { t, te } from '../i18n/index.js'

export function refuseForXfa(document) {
  if (!document?.isXfa) return false
  showInfo(t('xfa.toolDoesNotApply'), t('xfa.toolDoesNotApplyTitle'))
  return true
}

export function openWithSystem(url, program) {
  return invoke('open_url', { url, with: program ?? null })
}

export async function openExternalUrl(url) {
  const text = String(url ?? '').trim()
  if (!text) return
  if (!/^(https?|mailto):/i.test(text)) {
    console.warn('Refusing to open URL with unsupported scheme:', text.slice(0, 80))
    return
  }
  try {
    await openWithSystem(text)
  } catch (err) {
    console.error('Could not open URL:', err)
  }
}

const PICTURE = /\.(png|jpe?g|gif|bmp|webp|tiff?|hei[cf])$/i
const lastSegment = (path) => String(path).slice(Math.max(String(path).lastIndexOf('/'), String(path).lastIndexOf('\\')) + 1)
const nameOf = (entry) => (typeof entry === 'string' ? lastSegment(entry) : (entry?.name ?? ''))

export const isPdfPath = (entry) => /\.pdf$/i.test(nameOf(entry))
export const isPicturePath = (entry) => PICTURE.test(nameOf(entry))
export { nameOf as dropName }

// source.onDragDropEvent(callback) delivers {type: "enter" | "leave" | "drop",
// paths}; a path is a text, or a File where the drop carried no path.
export function listenForFileDrops(source, { setActive, openPdfs, openImages, refuse }) {
  return source.onDragDropEvent(({ type, paths = [], unnamed = false }) => {
    if (type === 'enter') {
      // unnamed: files whose names the drag does not reveal until the drop
      setActive(unnamed || paths.some((p) => isPdfPath(p) || (openImages && isPicturePath(p))))
    } else if (type === 'leave') {
      setActive(false)
    } else if (type === 'drop') {
      setActive(false)
      const pdfs = paths.filter(isPdfPath)
      const pictures = openImages ? paths.filter((p) => !isPdfPath(p) && isPicturePath(p)) : []
      const others = paths.filter((p) => !pdfs.includes(p) && !pictures.includes(p))
      if (pdfs.length) openPdfs(pdfs)
      if (pictures.length) openImages(pictures)
      if (others.length) refuse(others.map(nameOf))
    }
  })
}

function fileUriToPath(uri) {
  try {
    const url = new URL(uri)
    if (url.protocol !== 'file:') return null
    return decodeURIComponent(url.pathname)
  } catch {
    return null
  }
}

function dropPaths(dataTransfer) {
  if (!dataTransfer) return []
  const uris = (dataTransfer.getData?.('text/uri-list') ?? '')
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l && !l.startsWith('#'))
  const paths = uris.map(fileUriToPath).filter(Boolean)
  if (paths.length) return paths
  return [...(dataTransfer.files ?? [])]
}

// Drops on the page itself. While dragging, only the types are known, so
// "enter" reports the file names where the web view gives them.
export function domDropSource(target = globalThis) {
  return {
    onDragDropEvent(callback) {
      let depth = 0
      const over = (e) => e.preventDefault()
      const enter = (e) => {
        e.preventDefault()
        if (depth++ === 0) {
          const items = [...(e.dataTransfer?.items ?? [])]
          const names = items.map((i) => i.getAsFile?.()).filter(Boolean)
          const paths = names.length ? names : dropPaths(e.dataTransfer)
          const unnamed = !paths.length && [...(e.dataTransfer?.types ?? [])].includes('Files')
          callback({ type: 'enter', paths, unnamed })
        }
      }
      const leave = () => {
        if (--depth <= 0) {
          depth = 0
          callback({ type: 'leave', paths: [] })
        }
      }
      const drop = (e) => {
        e.preventDefault()
        depth = 0
        callback({ type: 'drop', paths: dropPaths(e.dataTransfer) })
      }
      target.addEventListener('dragover', over)
      target.addEventListener('dragenter', enter)
      target.addEventListener('dragleave', leave)
      target.addEventListener('drop', drop)
      return () => {
        target.removeEventListener('dragover', over)
        target.removeEventListener('dragenter', enter)
        target.removeEventListener('dragleave', leave)
        target.removeEventListener('drop', drop)
      }
    },
  }
}

export function historyStepLabel(label) {
  if (!label?.key || !te(label.key)) return t('history.unnamed')
  let type = ''
  if (label.annotation) {
    if (te('history.type_' + label.annotation)) type = t('history.type_' + label.annotation)
    else if (te('toolbar.' + label.annotation)) type = t('toolbar.' + label.annotation)
    else type = t('history.type_item')
  }
  const params = { ...(label.params ?? {}), type }
  return t(label.key, params)
}
