import { describe, expect, test, vi } from 'vitest'
import FormAutofillModal from '../src/dialogs/forms/FormAutofillModal.vue'
import { useDialogMount } from './dialogMount.js'
import { classify, defaultDateFormat, detailsEmpty, proposals, valueFor, words } from '../src/services/autofill.js'

const details = {
  givenName: 'Ann',
  middleName: ' ',
  familyName: 'Lee',
  email: 'ann@example.org',
  phone: '+44 (20) 7946 0958 ext',
  dateOfBirth: '1990-04-07',
  honorific: 'Dr',
  jobTitle: 'Engineer',
  dateFormat: 'DD/MM/YYYY',
}

describe('what a field is about', () => {
  test('words split camel case, digits, possessives and plurals', () => {
    expect(words('txtLastName2')).toEqual(['txt', 'last', 'name', '2'])
    expect(words("Applicant's Names")).toEqual(['applicant', 'name'])
    expect(words('Address')).toEqual(['address'])
  })

  test.each([
    ['First Name', 'givenName'],
    ['txtLastName2', 'familyName'],
    ['Title', 'honorific'],
    ['Job Title', 'jobTitle'],
    ['Document Title', null],
    ['Place of birth', null],
    ['Country of birth', null],
    ['Date of birth', 'dateOfBirth'],
    ['E-mail', 'email'],
    ['Name', 'fullName'],
    ['Partner First Name', null],
    ['Company Name', 'organisation'],
    ['Text1', null],
    ['Bank account name', null],
    ['Fax number', null],
  ])('%s -> %s', (description, key) => {
    expect(classify(description)).toBe(key)
  })
})

describe('values and proposals', () => {
  test("dates follow the field's own hint, or become digits when too long; phones lose their punctuation when too long", () => {
    expect(valueFor('dateOfBirth', { name: 'dob', label: 'Date of birth (MM/DD/YYYY)' }, details)).toBe('04/07/1990')
    expect(valueFor('dateOfBirth', { name: 'dob' }, details)).toBe('07/04/1990')
    expect(valueFor('dateOfBirth', { name: 'dob', maxLength: 8 }, details)).toBe('07041990')
    expect(valueFor('phone', { name: 'phone', maxLength: 12 }, details)).toBe('+442079460958')
    expect(valueFor('fullName', {}, details)).toBe('Ann Lee')
  })

  test('a tooltip about somebody else is never filled; a filled field is offered unticked; too long is unticked; one proposal per name', () => {
    const fields = [
      { name: 'First Name', tooltip: "Your partner's first name", pageIndex: 0, value: '' },
      { name: 'Partner First Name', label: 'First Name', pageIndex: 0, value: '' },
      { name: 'email', pageIndex: 0, value: 'old@example.org' },
      { name: 'email', pageIndex: 1, value: '' },
      { name: 'phone', pageIndex: 0, maxLength: 12, value: '' },
      { name: 'Name', pageIndex: 5, value: '' },
    ]
    const out = proposals(fields, details, new Set([0, 1]))
    expect(out.map((p) => [p.field.name, p.key, p.value, p.describedAs, p.suggested, p.tooLong])).toEqual([
      ['Partner First Name', 'givenName', 'Ann', 'First Name', true, false],
      ['email', 'email', 'ann@example.org', 'email', false, false],
      ['phone', 'phone', '+442079460958', 'phone', false, true],
    ])
  })

  test('details with only a date format are empty; the date format follows the language', () => {
    expect(detailsEmpty({ dateFormat: 'YYYY-MM-DD', email: '  ' })).toBe(true)
    expect(detailsEmpty(details)).toBe(false)
    expect([defaultDateFormat('en-US'), defaultDateFormat('ja'), defaultDateFormat('de-DE')]).toEqual(['MM/DD/YYYY', 'YYYY-MM-DD', 'DD/MM/YYYY'])
  })
})

describe('the review step of the autofill dialog', () => {
  const { mount, q, all, settle } = useDialogMount()
  test('a "Page N" link shows the field\'s page and leaves the dialog open with its ticks', async () => {
    const field = (name, pageIndex) => ({ name, pageIndex, value: '' })
    const found = [
      { field: field('email', 0), key: 'email', value: 'ann@example.org', describedAs: 'email', suggested: true },
      { field: field('city', 2), key: 'city', value: 'Leeds', describedAs: 'city', suggested: true },
    ]
    const goToPage = vi.fn()
    const onClose = vi.fn()
    mount(FormAutofillModal, { details: { givenName: 'Ann' }, saveDetails: () => {}, scan: async () => found, goToPage, onClose })
    await settle()
    all('.autofill-tick')[0].click()
    await settle()
    all('.autofill-page')[1].click()
    await settle()
    expect(goToPage).toHaveBeenCalledWith(2)
    expect(onClose).not.toHaveBeenCalled()
    expect(all('.autofill-tick').map((b) => b.checked)).toEqual([false, true])
    expect(q('.autofill-fill').textContent).toContain('1')
  })
})
