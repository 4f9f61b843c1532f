import { afterEach, describe, expect, test } from 'vitest'
import { createApp, h, nextTick } from 'vue'
import FormFieldsLayer from '../src/viewer/forms/FormFieldsLayer.vue'
import { createAppI18n } from '../src/i18n/index.js'

let root
let frame
afterEach(() => {
  root?.unmount()
  frame?.remove()
})

const text = (id, over) => ({ id, name: id, type: 'text', x: 10, y: 10, width: 100, height: 20, value: '', ...over })
async function mountLayer(fields, values = {}) {
  const events = []
  frame = document.createElement('div')
  document.body.appendChild(frame)
  root = createApp({
    render: () =>
      h(FormFieldsLayer, { fields, values, zoom: 1, onChange: (f, v) => events.push(['change', f.id, v]), onNotice: (k, p) => events.push(['notice', k, p]) }),
  })
  root.use(createAppI18n({ locale: 'en' }))
  root.mount(frame)
  await nextTick()
  return events
}
const input = (id) => frame.querySelector(`[data-field="${id}"]`)
function type(id, value) {
  const el = input(id)
  el.value = value
  el.dispatchEvent(new Event('input'))
}

describe('form controls', () => {
  test('text past the maximum length is cut and the person is told; letters in a number field change nothing', async () => {
    const events = await mountLayer([text('code', { maxLength: 5 }), text('amount', { formatScript: 'AFNumber_Format(2, 0, 0, 0, "", true);' })])
    type('code', 'ABCDEFGH')
    expect(input('code').value).toBe('ABCDE')
    type('amount', '12x')
    expect(input('amount').value).toBe('')
    expect(events).toEqual([
      ['notice', 'formField.textCut', { max: 5, count: 5 }],
      ['change', 'code', 'ABCDE'],
      ['notice', 'formField.notANumber', { name: 'amount' }],
    ])
  })

  test("leaving a number or date field writes it in the field's format; a date that does not exist is refused", async () => {
    const events = await mountLayer([
      text('amount', { formatScript: 'AFNumber_Format(2, 0, 0, 0, "", true);' }),
      text('when', { formatScript: 'AFDate_FormatEx("yyyy-mm-dd");' }),
    ])
    type('amount', '1234.5')
    input('amount').dispatchEvent(new Event('blur'))
    expect(input('amount').value).toBe('1,234.50')
    type('when', '2024-02-30')
    input('when').dispatchEvent(new Event('blur'))
    expect(input('when').value).toBe('')
    type('when', '2024-3-7')
    input('when').dispatchEvent(new Event('blur'))
    expect(input('when').value).toBe('2024-03-07')
    expect(events).toEqual([
      ['change', 'amount', '1234.5'],
      ['change', 'amount', '1,234.50'],
      ['notice', 'formField.notADate', { format: 'yyyy-mm-dd' }],
      ['change', 'when', '2024-03-07'],
    ])
  })

  test('Tab goes through the fields row by row', async () => {
    await mountLayer([text('c', { y: 100, x: 10 }), text('b', { y: 10, x: 200 }), text('a', { y: 11, x: 10 })])
    expect([...frame.querySelectorAll('.form-field')].map((e) => e.dataset.field)).toEqual(['a', 'b', 'c'])
  })

  test('entering and leaving a formatted field without typing leaves its value as the file has it', async () => {
    const events = await mountLayer([
      text('amount', { value: '1234.5', formatScript: 'AFNumber_Format(2, 0, 0, 0, "", true);' }),
      text('when', { value: '7.3.2024', formatScript: 'AFDate_FormatEx("yyyy-mm-dd");' }),
    ])
    for (const id of ['amount', 'when']) {
      input(id).dispatchEvent(new Event('focus'))
      input(id).dispatchEvent(new Event('blur'))
    }
    expect(input('amount').value).toBe('1234.5')
    expect(input('when').value).toBe('7.3.2024')
    expect(events).toEqual([])
  })

  test('a list box that takes several entries shows every chosen one and answers all that are chosen', async () => {
    const list = {
      id: 'colours',
      name: 'colours',
      type: 'dropdown',
      multiSelect: true,
      x: 10,
      y: 10,
      width: 100,
      height: 80,
      value: ['r', 'b'],
      options: ['Red', 'Green', 'Blue', 'Yellow'],
      exportValues: ['r', 'g', 'b', 'y'],
    }
    const events = await mountLayer([list], { colours: ['r', 'b'] })
    const select = input('colours')
    expect(select.multiple).toBe(true)
    expect([...select.options].filter((o) => o.selected).map((o) => o.textContent)).toEqual(['Red', 'Blue'])
    select.options[3].selected = true
    select.dispatchEvent(new Event('change'))
    expect(events).toEqual([['change', 'colours', ['r', 'b', 'y']]])
  })
})
