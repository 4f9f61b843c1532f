import { describe, expect, test } from 'vitest'
import {
  applyFieldFormat,
  calculationDependencies,
  computeFieldValue,
  evaluateArithmetic,
  acceptsTyping,
  parseDate,
  runFieldCalculations,
} from '../src/viewer/forms/calculations.js'
import { conflictingNames } from '../src/viewer/forms/readFields.js'

const text = (id, name, value, extra = {}) => ({ id, name, type: 'text', pageNumber: 0, value, ...extra })
const calc = (id, name, script, extra = {}) => text(id, name, '', { calculationScript: script, dependencies: calculationDependencies(script), ...extra })

describe('formats', () => {
  test.each([
    ['AFNumber_Format(2, 0, 1, 0, "$", true);', -1234.5, '($1,234.50)'],
    ['AFNumber_Format(2, 0, 0, 0, "", true);', 1234567.891, '1,234,567.89'],
    ['AFNumber_Format(0, 1, 0, 0, "", true);', '1234.6', '1235'],
    ['AFNumber_Format(2, 0, 0, 0, "€", true);', '-3', '-€3.00'],
    ['AFNumber_Format(2, 0, 0, 0, "", true);', 'abc', 'abc'],
    ['AFPercent_Format(1, 0);', 0.256, '25.6%'],
    ['AFPercent_Format(0, 0);', '0.5', '50%'],
    ['AFPercent_Format(1, 0);', 'n/a', 'n/a'],
    ['AFDate_FormatEx("yyyy-mm-dd");', '2024-3-7', '2024-03-07'],
    ['AFDate_FormatEx("dd/mm/yyyy");', '7.3.2024', '07/03/2024'],
    ['AFDate_FormatEx("mm/dd/yy");', '2024-12-31', '12/31/24'],
    ['AFDate_FormatEx("d mmm yyyy");', '2024-02-29', '29 Feb 2024'],
    ['AFDate_FormatEx("yyyy-mm-dd");', '2023-02-29', '2023-02-29'],
    ['', 12.5, '12.5'],
  ])('%s on %j gives %j', (script, value, expected) => {
    expect(applyFieldFormat(script, value)).toBe(expected)
  })

  test('dates that do not exist are not dates; number fields refuse letters', () => {
    expect(parseDate('2023-02-29', 'yyyy-mm-dd')).toBeNull()
    expect(parseDate('31/04/2024', 'dd/mm/yyyy')).toBeNull()
    expect(parseDate('29/02/2024', 'dd/mm/yyyy')).toEqual({ y: 2024, m: 2, d: 29 })
    expect(acceptsTyping('AFNumber_Format(2, 0, 0, 0, "", true);', '1,200.50')).toBe(true)
    expect(acceptsTyping('AFNumber_Format(2, 0, 0, 0, "", true);', '12a')).toBe(false)
    expect(acceptsTyping('', '12a')).toBe(true)
  })
})

