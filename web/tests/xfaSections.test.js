import { describe, expect, test, vi } from 'vitest'
import { PDFDocument, PDFName, PDFString } from 'pdf-lib'
import {
  addInstance,
  dataProblem,
  listSections,
  MISMATCH,
  readableName,
  readXfaPackets,
  removeInstance,
  writeXfaDatasets,
} from '../src/viewer/xfa/xfaSections.js'

const template = (occur, bind = 'once') => `<template xmlns="http://www.xfa.org/schema/xfa-template/3.3/">
  <subform name="form1">
    <subform name="people">
      <subform name="sfDependent"><bind match="${bind}"/><occur ${occur}/><field name="first"/><field name="age"/></subform>
    </subform>
    <subform name="single"><field name="x"/></subform>
  </subform>
</template>`
const datasets = (people) =>
  `<xfa:datasets xmlns:xfa="http://www.xfa.org/schema/xfa-data/1.0/"><xfa:data><form1><people>${people}</people><single><x>1</x></single></form1></xfa:data></xfa:datasets>`
const dep = (first, age) => `<sfDependent><first>${first}</first><age>${age}</age></sfDependent>`

describe('XFA sections', () => {
  test('a repeatable subform bound once is listed with its copies; bound global it is not', () => {
    const [s] = listSections(template('min="1" max="-1"'), datasets(dep('Ann', 7) + dep('Bo', 3)))
    expect(s).toEqual({
      id: 'people/sfDependent',
      name: 'sfDependent',
      label: 'Dependent',
      min: 1,
      max: -1,
      parentPath: ['people'],
      instances: [
        { index: 0, summary: 'Ann · 7' },
        { index: 1, summary: 'Bo · 3' },
      ],
    })
    expect(listSections(template('max="-1"', 'global'), datasets(''))).toEqual([])
    expect(listSections('<not xml', datasets(''))).toEqual([])
  })

  test.each([
    ['min="1" max="3"', 2, 'add', null, 3],
    ['min="1" max="2"', 2, 'add', 'This section cannot repeat any more times.', 2],
    ['min="1" max="-1"', 1, 'remove', 'This section cannot have fewer instances.', 1],
    ['min="0" max="-1"', 1, 'remove', null, 0],
    ['min="0" max="-1"', 0, 'add', null, 1],
  ])('occur %s with %i copies: %s', (occur, count, action, error, after) => {
    const t = template(occur)
    const d = datasets(Array.from({ length: count }, (_, i) => dep(`P${i}`, i)).join(''))
    const run = () => (action === 'add' ? addInstance(t, d, 'people/sfDependent') : removeInstance(t, d, 'people/sfDependent', 0))
    if (error) {
      expect(run).toThrow(error)
      return
    }
    expect(listSections(t, run())[0].instances).toHaveLength(after)
  })

  test('an added copy has every value emptied; unknown sections and indexes are refused', () => {
    const t = template('max="-1"')
    const out = addInstance(t, datasets(dep('Ann', 7)), 'people/sfDependent')
    expect(listSections(t, out)[0].instances.map((i) => i.summary)).toEqual(['Ann · 7', ''])
    expect(() => addInstance(t, datasets(''), 'nowhere')).toThrow('That section is not in this form.')
    expect(() => removeInstance(t, datasets(dep('A', 1) + dep('B', 2)), 'people/sfDependent', 5)).toThrow('That instance is not there.')
  })

  test.each([
    [
      'data of another form',
      '<xfa:datasets xmlns:xfa="http://www.xfa.org/schema/xfa-data/1.0/"><xfa:data><invoice><total>3</total></invoice></xfa:data></xfa:datasets>',
    ],
    ['data that is not XML', '<xfa:datasets><xfa:data><form1>'],
  ])('%s is refused with a clear message and no change', (_, odd) => {
    const t = template('min="0" max="-1"')
    expect(dataProblem(t, odd)).toBe(MISMATCH)
    expect(() => addInstance(t, odd, 'people/sfDependent')).toThrow(MISMATCH)
    expect(() => removeInstance(t, odd, 'people/sfDependent', 0)).toThrow(MISMATCH)
  })

  test("empty data is not a mismatch: adding creates the form's data", () => {
    const t = template('min="0" max="-1"')
    const empty = '<xfa:datasets xmlns:xfa="http://www.xfa.org/schema/xfa-data/1.0/"><xfa:data/></xfa:datasets>'
    expect(dataProblem(t, empty)).toBeNull()
    expect(dataProblem(t, datasets(dep('Ann', 7)))).toBeNull()
    expect(listSections(t, addInstance(t, empty, 'people/sfDependent'))[0].instances).toHaveLength(1)
  })

  test.each([
    ['sfDependentInfo', 'Dependent Info'],
    ['grp_line-items', 'grp line items'],
    ['subTotal', 'Total'],
    ['__', '__'],
  ])('%s reads %s', (name, label) => {
    expect(readableName(name)).toBe(label)
  })

  test('packets are read from the form and the datasets written back in place', async () => {
    const doc = await PDFDocument.create()
    doc.addPage()
    const ctx = doc.context
    const stream = (text) => ctx.register(ctx.flateStream(new TextEncoder().encode(text)))
    const xfa = ctx.obj([PDFString.of('template'), stream(template('max="-1"')), PDFString.of('datasets'), stream(datasets(dep('Ann', 7)))])
    doc.catalog.set(PDFName.of('AcroForm'), ctx.obj({ Fields: [], XFA: xfa }))
    const bytes = await doc.save()
    const packets = await readXfaPackets(bytes)
    const added = addInstance(packets.template, packets.datasets, 'people/sfDependent')
    const again = await readXfaPackets(await writeXfaDatasets(bytes, added))
    expect(listSections(again.template, again.datasets)[0].instances).toHaveLength(2)
  })
})

