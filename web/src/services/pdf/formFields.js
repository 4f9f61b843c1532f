// Form fields at save time: the values typed into the document's own fields,
// real fields made from the designer's marks, and fields whose widgets came
// with copied pages. Also the listing of fillable text fields for autofill.
import {
  PDFArray,
  PDFCheckBox,
  PDFDict,
  PDFDropdown,
  PDFHexString,
  PDFName,
  PDFNumber,
  PDFOptionList,
  PDFRadioGroup,
  PDFRef,
  PDFString,
  PDFTextField,
  grayscale,
  rgb,
} from 'pdf-lib'
import { drawFieldAppearances, isHiddenField } from './fieldAppearance.js'
import { openPdf } from './pdfService.js'
import { frameOfPage } from './pageBoxes.js'
import { rectToUser } from '../pageFrame.js'

const lookup = (ctx, v) => (v instanceof PDFRef ? ctx.lookup(v) : v)

function fieldsArray(form) {
  const dict = form.acroForm.dict
  let fields = dict.lookup(PDFName.of('Fields'))
  if (!(fields instanceof PDFArray)) {
    fields = form.doc.context.obj([])
    dict.set(PDFName.of('Fields'), fields)
  }
  return fields
}

// Adds the top-most field of every widget on the pages that the form does not list yet.
export function registerCopiedFields(doc, pages = doc.getPages()) {
  try {
    const ctx = doc.context
    const form = doc.getForm()
    const fields = fieldsArray(form)
    const listed = new Set(fields.asArray().map((r) => (r instanceof PDFRef ? r.tag : r)))
    let added = 0
    for (const page of pages) {
      const annots = page.node.Annots()
      if (!(annots instanceof PDFArray)) continue
      for (const entry of annots.asArray()) {
        const widget = lookup(ctx, entry)
        if (!(widget instanceof PDFDict) || widget.lookup(PDFName.of('Subtype')) !== PDFName.of('Widget')) continue
        // Copied widgets point at a copy of their old page; they belong to this one.
        if (widget.has(PDFName.of('P'))) widget.set(PDFName.of('P'), page.ref)
        let top = entry
        const seen = new Set()
        for (;;) {
          const dict = lookup(ctx, top)
          const parent = dict instanceof PDFDict ? dict.get(PDFName.of('Parent')) : null
          if (!(parent instanceof PDFRef) || seen.has(parent.tag)) break
          seen.add(parent.tag)
          top = parent
        }
        if (!(top instanceof PDFRef) || listed.has(top.tag)) continue
        listed.add(top.tag)
        fields.push(top)
        added++
      }
    }
    return added
  } catch (err) {
    console.error('Could not register copied form fields:', err)
    return 0
  }
}

// A list box's choice: /V the chosen export values (an array when several), /I their indices.
function setListValue(field, v) {
  const wanted = Array.isArray(v.value) ? v.value.filter((x) => typeof x === 'string') : typeof v.value === 'string' && v.value !== '' ? [v.value] : null
  if (!wanted) return false
  const raw = field.acroField.getOptions()
  const exportOf = (o) => (o.value ?? o.display).decodeText()
  const displayOf = (o) => (o.display ?? o.value).decodeText()
  const found = (w) => {
    const i = raw.findIndex((o) => exportOf(o) === w)
    return i >= 0 ? i : raw.findIndex((o) => displayOf(o) === w)
  }
  let indices = [...new Set(wanted.map(found).filter((i) => i >= 0))].sort((a, b) => a - b)
  if (!field.isMultiselect()) indices = indices.slice(0, 1)
  const chosen = indices.map((i) => exportOf(raw[i]))
  const dict = field.acroField.dict
  const before = field.getSelected()
  const oldIndices = dict.lookup(PDFName.of('I'))
  const sameIndices =
    oldIndices instanceof PDFArray
      ? oldIndices
          .asArray()
          .map((n) => n.asNumber?.())
          .join() === indices.join()
      : true
  if (before.length === chosen.length && before.every((x, i) => x === chosen[i]) && sameIndices) return false
  const values = indices.map((i) => raw[i].value ?? raw[i].display)
  const ctx = field.doc.context
  if (!values.length) dict.delete(PDFName.of('V'))
  else dict.set(PDFName.of('V'), values.length === 1 ? values[0] : ctx.obj(values))
  if (indices.length) dict.set(PDFName.of('I'), ctx.obj(indices))
  else dict.delete(PDFName.of('I'))
  return true
}

