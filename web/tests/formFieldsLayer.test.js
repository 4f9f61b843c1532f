import { describe, expect, test } from 'vitest'
import { PDFDocument, PDFHexString, PDFName } from 'pdf-lib'
import { openPdf } from '../src/services/pdf/pdfService.js'
import { applyFormValues } from '../src/services/pdf/formFields.js'
import { readPageFields } from '../src/viewer/forms/readFields.js'
import { runFieldCalculations } from '../src/viewer/forms/calculations.js'
import { usePdfWorker } from './pdfFixtures.js'

usePdfWorker()

const js = (doc, code) => doc.context.obj({ S: 'JavaScript', JS: PDFHexString.fromText(code) })

// Two radio groups offering the same export values, and a total over two number fields.
async function formPdf() {
  const doc = await PDFDocument.create()
  const page = doc.addPage([400, 400])
  const form = doc.getForm()
  for (const [i, group] of ['lunch', 'dinner'].entries()) {
    const radio = form.createRadioGroup(group)
    radio.addOptionToPage('yes', page, { x: 20, y: 350 - i * 40, width: 14, height: 14 })
    radio.addOptionToPage('no', page, { x: 60, y: 350 - i * 40, width: 14, height: 14 })
  }
  form.getRadioGroup('dinner').select('no')
  const name = form.createTextField('name')
  name.setMaxLength(5)
  name.addToPage(page, { x: 20, y: 250, width: 150, height: 20 })
  name.setText('Ann')
  for (const [i, n] of ['a', 'b', 'total'].entries()) form.createTextField(n).addToPage(page, { x: 20, y: 200 - i * 30, width: 100, height: 20 })
  const total = form.getTextField('total').acroField.dict
  total.set(
    PDFName.of('AA'),
    doc.context.obj({ C: js(doc, 'AFSimple_Calculate("SUM", new Array ("a", "b"));'), F: js(doc, 'AFNumber_Format(2, 0, 0, 0, "$", true);') }),
  )
  form.createCheckBox('agree').addToPage(page, { x: 200, y: 200, width: 14, height: 14 })
  const size = form.createDropdown('size')
  size.addOptions(['Small', 'Large'])
  size.addToPage(page, { x: 200, y: 150, width: 100, height: 20 })
  return doc.save()
}

let n = 0
const newId = () => `new-${++n}`

describe('form fields read from the widgets, filled and saved', () => {
  test('types, values, scripts and boxes come from the widgets; radio groups with the same export values stay apart', async () => {
    const bytes = await formPdf()
    const pdf = await openPdf(bytes.slice()).promise
    const proxy = await pdf.getPage(1)
    const viewport = proxy.getViewport({ scale: 2 })
    const fields = readPageFields(await proxy.getAnnotations(), { pageIndex: 0, viewport, zoom: 2, newId })
    await pdf.destroy()
    const by = (name) => fields.filter((f) => f.name === name)
    // pdf-lib names the buttons' states by their position in the group's options.
    expect(by('lunch').map((f) => [f.type, f.exportValues[0], f.value, f.radioGroup])).toEqual([
      ['radio', '0', false, 'lunch'],
      ['radio', '1', false, 'lunch'],
    ])
    expect(by('dinner').map((f) => f.exportValues[0])).toEqual(['0', '1'])
    expect(by('dinner').map((f) => f.value)).toEqual([false, true])
    const [name] = by('name')
    expect(name).toMatchObject({ type: 'text', value: 'Ann', maxLength: 5, readOnly: false })
    // Page units with a top-left origin, whatever the zoom.
    const near = (a, b) => expect(Math.abs(a - b)).toBeLessThanOrEqual(1)
    near(name.x, 20)
    near(name.y, 400 - 270)
    near(name.width, 150)
    expect(by('total')[0]).toMatchObject({ calculationScript: 'AFSimple_Calculate("SUM", new Array ("a", "b"));', dependencies: ['a', 'b'] })
    expect(by('agree')[0]).toMatchObject({ type: 'checkbox', value: false })
    expect(by('size')[0]).toMatchObject({ type: 'dropdown', options: ['Small', 'Large'], exportValues: ['Small', 'Large'] })

    // What the layer does on changes: choose lunch "yes", which leaves dinner on "no".
    // The store marks what the person changed; only that is written.
    expect(fields.every((f) => f.edited === false)).toBe(true)
    const edit = (f, value) => Object.assign(f, { value, edited: true })
    const values = Object.fromEntries(fields.map((f) => [f.id, f.value]))
    const lunchYes = by('lunch')[0]
    for (const f of fields) if (f.radioGroup === 'lunch') edit(f, f.id === lunchYes.id)
    edit(by('a')[0], (values[by('a')[0].id] = '1,200.50'))
    edit(by('b')[0], (values[by('b')[0].id] = '$3'))
    edit(by('agree')[0], true)
    edit(by('size')[0], 'Large')
    for (const { field, value } of runFieldCalculations(fields, values, { changedName: 'b' })) edit(field, value)
    expect(by('total')[0].value).toBe('$1,203.50')

    const doc = await PDFDocument.load(bytes)
    await applyFormValues(doc, [{ formFields: fields }])
    const back = (await PDFDocument.load(await doc.save())).getForm()
    expect(back.getRadioGroup('lunch').getSelected()).toBe('yes')
    expect(back.getRadioGroup('dinner').getSelected()).toBe('no')
    expect(back.getTextField('total').getText()).toBe('$1,203.50')
    expect(back.getCheckBox('agree').isChecked()).toBe(true)
    expect(back.getDropdown('size').getSelected()).toEqual(['Large'])
  })
})
