// The window follows the desktop: a "window-theme-changed" event from the
// native side makes the page ask the desktop again and redraw in its theme.
import { afterEach, describe, expect, test, vi } from 'vitest'
import { installBridge, removeBridge } from './nativeBridge.js'

afterEach(() => {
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

    for (const [next, reported] of [['dark', 'dark'], ['light', 'light'], ['dark', null]]) {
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
})