// Answers whether the field's value changed.
function setValue(form, field, v) {
  switch (v.type) {
    case 'text':
    case 'multiline':
      if (typeof v.value === 'string' && field instanceof PDFTextField && v.value !== (field.getText() ?? '')) {
        field.setText(v.value)
        return true
      }
      return false
    case 'checkbox':
      if (field instanceof PDFCheckBox && field.isChecked() !== Boolean(v.value)) {
        if (v.value) field.check()
        else field.uncheck()
        return true
      }
      return false
    case 'radio': {
      if (v.value !== true || !v.radioGroup) return false
      const group = form.getFieldMaybe(v.radioGroup) ?? field
      if (!(group instanceof PDFRadioGroup)) return false
      const u = String((v.exportValues ?? [])[0] ?? '')
      const options = group.getOptions()
      let option = options.includes(u) ? u : null
      if (option === null && /^\d+$/.test(u) && Number(u) < options.length) option = options[Number(u)]
      if (option === null) {
        console.warn(`Radio export value ${u} not in group ${v.radioGroup}: ${options.join(', ')}`)
        return false
      }
      if (group.getSelected() === option) return false
      group.select(option)
      return true
    }
    case 'dropdown': {
      if (field instanceof PDFOptionList) return setListValue(field, v)
      if (typeof v.value !== 'string' || v.value === '' || !(field instanceof PDFDropdown)) return false
      let wanted = v.value
      if (Array.isArray(v.exportValues) && Array.isArray(v.options)) {
        const i = v.exportValues.indexOf(wanted)
        if (i >= 0 && typeof v.options[i] === 'string') wanted = v.options[i]
      }
      const selected = field.getSelected()
      if (selected.length === 1 && selected[0] === wanted) return false
      field.select(wanted)
      return true
    }
    default:
      return false
  }
}

// Values the viewer read from the file and nobody changed carry edited: false;
// they, and hidden fields, are left as the file has them. A flattened copy
// shows every value as the viewer shows it (calculated ones too).
const toWrite = (shown) => (v) => (shown || v.edited !== false) && !v.hidden

// Whether a save of these page records writes any field value.
export const writesFormValues = (records) => (records ?? []).some((p) => (p.formFields ?? []).some(toWrite(false)))

// Designer fields made in a document wait here for their appearances.
const madeFields = new WeakMap()

// Check boxes and radio buttons switch between the states their widgets draw;
// only a widget without such states gets one drawn.
function lacksStates(field) {
  return field.acroField.getWidgets().some((w) => !(w.getAppearances()?.normal instanceof PDFDict))
}

// records: the page records, each with its formFields values; shown: write
// every value as shown, not only the changed ones (for flattened copies).
export async function applyFormValues(doc, records, { shown = false } = {}) {
  try {
    const values = (records ?? []).flatMap((p) => p.formFields ?? [])
    const made = madeFields.get(doc) ?? []
    madeFields.delete(doc)
    // A rebuilt document without values gets no empty form of its own.
    if (!values.length && !made.length && !doc.catalog.has(PDFName.of('AcroForm'))) return
    const form = doc.getForm()
    form.deleteXFA()
    if (!form.getFields().length && values.length) registerCopiedFields(doc)
    if (!form.getFields().length) return
    const changed = new Set(made)
    for (const v of values.filter(toWrite(shown))) {
      try {
        const field = form.getFieldMaybe(v.name) ?? (v.type === 'radio' && v.radioGroup ? form.getFieldMaybe(v.radioGroup) : undefined)
        if (!field || isHiddenField(doc.context, field)) continue
        if (setValue(form, field, v)) changed.add(field)
      } catch (err) {
        console.error(`Could not set form field ${v.name}:`, err)
      }
    }
    try {
      for (const field of changed) if ((field instanceof PDFCheckBox || field instanceof PDFRadioGroup) && lacksStates(field)) field.defaultUpdateAppearances()
      await drawFieldAppearances(form, [...changed])
    } catch (err) {
      console.error('Could not update field appearances (values are still saved):', err)
    }
  } catch (err) {
    console.error('Could not fill form fields:', err)
  }
}

const GREY = rgb(0.45, 0.45, 0.45)
const safeName = (name) => String(name || 'field').replace(/[.[\]]/g, '_')

