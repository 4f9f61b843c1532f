// The window follows the desktop: a "window-theme-changed" event from the
// native side makes the page ask the desktop again and redraw in its theme.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { installBridge, removeBridge, stubFetch } from './nativeBridge.js'

const realFetch = globalThis.fetch
// No native side unless a test answers for it.
beforeEach(() =>
  stubFetch(async () => {
    throw new TypeError('no native side')
  }),
)
afterEach(() => {
  globalThis.fetch = realFetch
  removeBridge()
  vi.resetModules()
})

const settle = () => new Promise((resolve) => setTimeout(resolve, 0))

describe('following the desktop theme', () => {
  test('each theme event applies the desktop theme anew and the window reports it', async () => {
    const { bridge } = installBridge()
    const { nativeWindow } = await import('../src/services/window.js')
    const { followTheme } = await import('../src/services/theme.js')
    let desktop = 'light'
    const detect = vi.fn(async () => desktop)
    const follow = followTheme(() => 'system', { detect })
    await follow.apply()
    expect(document.documentElement.getAttribute('data-theme')).toBe('light')

    for (const [next, reported] of [
      ['dark', 'dark'],
      ['light', 'light'],
      ['dark', null],
    ]) {
      desktop = next
      bridge.emit('window-theme-changed', reported)
      await vi.waitFor(() => expect(document.documentElement.getAttribute('data-theme')).toBe(next))
    }
    // A payload that is not a theme leaves the last reported one.
    expect(await nativeWindow.theme()).toBe('light')
    follow.stop()
  })

  test('a chosen theme is kept whatever the desktop reports', async () => {
    const { bridge } = installBridge()
    const { followTheme } = await import('../src/services/theme.js')
    const detect = vi.fn(async () => 'light')
    const follow = followTheme(() => 'dark', { detect })
    await follow.apply()
    bridge.emit('window-theme-changed', 'light')
    await settle()
    await follow.apply()
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark')
    expect(detect).not.toHaveBeenCalled()
    follow.stop()
  })

  test('the window is told the preference once and, following the desktop, the theme it lacks', async () => {
    installBridge()
    const { followTheme } = await import('../src/services/theme.js')
    let desktop = 'dark'
    let windowTheme = 'light'
    const pushed = []
    const win = {
      async setTheme(theme) {
        pushed.push(theme)
        windowTheme = theme ?? 'light'
      },
      theme: async () => windowTheme,
      onThemeChanged: () => () => {},
    }
    let preference = 'system'
    const follow = followTheme(() => preference, { win, detect: async () => desktop })
    const step = async () => {
      pushed.length = 0
      await follow.apply()
      return [document.documentElement.getAttribute('data-theme'), [...pushed]]
    }
    expect(await step()).toEqual(['dark', [null, 'dark']])
    // Gaining the focus with nothing changed touches nothing.
    expect(await step()).toEqual(['dark', []])
    desktop = 'light'
    expect(await step()).toEqual(['light', ['light']])
    preference = 'dark'
    expect(await step()).toEqual(['dark', ['dark']])
    expect(await step()).toEqual(['dark', []])
    preference = 'system'
    expect(await step()).toEqual(['light', [null]])
    follow.stop()
  })
})

describe('the native window', () => {
  test('asks the window for its theme and sets it, null following the desktop', async () => {
    installBridge()
    const requests = stubFetch(
      async (r) => new Response(r.url.endsWith('window_theme') ? '"dark"' : 'null', { status: 200, headers: { 'Content-Type': 'application/json' } }),
    )
    const { nativeWindow } = await import('../src/services/window.js')
    expect(await nativeWindow.theme()).toBe('dark')
    await nativeWindow.setTheme(null)
    await nativeWindow.setTheme('light')
    expect(requests.map((r) => [r.url, r.body])).toEqual([
      ['/__cmd/window_theme', '{}'],
      ['/__cmd/window_set_theme', '{"theme":null}'],
      ['/__cmd/window_set_theme', '{"theme":"light"}'],
    ])
  })
})
