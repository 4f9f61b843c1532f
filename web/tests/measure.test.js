import { describe, expect, test } from 'vitest'
import { calibratedScale, defaultScale, labelPoint, measureLabel, measureValue, PRESETS, scaleLabel, validMeasure } from '../src/services/measure.js'

const preset = (id) => PRESETS.find((p) => p.id === id).scale

describe('measurement', () => {
  test.each([
    [
      '72 points at 1:1 inches',
      [
        { x: 0, y: 0 },
        { x: 72, y: 0 },
      ],
      { kind: 'distance', scale: preset('actual-in') },
      '1.00 in',
    ],
    [
      '10 mm at 1:100',
      [
        { x: 0, y: 0 },
        { x: 28.3465, y: 0 },
      ],
      { kind: 'distance', scale: preset('1:100') },
      '1.00 m',
    ],
    [
      'a 72-point square in mm²',
      [
        { x: 0, y: 0 },
        { x: 72, y: 0 },
        { x: 72, y: 72 },
        { x: 0, y: 72 },
      ],
      { kind: 'area', scale: preset('actual-mm') },
      '645.2 mm²',
    ],
    [
      'large values in feet',
      [
        { x: 0, y: 0 },
        { x: 72 * 123.45, y: 0 },
      ],
      { kind: 'distance', scale: preset('inch-10ft') },
      '1,234.5 ft',
    ],
  ])('%s', (_, points, measure, label) => {
    expect(measureLabel(points, measure, 'en')).toBe(label)
  })

  test('a perimeter of two points has no closing segment; of three it has', () => {
    const m = { kind: 'perimeter', scale: preset('actual-in') }
    expect(
      measureValue(
        [
          { x: 0, y: 0 },
          { x: 72, y: 0 },
        ],
        m,
      ),
    ).toBeCloseTo(1)
    expect(
      measureValue(
        [
          { x: 0, y: 0 },
          { x: 72, y: 0 },
          { x: 72, y: 72 },
        ],
        m,
      ),
    ).toBeCloseTo(2 + Math.SQRT2)
  })

  test('scale labels: presets, calibrated and custom', () => {
    expect(scaleLabel(preset('1:50'))).toBe('1:50')
    expect(scaleLabel(calibratedScale(144, 2, 'm'))).toBe('1 cm = 0.394 m')
    expect(scaleLabel({ paper: 2, paperUnit: 'cm', real: 1.23456, realUnit: 'km' })).toBe('2 cm = 1.235 km')
    expect(calibratedScale(0, 2, 'm')).toBeNull()
    expect(calibratedScale(10, -1, 'm')).toBeNull()
  })

  test('the default follows the locale', () => {
    expect(defaultScale('en-US')).toEqual(preset('actual-in'))
    expect(defaultScale('EN-us')).toEqual(preset('actual-in'))
    expect(defaultScale('en-GB')).toEqual(preset('actual-mm'))
  })

  test('label points', () => {
    expect(labelPoint([], 'distance')).toEqual({ x: 0, y: 0 })
    expect(
      labelPoint(
        [
          { x: 0, y: 0 },
          { x: 0, y: 0 },
          { x: 10, y: 0 },
          { x: 10, y: 10 },
        ],
        'distance',
      ),
    ).toEqual({ x: 10, y: 0 })
    expect(
      labelPoint(
        [
          { x: 0, y: 0 },
          { x: 6, y: 0 },
          { x: 0, y: 6 },
        ],
        'area',
      ),
    ).toEqual({ x: 2, y: 2 })
    expect(
      labelPoint(
        [
          { x: 3, y: 3 },
          { x: 3, y: 3 },
        ],
        'distance',
      ),
    ).toEqual({ x: 3, y: 3 })
  })

  test.each([
    [{ kind: 'distance', scale: preset('1:20') }, true],
    [{ kind: 'volume', scale: preset('1:20') }, false],
    [{ kind: 'area' }, false],
    [{ kind: 'area', scale: { ...preset('1:20'), paper: 0 } }, false],
    [{ kind: 'area', scale: { ...preset('1:20'), paperUnit: 'm' } }, false],
    [{ kind: 'area', scale: { ...preset('1:20'), realUnit: 'pt' } }, false],
    [{ kind: 'area', scale: { ...preset('1:20'), real: '1' } }, false],
  ])('measure check %#', (m, ok) => {
    expect(validMeasure(m)).toBe(ok)
  })
})
