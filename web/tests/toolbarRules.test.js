import { describe, expect, test } from 'vitest'
import { pageTarget, parsePageText, shortTabTitle, zoomIn, zoomOut, zoomPercent } from '../src/chrome/toolbarRules.js'
import { parseTypedZoom } from '../src/services/view.js'

describe('toolbar rules', () => {
  test('long tab titles keep 14 characters, an ellipsis and 19 characters', () => {
    const title = 'abcdefghijklmnopqrstuvwxyz0123456789ABCD'
    expect(title).toHaveLength(40)
    expect(shortTabTitle(title)).toBe('abcdefghijklmn…VWXYZ0123456789ABCD'.replace('VWXYZ', 'vwxyz'))
    expect(shortTabTitle(title)).toHaveLength(34)
    expect(shortTabTitle('x'.repeat(34))).toBe('x'.repeat(34))
  })

  test('zoom steps, percentages and typed zooms', () => {
    expect(zoomOut(0.1)).toBe(0.1)
    expect(zoomIn(1.2)).toBe(1.25)
    expect(zoomIn(4)).toBe(4)
    expect(zoomOut(1)).toBe(0.9)
    expect(zoomPercent(1.25)).toBe('125%')
    expect(zoomPercent(0.333)).toBe('33.3%')
    expect(parseTypedZoom('150')).toBe(1.5)
    expect(parseTypedZoom('abc')).toBeNull()
  })

  test('page box targets', () => {
    expect(pageTarget(999, 12)).toBe(12)
    expect(pageTarget(0, 12)).toBe(1)
    expect(pageTarget(2.6, 12)).toBe(3)
    expect(pageTarget(5, 0)).toBe(1)
    expect(parsePageText(' 7 ')).toBe(7)
    expect(parsePageText('7a')).toBeNull()
    expect(parsePageText('')).toBeNull()
  })
})
