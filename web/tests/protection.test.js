import { describe, expect, test } from 'vitest'
import { PDFDocument, StandardFonts } from 'pdf-lib'
import { bindDocument, bytesToWrite, carryPassword, isProtected, keepOnly, rememberPassword } from '../src/services/pdf/protection.js'
import { listFillableTextFields } from '../src/services/pdf/formFields.js'
import { usePdfWorker } from './pdfFixtures.js'

describe('writing back a document opened with a password', () => {
  function setup(id) {
    const opened = Uint8Array.from([1, 2, 3])
    rememberPassword(opened, 'open sesame')
    const repaired = Uint8Array.from([4])
    carryPassword(opened, repaired)
    const doc = bindDocument({ id, name: `${id}.pdf` }, repaired)
    const calls = []
    const invoke = async (name, args) => {
      calls.push([name, args])
      return [9, 9]
    }
    return { doc, calls, invoke }
  }

  test.each([
    ['keep', [9, 9], 1],
    ['unprotected', [7], 0],
    ['cancel', null, 0],
  ])('answer %s writes %j', async (answer, want, encrypts) => {
    const { doc, calls, invoke } = setup(`doc-${answer}`)
    const asked = []
    const out = await bytesToWrite(doc, Uint8Array.from([7]), { invoke, choose: async (name) => (asked.push(name), answer) })
    expect(out === null ? null : [...out]).toEqual(want)
    expect(asked).toEqual([`doc-${answer}.pdf`])
    expect(calls.length).toBe(encrypts)
    if (encrypts) {
      expect(calls[0][1]).toMatchObject({ data: Uint8Array.from([7]), userPassword: 'open sesame', ownerPassword: 'open sesame' })
      // Asked once: the next save keeps the protection without asking.
      await bytesToWrite(doc, Uint8Array.from([8]), { invoke, choose: async () => 'unprotected' })
      expect(calls.length).toBe(2)
    }
    if (answer === 'unprotected') expect(isProtected(doc.id)).toBe(false)
  })

  test('Keep Password encrypts as the opened file was: both its passwords and its permissions', async () => {
    const original = Uint8Array.from([0x25, 0x50, 0x44, 0x46])
    const opened = Uint8Array.from([1])
    rememberPassword(opened, 'reader', original)
    const doc = bindDocument({ id: 'kept', name: 'kept.pdf' }, opened)
    const calls = []
    await bytesToWrite(doc, Uint8Array.from([7]), { invoke: async (name, args) => (calls.push([name, args]), [1]), choose: async () => 'keep' })
    expect(calls).toEqual([['encrypt_pdf', expect.objectContaining({ data: Uint8Array.from([7]), keepFrom: original, keepPassword: 'reader' })]])
  })

  test('a document never protected is written as it is; closed documents forget their password', async () => {
    const out = await bytesToWrite({ id: 'plain' }, Uint8Array.from([5]), {
      invoke: () => {
        throw new Error('no')
      },
      choose: () => {
        throw new Error('no')
      },
    })
    expect([...out]).toEqual([5])
    const { doc } = setup('closing')
    expect(isProtected(doc.id)).toBe(true)
    keepOnly([])
    expect(isProtected(doc.id)).toBe(false)
  })
})

describe('fillable text fields', () => {
  usePdfWorker()

  test('labels are guessed from the text left of or above each field; read-only fields are left out', async () => {
    const doc = await PDFDocument.create()
    const font = await doc.embedFont(StandardFonts.Helvetica)
    const page = doc.addPage([500, 500])
    const form = doc.getForm()
    page.drawText('First', { x: 20, y: 405, size: 10, font })
    page.drawText('name:', { x: 48, y: 405, size: 10, font })
    form.createTextField('first').addToPage(page, { x: 90, y: 400, width: 150, height: 20 })
    page.drawText('Street address', { x: 300, y: 425, size: 10, font })
    const street = form.createTextField('street')
    street.setMaxLength(40)
    street.addToPage(page, { x: 300, y: 400, width: 150, height: 20 })
    street.setText('Main St')
    const locked = form.createTextField('locked')
    locked.addToPage(page, { x: 20, y: 100, width: 100, height: 20 })
    locked.enableReadOnly()
    form.createTextField('lonely').addToPage(doc.addPage([500, 500]), { x: 200, y: 200, width: 100, height: 20 })
    const list = await listFillableTextFields(await doc.save())
    expect(list).toEqual([
      { name: 'first', label: 'First name:', pageIndex: 0, value: '' },
      { name: 'street', label: 'Street address', pageIndex: 0, maxLength: 40, value: 'Main St' },
      { name: 'lonely', label: '', pageIndex: 1, value: '' },
    ])
  })
})
