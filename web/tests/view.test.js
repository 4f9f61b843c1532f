import { afterEach, describe, expect, test } from 'vitest'
import {
  clampZoom,
  createRenderCache,
  enhancementActive,
  estimateEnhancement,
  parseTypedZoom,
  transferTable,
  wheelZoom,
  zoomStepDown,
  zoomStepUp,
} from '../src/services/view.js'
import {
  KEYS,
  clampUiScale,
  readDefaultAppOffer,
  readDefaultZoom,
  readRecentLimit,
  readSidebarWidth,
  readThemePreference,
  readToolSettings,
  readUiScale,
} from '../src/services/settings.js'

describe('zoom', () => {
  test.each([
    [1, 'up', 1.1],
    [1.004, 'up', 1.1],
    [3.9, 'up', 4],
    [4, 'up', 4],
    [0.1, 'down', 0.1],
    [1, 'down', 0.9],
    [1.004, 'down', 0.9],
    [0.3, 'up', 0.33],
    [0.3, 'down', 0.25],
  ])('from %s step %s gives %s', (zoom, way, expected) => {
    expect(way === 'up' ? zoomStepUp(zoom) : zoomStepDown(zoom)).toBe(expected)
  })

  test.each([
    ['150%', 1.5],
    ['75,5 %', 0.76],
    ['80', 0.8],
    [' 1000% ', 4],
    ['5', 0.1],
    ['100.', 1],
    ['-5', null],
    ['abc', null],
    ['0', null],
    ['', null],
    ['1e2', null],
    ['50%%', null],
  ])('typed %j gives %s', (text, zoom) => {
    expect(parseTypedZoom(text)).toBe(zoom)
  })

  test('clamp rounds to two decimals within 0.1..4; the wheel steps by 1.1', () => {
    expect([clampZoom(1.234), clampZoom(0.01), clampZoom(9)]).toEqual([1.23, 0.1, 4])
    expect(wheelZoom(1, 10)).toBe(0.91)
    expect(wheelZoom(1, -10)).toBe(1.1)
  })
})

describe('stored settings', () => {
  afterEach(() => localStorage.clear())

  test.each([
    ['3', 2],
    ['abc', 1],
    ['-1', 1],
    ['0.5', 1],
    ['1.3', 1.3],
  ])('interface scale %s is used as %s', (stored, used) => {
    localStorage.setItem(KEYS.uiScale, stored)
    expect(readUiScale()).toBe(used)
  })

  test('unreadable or out-of-range values give the defaults', () => {
    const cases = [
      [KEYS.theme, 'purple', readThemePreference, 'system'],
      [KEYS.defaultZoom, '12', readDefaultZoom, 1.25],
      [KEYS.defaultZoom, 'x', readDefaultZoom, 1.25],
      [KEYS.recentLimit, '51', readRecentLimit, 10],
      [KEYS.recentLimit, '2.5', readRecentLimit, 10],
      [KEYS.sidebarWidth, '120', readSidebarWidth, 200],
      [KEYS.toolSettings, '{nope', readToolSettings, readToolSettings()],
      [KEYS.defaultAppOffer, '[]', readDefaultAppOffer, { launches: 0, neverAsk: false, notBefore: 0 }],
    ]
    for (const [key, value, read, expected] of cases) {
      localStorage.setItem(key, value)
      expect(read(), `${key}=${value}`).toEqual(expected)
      localStorage.removeItem(key)
    }
    localStorage.setItem(KEYS.toolSettings, '{"color":"#000000"}')
    expect(readToolSettings()).toMatchObject({ color: '#000000', strokeWidth: 2, fontFamily: 'Arial' })
    expect(clampUiScale(Number.NaN)).toBe(1)
  })
})

describe('render cache', () => {
  test('a zoom change misses but keeps the entry; a length change drops it; old entries expire', () => {
    let now = 0
    const cache = createRenderCache(() => now)
    cache.put('a', 1, 100, { pages: [[1, 'img']] })
    expect(cache.get('a', 1.25, 100)).toBeNull()
    expect(cache.get('a', 1, 100).pages.get(1)).toBe('img')
    expect(cache.get('a', 1, 101)).toBeNull()
    expect(cache.get('a', 1, 100)).toBeNull()
    cache.put('b', 1, 5)
    now = 300001
    expect(cache.get('b', 1, 5)).toBeNull()
  })

  test('holds at most ten documents and fifty pages each', () => {
    let now = 0
    const cache = createRenderCache(() => now)
    for (let i = 0; i < 11; i++) {
      now = i
      cache.put('doc' + i, 1, 1)
    }
    expect(cache.size).toBe(10)
    expect(cache.get('doc0', 1, 1)).toBeNull()
    const pages = Array.from({ length: 60 }, (_, i) => [60 - i, 'p' + (60 - i)])
    cache.put('big', 1, 1, { pages, textLayers: pages })
    const entry = cache.get('big', 1, 1)
    expect([...entry.pages.keys()].sort((a, b) => a - b)).toEqual(Array.from({ length: 50 }, (_, i) => i + 1))
    expect(entry.textLayers.size).toBe(50)
  })
})

describe('faint-writing enhancement', () => {
  test('the neutral setting is inactive and its table is the identity', () => {
    const params = { background: 0, darken: 0 }
    expect(enhancementActive(params)).toBe(false)
    const table = transferTable(params).split(' ')
    expect(table).toHaveLength(33)
    expect(table.slice(0, 3)).toEqual(['0.0000', '0.0313', '0.0625'])
    expect(table[32]).toBe('1.0000')
    expect(enhancementActive({ background: 0, darken: 1 })).toBe(true)
  })

  test('the estimate needs a light page with enough ink', () => {
    expect(estimateEnhancement([])).toBeNull()
    expect(estimateEnhancement(new Array(100).fill(0.2))).toBeNull()
    expect(estimateEnhancement(new Array(100).fill(0.9))).toBeNull()
    const page = [...new Array(950).fill(0.8), ...new Array(50).fill(0.5)]
    const estimate = estimateEnhancement(page)
    expect(estimate.background).toBe(Math.round(((1 - 0.8 * 0.97) / 0.5) * 100))
    expect(estimate.darken).toBeGreaterThan(0)
  })
})
