// Form-field helpers shared by the store, the form layer and the sharing code.

export const fieldKey = (field) => (field?.type === 'radio' ? field.radioGroup : field?.name) ?? ''
export const fieldHoldId = (field) => 'form:' + fieldKey(field)
export const isFieldHold = (itemId) => typeof itemId === 'string' && itemId.startsWith('form:')
export const radioExportValue = (field) => field?.exportValues?.[0] ?? field?.id

export function valueOfKey(pages, key) {
  let answer
  for (const page of pages ?? []) {
    for (const field of page.formFields ?? []) {
      if (fieldKey(field) !== key) continue
      if (field.type === 'radio') {
        if (field.value === true) return radioExportValue(field)
        answer = ''
      } else if (answer === undefined) {
        answer = field.value
      }
    }
  }
  return answer
}

const sameValue = (a, b) => (Array.isArray(a) && Array.isArray(b) ? a.length === b.length && a.every((x, i) => x === b[i]) : a === b)
const isValue = (v) => typeof v === 'string' || typeof v === 'boolean' || (Array.isArray(v) && v.every((x) => typeof x === 'string'))

// Answers whether any field was set. A value that differs from the field's is
// someone's change and is written when the document is saved.
export function setKeyValue(fields, key, value) {
  let set = false
  for (const field of fields ?? []) {
    if (fieldKey(field) !== key) continue
    let next
    if (field.type === 'radio') next = value !== '' && value != null && value === radioExportValue(field)
    else if (isValue(value)) next = Array.isArray(value) ? [...value] : value
    else continue
    if (!sameValue(next, field.value)) field.edited = true
    field.value = next
    set = true
  }
  return set
}

const carryKey = (field) => (field.type === 'radio' ? `${field.radioGroup}\u0000${radioExportValue(field)}` : field.name)

// The current values, matched by name (radio buttons by group and export value).
export function carryFormValues(fromPages, toPages) {
  const values = new Map()
  for (const page of fromPages ?? []) for (const f of page.formFields ?? []) values.set(carryKey(f), f)
  for (const page of toPages ?? []) {
    for (const f of page.formFields ?? []) {
      const from = values.get(carryKey(f))
      if (!from) continue
      f.value = from.value
      if (from.edited !== undefined) f.edited = from.edited
    }
  }
}
