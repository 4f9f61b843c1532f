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

// Answers whether any field was set.
export function setKeyValue(fields, key, value) {
  let set = false
  for (const field of fields ?? []) {
    if (fieldKey(field) !== key) continue
    if (field.type === 'radio') {
      field.value = value !== '' && value != null && value === radioExportValue(field)
      set = true
    } else if (typeof value === 'string' || typeof value === 'boolean') {
      field.value = value
      set = true
    }
  }
  return set
}

const carryKey = (field) => (field.type === 'radio' ? `${field.radioGroup}\u0000${radioExportValue(field)}` : field.name)

// The current values, matched by name (radio buttons by group and export value).
export function carryFormValues(fromPages, toPages) {
  const values = new Map()
  for (const page of fromPages ?? []) for (const f of page.formFields ?? []) values.set(carryKey(f), f.value)
  for (const page of toPages ?? []) {
    for (const f of page.formFields ?? []) {
      const k = carryKey(f)
      if (values.has(k)) f.value = values.get(k)
    }
  }
}
