// The native window as the page sees it: title, closing, the close request
// and the window theme. The native side tells the page of a close request
// from the window manager with the event "window-close-requested"; the page
// asks for its own close requests (Ctrl+Q, Quit) through requestClose().
import { listen } from './bridge.js'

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
    // The window's own theme once the native side has reported one.
    async theme() {
      return reportedTheme
    },
    // null follows the desktop; the native window keeps its own theme here.
    async setTheme() {},
    onThemeChanged(handler) {
      listenNative()
      themeHandlers.add(handler)
      return () => themeHandlers.delete(handler)
    },
  }
}

export const nativeWindow = createNativeWindow()
