import { beforeEach, describe, expect, test, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useAppStore } from '../src/stores/app.js'
import { createFormsFlow } from '../src/flows/forms.js'
import { canConfirm, fieldChanges, formFromField } from '../src/dialogs/forms/fieldProps.js'

let app
let n
beforeEach(() => {
  setActivePinia(createPinia())
  app = useAppStore()
  n = 0
})

const field = (over) => ({ id: `w${++n}`, name: 'f', type: 'text', pageNumber: 0, x: 10, y: 20, width: 100, height: 20, value: '', ...over })
function openForm(formFields, annotations = [], id = 'd') {
  app.openDocument({
    id,
    name: 'form.pdf',
    path: null,
    data: new Uint8Array([1]),
    pageCount: 1,
    currentPage: 1,
    zoom: 1,
    isModified: false,
    outline: [],
    isXfa: false,
    pages: [{ pageNumber: 1, originalPageIndex: 0, rotation: 0, annotations, formFields }],
  })
  return app.activeDocument
}
function flow(answers = []) {
  const messages = { showInfo: vi.fn(), showError: vi.fn() }
  const dialogs = { open: vi.fn(async () => answers.shift()) }
  return {
    messages,
    dialogs,
    forms: createFormsFlow({
      store: app,
      messages,
      dialogs,
      t: (k, p) => `${k}${p ? JSON.stringify(p) : ''}`,
      now: () => 0,
      uuid: () => `m${++n}`,
      refuseForXfa: () => false,
    }),
  }
}

describe("editing the document's fields as form boxes", () => {
  test('text, multi-line, check box, list and radio fields become boxes; signatures, hidden fields and lists taking several entries stay; not an undo step', () => {
    const d = openForm([
      field({ name: 'who', value: 'Ann', maxLength: 8, required: true }),
      field({ name: 'notes', type: 'multiline' }),
      field({ name: 'ok', type: 'checkbox', value: true, exportValues: ['Yes'] }),
      field({ name: 'size', type: 'radio', radioGroup: 'size', exportValues: ['M'], value: false }),
      field({ name: 'colour', type: 'dropdown', options: ['Red', 'Blue'], value: 'Red' }),
      field({ name: 'secret', hidden: true }),
      field({ name: 'many', type: 'dropdown', multiSelect: true, options: ['A', 'B'], value: ['A', 'B'] }),
      field({ name: 'sig', type: 'signature' }),
    ])
    const { forms } = flow()
    expect(forms.editFormFields()).toBe(5)
    const marks = d.pages[0].annotations
    expect(marks.map((m) => [m.fieldType, m.fieldName, m.fieldValue ?? m.fieldChecked])).toEqual([
      ['text', 'who', 'Ann'],
      ['text', 'notes', ''],
      ['checkbox', 'ok', true],
      ['radio', 'size', false],
      ['dropdown', 'colour', 'Red'],
    ])
    expect(marks[0]).toMatchObject({ type: 'formfield', color: '#1A73E8', maxLength: 8, required: true, originalFieldName: 'who', x: 10, y: 20, pageNumber: 1 })
    expect(marks[1].multiline).toBe(true)
    expect(marks[3].exportValue).toBe('M')
    expect(marks[4].fieldOptions).toEqual(['Red', 'Blue'])
    expect(d.pages[0].designerFields).toEqual(['who', 'notes', 'ok', 'size', 'colour'])
    expect(d.pages[0].formFields.map((f) => f.name)).toEqual(['secret', 'many', 'sig'])
    expect(d.isModified).toBe(true)
    expect(app.canUndo).toBe(false)
  })

  test('a second time says how many are editable already; a document without fields says so', () => {
    openForm([field({ name: 'who' })])
    const first = flow()
    first.forms.editFormFields()
    first.forms.editFormFields()
    expect(first.messages.showInfo).toHaveBeenCalledWith('formField.alreadyEditable{"count":1}')
    openForm([], [], 'e')
    const second = flow()
    expect(second.forms.editFormFields()).toBe(0)
    expect(second.messages.showInfo).toHaveBeenCalledWith('formField.noneEditable')
  })
})

