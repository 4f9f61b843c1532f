// The native window as the page sees it: title, closing, the close request
// and the window theme. The native side tells the page of a close request
// from the window manager with the event "window-close-requested"; the page
// asks for its own close requests (Ctrl+Q, Quit) through requestClose().
import { invoke, listen } from './bridge.js'

function createNativeWindow() {
  const closeHandlers = new Set()
  const themeHandlers = new Set()
  // The window's theme as the native side last reported it: "dark", "light" or null.
  let reportedTheme = null

  async function runCloseRequest() {
    let prevented = false
    const event = {
      preventDefault() {
        prevented = true
      },
    }
    for (const handler of [...closeHandlers]) {
      try {
        await handler(event)
      } catch (err) {
        console.error('Close request handler failed:', err)
      }
    }
    if (!prevented) close()
  }

  function close() {
    try {
      globalThis.close?.()
    } catch {
      // nothing more can be done from the page
    }
  }

  // Later native events reach the same handlers.
  let nativeStop = null
  function listenNative() {
    if (nativeStop) return
    nativeStop = listen('window-close-requested', () => runCloseRequest()).catch(() => null)
    listen('window-theme-changed', ({ payload }) => {
      if (payload === 'dark' || payload === 'light') reportedTheme = payload
      for (const h of [...themeHandlers]) h(payload)
    }).catch(() => null)
  }

  return {
    setTitle(title) {
      if (typeof document !== 'undefined') document.title = title
    },
    close,
    requestClose: runCloseRequest,
    onCloseRequested(handler) {
      listenNative()
      closeHandlers.add(handler)
      return () => closeHandlers.delete(handler)
    },
    // The window's own theme: "dark" or "light"; the last reported one when
    // the native side cannot be asked.
    async theme() {
      try {
        const theme = await invoke('window_theme')
        if (theme === 'dark' || theme === 'light') return theme
      } catch {
        // below
      }
      if (reportedTheme) return reportedTheme
      throw new Error('The window reports no theme')
    },
    // "light" or "dark", or null to follow the desktop again.
    async setTheme(theme) {
      await invoke('window_set_theme', { theme: theme === 'light' || theme === 'dark' ? theme : null })
    },
    onThemeChanged(handler) {
      listenNative()
      themeHandlers.add(handler)
      return () => themeHandlers.delete(handler)
    },
  }
}

export const nativeWindow = createNativeWindow()