// The widget's place in the page's own space (its boxes and user unit).
function widgetBox(mark, frame) {
  let { x, y, width: w, height: h } = mark
  if (mark.fieldType === 'checkbox' || mark.fieldType === 'radio') {
    const side = Math.min(w, h)
    y += (h - side) / 2
    w = side
    h = side
  }
  const [x0, y0, x1, y1] = rectToUser(frame, { x, y, width: w, height: h })
  return { x: x0, y: y0, width: x1 - x0, height: y1 - y0, borderColor: GREY, borderWidth: 1 / frame.unit, backgroundColor: rgb(1, 1, 1) }
}

function flags(field, mark) {
  if (mark.required) field.enableRequired()
  if (mark.readOnly) field.enableReadOnly()
}

function jsAction(ctx, code) {
  return ctx.obj({ S: 'JavaScript', JS: PDFHexString.fromText(code) })
}

const FORMATS = {
  number: ['AFNumber_Format(2, 0, 0, 0, "", true);', 'AFNumber_Keystroke(2, 0, 0, 0, "", true);'],
  date: ['AFDate_FormatEx("yyyy-mm-dd");', 'AFDate_KeystrokeEx("yyyy-mm-dd");'],
}

function signatureField(doc, form, page, name, box, mark) {
  const ctx = doc.context
  const dict = ctx.obj({
    Type: 'Annot',
    Subtype: 'Widget',
    FT: 'Sig',
    T: PDFString.of(name),
    Rect: [box.x, box.y, box.x + box.width, box.y + box.height],
    F: 4,
    P: page.ref,
    MK: ctx.obj({ BC: [0.45, 0.45, 0.45] }),
  })
  if (mark.required) dict.set(PDFName.of('Ff'), PDFNumber.of(2))
  const ref = ctx.register(dict)
  page.node.addAnnot(ref)
  fieldsArray(form).push(ref)
}

// designer: [{page, mark}] with page numbers as shown; records: page records in
// saved order; savedIndex: position in the records -> page index in the document.
// Answers the names of the fields that could not be made.
export function createDesignerFields(doc, records, savedIndex, designer) {
  const form = doc.getForm()
  const taken = new Set(form.getFields().map((f) => f.getName()))
  const unique = (base) => {
    let name = safeName(base)
    for (let n = 2; taken.has(name); n++) name = `${safeName(base)}_${n}`
    taken.add(name)
    return name
  }
  const ordered = designer
    .map((d, i) => ({ ...d, i }))
    .sort((a, b) => {
      const ta = Number.isFinite(a.mark.tabIndex) ? a.mark.tabIndex : Infinity
      const tb = Number.isFinite(b.mark.tabIndex) ? b.mark.tabIndex : Infinity
      return ta === tb ? a.i - b.i : ta - tb
    })
  const pages = doc.getPages()
  const groups = new Map()
  const made = madeFields.get(doc) ?? []
  madeFields.set(doc, made)
  // Names of the fields that could not be made.
  const failed = []
  for (const { page: number, mark } of ordered) {
    const position = records.findIndex((p) => p.pageNumber === number)
    const page = position < 0 ? null : pages[savedIndex(position)]
    if (!page || !(mark.width > 0) || !(mark.height > 0)) continue
    const frame = frameOfPage(page)
    const box = widgetBox(mark, frame)
    try {
      switch (mark.fieldType) {
        case 'radio': {
          const key = mark.fieldName || 'field'
          let group = groups.get(key)
          if (!group) {
            group = { field: form.createRadioGroup(unique(key)), count: 0 }
            flags(group.field, mark)
            groups.set(key, group)
          }
          const option = String(mark.exportValue ?? '').trim() || `choice_${group.count + 1}`
          group.count++
          group.field.addOptionToPage(option, page, box)
          if (mark.fieldChecked) group.field.select(option)
          break
        }
        case 'signature':
          signatureField(doc, form, page, unique(mark.fieldName), box, mark)
          break
        case 'checkbox': {
          const field = form.createCheckBox(unique(mark.fieldName))
          flags(field, mark)
          field.addToPage(page, box)
          if (mark.fieldChecked) field.check()
          break
        }
        case 'dropdown': {
          const field = form.createDropdown(unique(mark.fieldName))
          const options = (mark.fieldOptions ?? []).filter((o) => typeof o === 'string' && o.trim())
          if (options.length) field.addOptions(options)
          flags(field, mark)
          field.addToPage(page, box)
          try {
            if (options.includes(mark.fieldValue)) field.select(mark.fieldValue)
          } catch {
            // the field stands without its first choice
          }
          made.push(field)
          break
        }
        default: {
          const field = form.createTextField(unique(mark.fieldName))
          if (mark.multiline) field.enableMultiline()
          flags(field, mark)
          if (mark.maxLength > 0) field.setMaxLength(Math.floor(mark.maxLength))
          const format = FORMATS[mark.fieldFormat]
          if (format) {
            const ctx = doc.context
            field.acroField.dict.set(PDFName.of('AA'), ctx.obj({ F: jsAction(ctx, format[0]), K: jsAction(ctx, format[1]) }))
          }
          field.addToPage(page, { ...box, textColor: grayscale(0) })
          // The size goes into the appearance string, which placing the field writes.
          if (mark.fontSize) field.setFontSize(mark.fontSize / frame.unit)
          try {
            if (mark.fieldValue) field.setText(mark.fieldValue)
          } catch {
            // too long for its maximum: the field stays empty
          }
          made.push(field)
        }
      }
    } catch (err) {
      console.error(`Could not create form field ${mark.fieldName}:`, err)
      failed.push(mark.fieldName ?? '')
    }
  }
  return failed
}

