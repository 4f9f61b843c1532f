// Documents coming in: the open-file dialog, recent files, dropped files and
// the files the back end hands over. Each goes through the open flow.
import { createOpenFlow, isPictureNotPdf } from './openFlow.js'
import { dropName } from '../chrome/uiHelpers.js'
import { errorText } from '../services/messages.js'
import { toBytes } from '../services/bytes.js'

/** @param {import('./context.js').FlowContext} ctx */
export function createOpening(ctx) {
  const { store, invoke, dialogs, files, messages, t } = ctx
  const flow = createOpenFlow({
    invoke,
    load: ctx.pdf.loadForOpen ?? ctx.pdf.load,
    beginPreview: ctx.pdf.preview,
    discard: ctx.pdf.discard,
    ask: messages.ask,
    showInfo: messages.showInfo,
    showError: messages.showError,
    t,
    store,
    dialogs,
  })
  let opening = false
  let draining = false
  let ahead = null

  // The first file handed over is asked for while the window is still being
  // built (asked: that request, made earlier still), and pdf.js starts reading
  // it then; it still opens in turn, through the open flow's checks, when the
  // pending files are drained.
  function fetchAhead(asked = null) {
    if (ahead || draining) return
    ahead = (asked ?? invoke('get_pending_file_data')).then((file) => {
      if (file?.data) {
        file.data = toBytes(file.data)
        ctx.pdf.parseAhead?.(file.data)
      }
      return file
    })
    ahead.catch(() => {})
  }

  async function openBytes(bytes, name, path) {
    // A picture chosen or dropped becomes the first page of a new PDF.
    if (isPictureNotPdf(bytes, name) && ctx.flows?.pages) return ctx.flows.pages.imagesToPdf([{ name, data: bytes }])
    try {
      await flow.openFlow(bytes, name, path)
    } catch (err) {
      messages.showError(t('app.errors.openFile', { error: `${name}: ${errorText(err)}` }))
    }
  }

  // A second request while the dialog is up is ignored.
  async function openFileDialog() {
    if (opening) return
    opening = true
    try {
      const file = await files.openPDFFile()
      if (file) await openBytes(file.data, file.name, file.path)
    } catch (err) {
      // Without a file chooser the person is told what to install.
      const noChooser = errorText(err).startsWith('No file chooser is available on this desktop.')
      messages.showError(noChooser ? t('app.errors.noFileChooser') : t('app.errors.openFile', { error: errorText(err) }))
    } finally {
      opening = false
    }
  }

  async function openRecent(path) {
    const segment = String(path).split('/').pop()
    let bytes
    try {
      bytes = await files.readPdfFile(path)
    } catch {
      store.removeFromRecentFiles(path)
      await dialogs.open('fileNotFound', { fileName: segment || 'Unknown', filePath: path })
      return
    }
    await openBytes(bytes, segment || 'Untitled.pdf', path)
  }

  // A drain asked for while one runs is not lost: the running loop asks once
  // more when it would stop (the back end answers null for a file it could
  // not read and says that more are waiting).
  let again = false
  async function drainPending() {
    if (draining) {
      again = true
      return
    }
    draining = true
    try {
      do {
        again = false
        for (;;) {
          const next = ahead ?? invoke('get_pending_file_data')
          ahead = null
          const file = await next
          if (!file) break
          // A file that cannot be opened must not hold up the ones behind it.
          await flow.openFlow(file.data, file.name, file.path).catch((err) => console.error(`Could not open ${file.name}:`, err))
        }
      } while (again)
    } catch (err) {
      console.error('Could not take the pending files:', err)
    } finally {
      draining = false
    }
  }

  async function openDroppedPdfs(entries) {
    for (const entry of entries) {
      const name = dropName(entry)
      try {
        const bytes = typeof entry === 'string' ? await files.readFileBytes(entry) : new Uint8Array(await entry.arrayBuffer())
        await openBytes(bytes, name, typeof entry === 'string' ? entry : null)
      } catch (err) {
        await messages.showError(t('app.errors.openFile', { error: `${name}: ${errorText(err)}` }))
      }
    }
  }

  async function openDroppedImages(entries) {
    const list = []
    for (const entry of entries) {
      const name = dropName(entry)
      try {
        list.push({ name, data: typeof entry === 'string' ? await files.readFileBytes(entry) : new Uint8Array(await entry.arrayBuffer()) })
      } catch (err) {
        await messages.showError(t('app.errors.openFile', { error: `${name}: ${errorText(err)}` }))
      }
    }
    if (list.length) await ctx.flows?.pages?.imagesToPdf(list)
  }

  const refuseDropped = (names) => messages.showInfo(t('app.drop.notPdf', { names: names.join(', ') }))

  return { openBytes, openFileDialog, openRecent, fetchAhead, drainPending, openDroppedPdfs, openDroppedImages, refuseDropped }
}