describe('the sections flow', () => {
  test('adding a copy is one undo step and the list is read again; a refusal is shown in the dialog and changes nothing', async () => {
    const { createXfaSectionsFlow } = await import('../src/flows/xfaSections.js')
    const doc = await PDFDocument.create()
    doc.addPage()
    const ctx = doc.context
    const stream = (text) => ctx.register(ctx.flateStream(new TextEncoder().encode(text)))
    const xfa = ctx.obj([PDFString.of('template'), stream(template('min="1" max="2"')), PDFString.of('datasets'), stream(datasets(dep('Ann', 7)))])
    doc.catalog.set(PDFName.of('AcroForm'), ctx.obj({ Fields: [], XFA: xfa }))
    const d = { id: 'd', isXfa: true, data: await doc.save() }
    const store = { activeDocument: d, snapshotDocument: () => 'snap', updateDocument: (id, c) => Object.assign(d, c), recordContentChange: vi.fn() }
    let state
    const dialogs = {
      open: async (name, props) => {
        state = props
      },
    }
    const flow = createXfaSectionsFlow({ store, dialogs, t: (k) => k, viewer: () => null, dropRendered: () => {} })
    await flow.openSections()
    expect(state.sections[0].instances).toHaveLength(1)
    await state.onChange('add', 'people/sfDependent')
    expect(state.sections[0].instances).toHaveLength(2)
    expect(store.recordContentChange).toHaveBeenCalledWith('d', 'snap', 'history.xfaSections')
    const kept = d.data
    await state.onChange('add', 'people/sfDependent')
    expect(state.error).toBe('This section cannot repeat any more times.')
    expect(d.data).toBe(kept)
    expect(store.recordContentChange).toHaveBeenCalledTimes(1)
  })
})

describe('saving an XFA form', () => {
  test.each([
    ['with something typed, the bytes the viewer fills are written', new Uint8Array([5, 5]), [5, 5]],
    ["with nothing typed, the form's own bytes", null, [1]],
  ])('%s', async (_, filled, written) => {
    const { createSaveFlow } = await import('../src/flows/save.js')
    const d = { id: 'x', name: 'f.pdf', path: '/tmp/f.pdf', data: new Uint8Array([1]), pages: [], isXfa: true, isModified: true }
    const store = {
      activeDocument: d,
      updateDocument: (id, c) => Object.assign(d, c),
      documentSaved: (id, r, c) => Object.assign(d, c, { isModified: false }),
      addToRecentFiles: vi.fn(),
      markupInFile: vi.fn(),
    }
    const files = { saveToPath: vi.fn(async () => {}), savePDFFile: vi.fn(), getFileName: (p) => p.split('/').pop() }
    const viewer = { saveFilledXfa: vi.fn(async () => filled) }
    const pdf = { write: vi.fn(async (doc) => ({ bytes: doc.data, unwritten: { outline: false, fields: [], annotations: [] } })), load: vi.fn() }
    const flow = createSaveFlow({
      store,
      invoke: vi.fn(),
      dialogs: {},
      files,
      pdf,
      viewer: () => viewer,
      messages: { showError: vi.fn(), message: vi.fn() },
      t: (k) => k,
    })
    await flow.save()
    expect(viewer.saveFilledXfa).toHaveBeenCalledWith('x')
    expect([...files.saveToPath.mock.calls[0][0]]).toEqual(written)
    expect(d.isModified).toBe(false)
  })
})
