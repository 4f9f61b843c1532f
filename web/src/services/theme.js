// The colour theme: a preference of "light", "dark" or "system", resolved to
// "light" or "dark" and written as data-theme on the root element.
import { invoke } from './bridge.js'
import { nativeWindow } from './window.js'

const darkQuery = () => globalThis.matchMedia?.('(prefers-color-scheme: dark)') ?? null

async function resolveTheme(preference, { detect = () => invoke('detect_system_theme'), win = nativeWindow } = {}) {
  if (preference === 'light' || preference === 'dark') return preference
  try {
    return (await detect()) === 'dark' ? 'dark' : 'light'
  } catch {
    // fall through to what the window or the web view knows
  }
  try {
    const reported = await win.theme()
    if (reported === 'dark' || reported === 'light') return reported
  } catch {
    // fall through
  }
  return darkQuery()?.matches ? 'dark' : 'light'
}

function applyThemeAttribute(theme, root = globalThis.document?.documentElement) {
  root?.setAttribute('data-theme', theme === 'dark' ? 'dark' : 'light')
}

// Keeps the window and the page in step with the preference and, for
// "system", with the desktop. Answers { apply, stop }.
export function followTheme(getPreference, { win = nativeWindow, detect } = {}) {
  let lastPushed = null
  let running = null
  // The preference the window was last given. Giving "system" again would reset
  // the window only for the resolved theme to be pushed straight back: a
  // flicker, and for the web view a colour-scheme change that starts this anew.
  let pushedPreference

  async function apply() {
    const preference = getPreference()
    if (preference !== pushedPreference) {
      try {
        await win.setTheme(preference === 'system' ? null : preference)
        pushedPreference = preference
      } catch {
        // the window keeps whatever it had
      }
    }
    lastPushed = null
    const theme = await resolveTheme(preference, { win, ...(detect ? { detect } : {}) })
    applyThemeAttribute(theme)
    if (preference === 'system' && theme !== lastPushed) {
      let reported
      try {
        reported = await win.theme()
      } catch {
        reported = null
      }
      if (reported !== theme) {
        try {
          await win.setTheme(theme)
          lastPushed = theme
        } catch {
          // ignored
        }
      }
    }
    return theme
  }

  // Overlapping triggers collapse into one run after the current one.
  function schedule() {
    running = (running ?? Promise.resolve()).then(apply, apply)
    return running
  }

  const stops = []
  const onFocus = () => {
    if (getPreference() === 'system') schedule()
  }
  try {
    stops.push(win.onThemeChanged(() => schedule()))
  } catch {
    // no theme events from this window
  }
  globalThis.addEventListener?.('focus', onFocus)
  stops.push(() => globalThis.removeEventListener?.('focus', onFocus))
  const query = darkQuery()
  if (query?.addEventListener) {
    const onChange = () => schedule()
    query.addEventListener('change', onChange)
    stops.push(() => query.removeEventListener('change', onChange))
  }

  return {
    apply: schedule,
    stop() {
      for (const stop of stops.splice(0)) {
        try {
          stop?.()
        } catch {
          // ignored
        }
      }
    },
  }
}
