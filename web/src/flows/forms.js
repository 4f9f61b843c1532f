// Form flows of the root: turning the document's fields into editable form
// boxes, and the properties of one form box.

import { DETAILS_KEY, defaultDateFormat, proposals } from '../services/autofill.js'
import { loadEditing } from '../services/pdf/editingLoader.js'
import { valueOfKey } from '../services/formValues.js'

const EDITABLE = new Set(['text', 'multiline', 'checkbox', 'dropdown', 'radio'])
const LABEL_PREFIX = 'label-'

/** A document field as a "formfield" mark of the designer. */
export function fieldToMark(field, { uuid, now }) {
  const type = field.type === 'multiline' ? 'text' : field.type
  const name = (type === 'radio' && field.radioGroup) || field.name || 'field'
  const mark = {
    id: uuid(),
    type: 'formfield',
    pageNumber: 0,
    x: field.x,
    y: field.y,
    width: field.width,
    height: field.height,
    color: '#1A73E8',
    opacity: 1,
    fieldType: type,
    fieldName: name,
    createdAt: now,
    updatedAt: now,
  }
  if (field.name || field.radioGroup) mark.originalFieldName = name
  if (field.type === 'multiline') mark.multiline = true
  if (type === 'dropdown') mark.fieldOptions = [...(field.options ?? [])]
  if (type === 'radio') mark.exportValue = field.exportValues?.[0]
  if (type === 'checkbox' || type === 'radio') mark.fieldChecked = Boolean(field.value)
  else mark.fieldValue = typeof field.value === 'string' ? field.value : ''
  if (field.required) mark.required = true
  if (field.readOnly) mark.readOnly = true
  if (field.maxLength > 0) mark.maxLength = field.maxLength
  return mark
}

/** Where a field's label goes and what it is. */
export function labelMark(field, text, now) {
  const checkbox = field.fieldType === 'checkbox'
  return {
    id: LABEL_PREFIX + field.id,
    type: 'text',
    pageNumber: field.pageNumber,
    x: checkbox ? field.x + Math.min(field.width, field.height) + 6 : field.x,
    y: checkbox ? field.y + field.height / 2 - 7 : Math.max(0, field.y - 16),
    width: Math.max(60, field.width),
    height: 16,
    color: '#1A1A1A',
    opacity: 1,
    content: text,
    fontSize: 10,
    fontFamily: 'Helvetica',
    createdAt: now,
    updatedAt: now,
  }
}