// Removes the named fields; answers how many went.
export function removeFields(doc, names) {
  const form = doc.getForm()
  let removed = 0
  for (const name of names) {
    const field = form.getFieldMaybe(name)
    if (!field) continue
    form.removeField(field)
    removed++
  }
  if (removed) {
    const ctx = doc.context
    for (const page of doc.getPages()) {
      const annots = page.node.Annots()
      if (!(annots instanceof PDFArray)) continue
      for (let i = annots.size() - 1; i >= 0; i--) {
        const entry = annots.get(i)
        if (entry instanceof PDFRef && !ctx.lookup(entry)) annots.remove(i)
      }
    }
  }
  return removed
}

// Fillable text fields with a guessed label, for the autofill dialog.
export async function listFillableTextFields(bytes, open = openPdf) {
  const task = open(bytes)
  const pdf = await task.promise
  const out = []
  try {
    for (let n = 1; n <= pdf.numPages; n++) {
      const page = await pdf.getPage(n)
      const widgets = (await page.getAnnotations()).filter((a) => a.subtype === 'Widget' && a.fieldType === 'Tx' && !a.readOnly && !a.hidden && a.fieldName)
      if (!widgets.length) continue
      const content = await page.getTextContent()
      const items = content.items
        .filter((it) => typeof it.str === 'string' && it.str.trim())
        .map((it) => ({ text: it.str.trim(), x: it.transform[4], y: it.transform[5], right: it.transform[4] + (it.width ?? 0) }))
      for (const f of widgets) {
        const [x0, y0, , y1] = f.rect
        const record = {
          name: f.fieldName,
          label: guessLabel(items, x0, y0, y1),
          pageIndex: n - 1,
          value: typeof f.fieldValue === 'string' ? f.fieldValue : '',
        }
        if (typeof f.alternativeText === 'string' && f.alternativeText.trim()) record.tooltip = f.alternativeText
        if (f.maxLen > 0) record.maxLength = f.maxLen
        out.push(record)
      }
    }
  } finally {
    await task.destroy().catch(() => {})
  }
  return out.map(({ name, tooltip, label, pageIndex, maxLength, value }) => ({
    name,
    ...(tooltip ? { tooltip } : {}),
    label,
    pageIndex,
    ...(maxLength ? { maxLength } : {}),
    value,
  }))
}

function guessLabel(items, x0, y0, y1) {
  const left = items.filter((it) => it.y >= y0 - 3 && it.y <= y1 + 3 && it.right <= x0 + 3 && x0 - it.right < 220)
  if (left.length) {
    const byRight = [...left].sort((a, b) => b.right - a.right)
    const first = byRight[0]
    const added = [first]
    for (const it of byRight.slice(1)) {
      const last = added[added.length - 1]
      if (last.x - it.right < 15 && Math.abs(it.y - first.y) <= 3) added.push(it)
    }
    return added
      .sort((a, b) => a.x - b.x)
      .map((it) => it.text)
      .join(' ')
      .trim()
  }
  const above = items.filter((it) => it.y > y1 - 2 && it.y - y1 < 18 && Math.abs(it.x - x0) <= 30)
  if (above.length) {
    const lowest = Math.min(...above.map((it) => it.y))
    return above
      .filter((it) => it.y - lowest <= 3)
      .sort((a, b) => a.x - b.x)
      .map((it) => it.text)
      .join(' ')
      .trim()
  }
  return ''
}