describe('field properties', () => {
  const box = (over) => ({
    id: 'fb',
    type: 'formfield',
    pageNumber: 1,
    x: 100,
    y: 200,
    width: 14,
    height: 14,
    fieldType: 'checkbox',
    fieldName: 'agree',
    ...over,
  })

  test('a label is placed right of a check box, changed, and removed with the field in one go', async () => {
    const d = openForm([], [box()])
    const save = (changes) => ({ action: 'save', changes })
    const { forms, dialogs } = flow([
      save({ fieldName: 'agree', fieldLabel: 'I agree', required: true, readOnly: false }),
      save({ fieldName: 'agree2', fieldLabel: 'Yes, I agree' }),
      { action: 'remove' },
    ])
    await forms.editFormField(d.pages[0].annotations[0])
    const label = d.pages[0].annotations.find((a) => a.id === 'label-fb')
    expect(label).toMatchObject({
      type: 'text',
      content: 'I agree',
      x: 120,
      y: 200,
      width: 60,
      height: 16,
      fontSize: 10,
      fontFamily: 'Helvetica',
      color: '#1A1A1A',
    })
    expect(d.pages[0].annotations[0]).toMatchObject({ required: true, fieldName: 'agree' })
    await forms.editFormField(d.pages[0].annotations[0])
    expect(dialogs.open).toHaveBeenLastCalledWith('formFieldProps', expect.objectContaining({ labelText: 'I agree' }))
    expect(d.pages[0].annotations.map((a) => a.content ?? a.fieldName)).toEqual(['agree2', 'Yes, I agree'])
    await forms.editFormField(d.pages[0].annotations[0])
    expect(d.pages[0].annotations).toEqual([])
  })

  test("clearing the label deletes it; a text field's label goes above it", async () => {
    const d = openForm([], [box({ fieldType: 'text', x: 50, y: 10, width: 100, height: 20 })])
    const { forms } = flow([
      { action: 'save', changes: { fieldName: 'n', fieldLabel: 'Name' } },
      { action: 'save', changes: { fieldName: 'n' } },
    ])
    await forms.editFormField(d.pages[0].annotations[0])
    expect(d.pages[0].annotations[1]).toMatchObject({ x: 50, y: 0, width: 100 })
    await forms.editFormField(d.pages[0].annotations[0])
    expect(d.pages[0].annotations.map((a) => a.id)).toEqual(['fb'])
  })

  test.each([
    ['radio without a value', { fieldType: 'radio', fieldName: 'g' }, {}, false, null],
    [
      'text with a name only',
      { fieldType: 'text', fieldName: 'n' },
      {},
      true,
      { fieldName: 'n', multiline: false, fieldFormat: 'none', required: false, readOnly: false },
    ],
    [
      'maximum 0 and tab order -3 dropped',
      { fieldType: 'text', fieldName: 'n' },
      { maxLength: '0', tabIndex: '-3' },
      true,
      { fieldName: 'n', multiline: false, fieldFormat: 'none', required: false, readOnly: false },
    ],
    [
      'a word as maximum, tab order 0 kept',
      { fieldType: 'text', fieldName: 'n' },
      { maxLength: 'ten', tabIndex: '0' },
      true,
      { fieldName: 'n', multiline: false, fieldFormat: 'none', required: false, readOnly: false, tabIndex: 0 },
    ],
    ['signature sends no read-only', { fieldType: 'signature', fieldName: 's' }, { required: true }, true, { fieldName: 's', required: true }],
    [
      'dropdown choices cleaned',
      { fieldType: 'dropdown', fieldName: 'c' },
      { options: ' Red \n\n  Blue\n ' },
      true,
      { fieldName: 'c', fieldOptions: ['Red', 'Blue'], required: false, readOnly: false },
    ],
  ])('%s', (_, annotation, typed, confirmable, changes) => {
    const form = { ...formFromField(annotation), ...typed }
    expect(canConfirm(form, annotation.fieldType)).toBe(confirmable)
    if (changes) expect(fieldChanges(form, annotation.fieldType)).toEqual(changes)
  })
})