/** @param {import('./context.js').FlowContext & {uuid: () => string}} ctx */
export function createFormsFlow(ctx) {
  const { store, messages, t } = ctx
  const now = () => new Date(ctx.now())

  function editFormFields() {
    const d = store.activeDocument
    if (!d || ctx.refuseForXfa(d)) return
    let converted = 0
    for (const page of d.pages ?? []) {
      const keep = []
      const marks = []
      const names = new Set(page.designerFields ?? [])
      for (const field of page.formFields ?? []) {
        // A hidden field stays as the file has it; a list box taking several
        // entries has no designer box and stays the document's own, fillable.
        if (!EDITABLE.has(field.type) || field.hidden || field.multiSelect) {
          keep.push(field)
          continue
        }
        const mark = fieldToMark(field, { uuid: ctx.uuid, now: now() })
        mark.pageNumber = page.pageNumber
        marks.push(mark)
        if (field.name) names.add(field.name)
      }
      if (!marks.length) continue
      store.addAnnotations(d.id, marks, false)
      store.setDesignerFields(d.id, page.pageNumber, [...names], keep)
      converted += marks.length
    }
    if (converted) {
      store.updateDocument(d.id, { isModified: true })
      store.setTool('select')
      return converted
    }
    const existing = (d.pages ?? []).flatMap((p) => p.annotations ?? []).filter((a) => a.type === 'formfield').length
    if (existing) {
      store.setTool('select')
      messages.showInfo(t('formField.alreadyEditable', { count: existing }))
    } else messages.showInfo(t('formField.noneEditable'))
    return 0
  }

  // The properties dialog of one form box; its answer is {action: 'save', changes} or {action: 'remove'}.
  async function editFormField(field) {
    const d = store.activeDocument
    if (!d || !field) return
    const labelId = LABEL_PREFIX + field.id
    const label = (d.pages ?? []).flatMap((p) => p.annotations ?? []).find((a) => a.id === labelId)
    const answer = await ctx.dialogs.open('formFieldProps', { annotation: field, labelText: label?.content ?? '' })
    if (!answer) return
    if (answer.action === 'remove') {
      store.deleteAnnotations(d.id, [field.id, ...(label ? [labelId] : [])])
      return
    }
    if (answer.action !== 'save') return
    const { fieldLabel, ...changes } = answer.changes
    const updated = { ...field, ...changes, updatedAt: now() }
    for (const key of ['maxLength', 'tabIndex']) if (!(key in changes)) delete updated[key]
    store.updateAnnotation(d.id, updated)
    if (fieldLabel) {
      if (label) store.updateAnnotation(d.id, { ...label, content: fieldLabel, updatedAt: now() })
      else store.addAnnotation(d.id, labelMark(updated, fieldLabel, now()))
    } else if (label) store.deleteAnnotation(d.id, labelId)
  }

  function readDetails() {
    const stored = ctx.settings?.readJson?.(DETAILS_KEY) ?? {}
    const language = ctx.language?.() ?? (typeof navigator !== 'undefined' ? navigator.language : '')
    return { ...stored, dateFormat: stored.dateFormat || defaultDateFormat(language || '') }
  }

  // The chosen values go into the loaded fields of that name, or into a hidden record saved with the document.
  function writeDetails(d, matches) {
    let written = 0
    for (const { name, pageIndex, value } of matches) {
      const loaded = (d.pages ?? []).flatMap((p) => p.formFields ?? []).filter((f) => f.name === name && f.type !== 'checkbox' && f.type !== 'radio')
      for (const f of loaded) store.updateFormFieldValue(d.id, f.id, value, true)
      if (!loaded.length) {
        const page = (d.pages ?? []).find((p) => p.originalPageIndex === pageIndex)
        if (!page) continue
        const hidden = {
          id: ctx.uuid(),
          type: 'text',
          name,
          pageNumber: pageIndex,
          x: 0,
          y: 0,
          width: 0,
          height: 0,
          value,
          required: false,
          readOnly: false,
          edited: true,
        }
        store.setFormFields(d.id, page.pageNumber, [...(page.formFields ?? []), hidden])
      }
      written++
    }
    if (written) store.updateDocument(d.id, { isModified: true })
    return written
  }

  async function fillMyDetails() {
    const d = store.activeDocument
    if (!d?.data || ctx.refuseForXfa(d)) return
    const pagesThere = new Set((d.pages ?? []).map((p) => p.originalPageIndex))
    const scan = async (details) => {
      const fields = await (ctx.listFields ?? (await loadEditing()).listFillableTextFields)(d.data)
      for (const f of fields) {
        const held = valueOfKey(d.pages, f.name)
        if (typeof held === 'string') f.value = held
      }
      return proposals(fields, details, pagesThere)
    }
    const saveDetails = (details) => ctx.settings?.writeJson?.(DETAILS_KEY, details)
    const goToPage = (pageIndex) => {
      const page = d.pages.find((p) => p.originalPageIndex === pageIndex)
      if (page) store.setCurrentPage(d.id, page.pageNumber)
    }
    const answer = await ctx.dialogs.open('formAutofill', { details: readDetails(), saveDetails, scan, goToPage })
    if (answer?.kind !== 'fill' || !answer.matches.length) return
    const count = writeDetails(d, answer.matches)
    ctx.viewer?.()?.refreshFormFieldValues()
    messages.showInfo(t('autofill.filled', { count }))
  }

  return { editFormFields, editFormField, fillMyDetails, readDetails }
}
