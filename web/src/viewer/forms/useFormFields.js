// The viewer's form state: field records per page, the shown values, the
// prefilled set, changes from the controls and the calculations.
import { reactive, ref } from 'vue'
import { fieldHoldId } from '../../services/formValues.js'
import { conflictingNames, readPageFields } from './readFields.js'
import { runFieldCalculations } from './calculations.js'

export const INITIAL_CALCULATION_MS = 100

/**
 * @param {{app: object, document: () => object, fields: Map<number, object[]>, values: Record<string, unknown>, newId: () => string}} ctx
 */
export function useFormFields(ctx) {
  const { app, fields, values } = ctx
  const prefilled = reactive(new Set())
  const notice = ref(null)
  const mixed = reactive(new Set())
  let timer = null

  const doc = () => ctx.document()
  const allFields = () => [...fields.values()].flat()

  function say(key, params = {}) {
    notice.value = { key, params }
  }

  function readPage(page, annotations, viewport, zoom, calculationOrder) {
    const d = doc()
    const read = readPageFields(annotations, {
      pageIndex: page.originalPageIndex,
      viewport,
      zoom,
      known: page.formFields ?? [],
      newId: ctx.newId,
      calculationOrder: calculationOrder ?? [],
    })
    if (!read.length) return
    fields.set(page.originalPageIndex, read)
    for (const f of read) {
      values[f.id] = f.value
      if ((typeof f.value === 'string' || Array.isArray(f.value)) && f.value.length) prefilled.add(f.id)
    }
    const clash = conflictingNames(allFields())
    for (const name of clash) mixed.add(name)
    if (clash.length) say('formField.mixedTypes', { name: clash[0] })
    app.setFormFields(d.id, page.pageNumber, read)
    if (d.shared) refresh()
    scheduleInitial()
  }

  // The first calculation after fields arrive changes values without marking the document modified.
  function scheduleInitial() {
    clearTimeout(timer)
    timer = setTimeout(() => calculate(null, true), INITIAL_CALCULATION_MS)
  }

  function shownFields(page) {
    const designer = new Set(page.designerFields ?? [])
    return (fields.get(page.originalPageIndex) ?? []).filter((f) => !f.hidden && !designer.has(f.name))
  }

  function frozen(field) {
    const d = doc()
    if (field.readOnly || mixed.has(field.name)) return true
    if (!d?.shared) return false
    return Boolean(app.heldByOther(d.id, fieldHoldId(field)) || app.checkedOutBy?.[d.id])
  }
  const holder = (field) => (doc()?.shared ? app.heldByOther(doc().id, fieldHoldId(field)) : null)

  function change(field, value) {
    if (frozen(field)) return
    const d = doc()
    values[field.id] = value
    if (field.type === 'radio' && field.radioGroup) {
      app.updateRadioGroupValue(d.id, field.radioGroup, field.id)
      for (const f of fields.get(field.pageNumber) ?? []) if (f.type === 'radio' && f.radioGroup === field.radioGroup) values[f.id] = f.id === field.id
    } else {
      app.updateFormFieldValue(d.id, field.id, value, true)
    }
    calculate(field.name, false)
  }

  // A calculation the person's change caused counts as theirs; one that only
  // reworks what the file holds (the first run, a page read later) does not,
  // unless it reads a field the person changed.
  function calculate(changedName, initial) {
    const d = doc()
    if (!d) return
    const all = allFields()
    const edited = new Set(all.filter((f) => f.edited).map((f) => f.name))
    for (const { field, value } of runFieldCalculations(all, values, { changedName })) {
      const byPerson = !initial || (field.dependencies ?? []).some((name) => edited.has(name))
      app.updateFormFieldValue(d.id, field.id, value, byPerson)
      if (byPerson) edited.add(field.name)
    }
  }

  // The shown values from what the document's pages hold.
  function refresh() {
    for (const page of doc()?.pages ?? []) {
      for (const f of page.formFields ?? []) values[f.id] = f.value
    }
  }

  function reset() {
    clearTimeout(timer)
    prefilled.clear()
    mixed.clear()
    notice.value = null
  }

  return { prefilled, notice, readPage, shownFields, frozen, holder, change, calculate, refresh, reset, scheduleInitial, stop: () => clearTimeout(timer) }
}