describe('calculations', () => {
  test('SUM reads texts with separators and currency; a check box counts as 0', () => {
    const fields = [
      text('a', 'a', '1,200.50'),
      text('b', 'b', '$3'),
      { id: 'c', name: 'c', type: 'checkbox', value: true },
      calc('t', 't', 'AFSimple_Calculate("SUM", new Array ("a", "b", "c"));'),
    ]
    expect(computeFieldValue(fields[3].calculationScript, {}, fields)).toBe(1203.5)
    const values = Object.fromEntries(fields.map((f) => [f.id, f.value]))
    expect(runFieldCalculations(fields, values).map((c) => c.value)).toEqual(['1203.50'])
    expect(values.t).toBe('1203.50')
  })

  test.each([
    ['SUM', 9],
    ['PRD', 24],
    ['AVG', 3],
    ['MIN', 2],
    ['MAX', 4],
    ['XYZ', ''],
  ])('AFSimple_Calculate %s over 2, 3, 4', (op, expected) => {
    const fields = [text('x', 'x', '2'), text('y', 'y', '3'), text('z', 'z', '4'), text('e', 'e', '')]
    expect(computeFieldValue(`AFSimple_Calculate("${op}", ["x", "y", "z", "e", "missing"]);`, {}, fields)).toBe(expected)
  })

  test('dependent totals follow the calculation order and update from one change', () => {
    const fields = [
      calc('grand', 'grand', 'AFSimple_Calculate("SUM", new Array ("sub", "tax"));', { calculationOrder: 3 }),
      calc('tax', 'tax', 'event.value = this.getField("sub").value * 0.2;', { calculationOrder: 2 }),
      calc('sub', 'sub', 'AFSimple_Calculate("SUM", new Array ("a", "b"));', { calculationOrder: 1 }),
      text('a', 'a', '10'),
      text('b', 'b', '5'),
    ]
    const values = Object.fromEntries(fields.map((f) => [f.id, f.value]))
    expect(runFieldCalculations(fields, values).map((c) => [c.field.id, c.value])).toEqual([
      ['sub', '15'],
      ['tax', '3'],
      ['grand', '18'],
    ])
    values.a = '20'
    expect(runFieldCalculations(fields, values, { changedName: 'a' }).map((c) => [c.field.id, c.value])).toEqual([
      ['sub', '25'],
      ['tax', '5'],
      ['grand', '30'],
    ])
    // A change no calculation reads leaves the totals alone.
    expect(runFieldCalculations(fields, values, { changedName: 'note' })).toEqual([])
  })

  test('a looping script takes up to three passes and none of its code runs', () => {
    globalThis.__ran = false
    const fields = [calc('l', 'l', 'for (var i = 0; i < 3; i++) { globalThis.__ran = true }; event.value = getField("a").value + 1;'), text('a', 'a', '4')]
    const values = { a: '4', l: '' }
    expect(runFieldCalculations(fields, values).map((c) => c.value)).toEqual(['5'])
    expect(globalThis.__ran).toBe(false)
  })

  test.each([
    'event.value = app.alert("x");',
    'event.value = Math.max(1, 2);',
    'event.value = this.getField("a").value; this.submitForm("http://x")',
    'event.value = (function(){ globalThis.__ran = true; return 1 })();',
    'event.value = constructor.constructor("globalThis.__ran = true")();',
    'globalThis.__ran = true',
  ])('a script calling anything else changes nothing: %s', (script) => {
    globalThis.__ran = false
    const fields = [calc('s', 's', script), text('a', 'a', '2')]
    const values = { s: 'kept', a: '2' }
    expect(runFieldCalculations(fields, values)).toEqual([])
    expect(values.s).toBe('kept')
    expect(globalThis.__ran).toBe(false)
  })

  test('the evaluator knows numbers, the four operators, unary minus and parentheses', () => {
    expect(evaluateArithmetic('-(2 + 3) * 4 / -2 - 1')).toBe(9)
    expect(evaluateArithmetic('1.5*2')).toBe(3)
    for (const bad of ['2 +', '(1', '1 2', 'a', '1 ** 2', '']) expect(() => evaluateArithmetic(bad)).toThrow()
    expect(computeFieldValue('event.value = 1 / 0;', {}, [])).toBe('')
  })

  test('getField readings: text as a number, a ticked box as 1, an unknown name as 0', () => {
    const fields = [text('a', 'a', '$2.50'), { id: 'c', name: 'c', type: 'checkbox', value: true }]
    expect(computeFieldValue('event.value = getField("a").value * 2 + this.getField(\'c\').value + getField("nobody").value;', {}, fields)).toBe(6)
    expect(calculationDependencies('AFSimple_Calculate("SUM", ["p", "q"]); getField("r"); this.getField(\'p\')')).toEqual(['p', 'q', 'r'])
  })
})

describe('field names', () => {
  test('radio buttons of one group with the same export value are one name; text and check box sharing a name clash', () => {
    const radios = [
      { id: 'r1', name: 'size', type: 'radio', radioGroup: 'size', exportValues: ['M'] },
      { id: 'r2', name: 'size', type: 'radio', radioGroup: 'size', exportValues: ['M'] },
    ]
    expect(conflictingNames([...radios, { id: 't', name: 'note', type: 'text' }, { id: 'm', name: 'note', type: 'multiline' }])).toEqual([])
    expect(conflictingNames([text('x', 'dup', ''), { id: 'y', name: 'dup', type: 'checkbox' }])).toEqual(['dup'])
  })
})
