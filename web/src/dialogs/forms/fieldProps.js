// What the field properties dialog sends back, from what its inputs hold.

// A number as the dialog reads it: the leading decimal integer, 0 or more; else none.
function wholeNumber(text) {
  const m = /^\d+/.exec(String(text ?? '').trim())
  return m ? Number(m[0]) : undefined
}

export const formFromField = (a, labelText = '') => ({
  label: labelText ?? '',
  name: a.fieldName ?? '',
  options: (a.fieldOptions ?? []).join('\n'),
  multiline: Boolean(a.multiline),
  exportValue: a.exportValue ?? '',
  required: Boolean(a.required),
  readOnly: Boolean(a.readOnly),
  maxLength: a.maxLength != null ? String(a.maxLength) : '',
  tabIndex: a.tabIndex != null ? String(a.tabIndex) : '',
  fieldFormat: a.fieldFormat ?? 'none',
})

export function canConfirm(form, type) {
  if (!form.name.trim()) return false
  return type !== 'radio' || form.exportValue.trim() !== ''
}

export function fieldChanges(form, type = 'text') {
  const changes = { fieldName: form.name.trim() }
  const label = form.label.trim()
  if (label) changes.fieldLabel = label
  if (type === 'dropdown')
    changes.fieldOptions = form.options
      .split('\n')
      .map((l) => l.trim())
      .filter(Boolean)
  if (type === 'text') {
    changes.multiline = Boolean(form.multiline)
    const max = wholeNumber(form.maxLength)
    if (max > 0) changes.maxLength = max
    changes.fieldFormat = form.fieldFormat
  }
  if (type === 'radio') changes.exportValue = form.exportValue.trim()
  changes.required = Boolean(form.required)
  if (type !== 'signature') changes.readOnly = Boolean(form.readOnly)
  const tab = wholeNumber(form.tabIndex)
  if (tab !== undefined && !String(form.tabIndex).trim().startsWith('-')) changes.tabIndex = tab
  return changes
}
