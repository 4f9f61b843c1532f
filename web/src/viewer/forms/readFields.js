// Field records from the widget annotations pdf.js reports for a page.
import { calculationDependencies } from './calculations.js'

function fieldType(a) {
  switch (a.fieldType) {
    case 'Tx':
      return a.multiLine ? 'multiline' : 'text'
    case 'Btn':
      return a.checkBox ? 'checkbox' : a.radioButton ? 'radio' : 'button'
    case 'Ch':
      return 'dropdown'
    case 'Sig':
      return 'signature'
    default:
      return 'text'
  }
}

function cssColour(c) {
  if (!c || c.length < 3) return undefined
  const [r, g, b] = [...c].slice(0, 3).map((v) => Math.round(v <= 1 && [...c].every((x) => x <= 1) ? v * 255 : v))
  return `rgb(${r}, ${g}, ${b})`
}

const script = (list) => (Array.isArray(list) && list.length ? list.join('\n') : undefined)

/**
 * @param {object[]} annotations pdf.js annotation data of one page
 * @param {{pageIndex: number, viewport: object, zoom: number, known?: object[], newId: () => string, calculationOrder?: string[]}} ctx
 *   viewport: the page unrotated at zoom, so each field's box is in the page's unrotated frame
 */
export function readPageFields(annotations, { pageIndex, viewport, zoom, known = [], newId, calculationOrder = [] }) {
  const fields = []
  for (const a of annotations ?? []) {
    if (a.subtype !== 'Widget' || !a.fieldType) continue
    const type = fieldType(a)
    const [x1, y1, x2, y2] = viewport.convertToViewportRectangle(a.rect)
    const name = a.fieldName ?? ''
    let exportValues
    let options
    if (type === 'dropdown') {
      const opts = a.options ?? []
      options = opts.map((o) => o.displayValue ?? o.exportValue ?? '')
      exportValues = opts.map((o) => o.exportValue ?? o.displayValue ?? '')
    } else if (type === 'checkbox') exportValues = [a.exportValue ?? 'Yes']
    else if (type === 'radio') exportValues = [a.buttonValue ?? a.exportValue]
    const stored = known.find((f) => f.id === a.id) ?? (type !== 'radio' ? known.find((f) => f.name && f.name === name) : undefined)
    // A list box that lets several entries be chosen keeps them all.
    const multiSelect = type === 'dropdown' && !a.combo && Boolean(a.multiSelect)
    let value
    if (stored && stored.value !== undefined) value = stored.value
    else if (multiSelect) value = (Array.isArray(a.fieldValue) ? a.fieldValue : a.fieldValue ? [a.fieldValue] : []).map(String)
    else if (type === 'checkbox') value = a.fieldValue != null && (a.fieldValue === a.exportValue || a.fieldValue === 'Yes')
    else if (type === 'radio') value = a.fieldValue != null && a.fieldValue === a.buttonValue
    else if (Array.isArray(a.fieldValue)) value = String(a.fieldValue[0] ?? '')
    else value = a.fieldValue ?? ''
    const record = {
      id: a.id || newId(),
      type,
      name,
      pageNumber: pageIndex,
      x: Math.min(x1, x2) / zoom,
      y: Math.min(y1, y2) / zoom,
      width: Math.abs(x2 - x1) / zoom,
      height: Math.abs(y2 - y1) / zoom,
      value,
      defaultValue: a.defaultFieldValue ?? '',
      maxLength: a.maxLen || undefined,
      required: Boolean(a.required),
      readOnly: Boolean(a.readOnly),
      multiline: Boolean(a.multiLine),
      comb: Boolean(a.comb),
      fontSize: 12,
      calculationOrder: calculationOrder.indexOf(a.id) + 1 || 0,
      // Only what the person changes (or a calculation changes because of it) is written back.
      edited: Boolean(stored?.edited),
    }
    if (multiSelect) record.multiSelect = true
    if (a.hidden) record.hidden = true
    if (options) record.options = options
    if (exportValues) record.exportValues = exportValues
    if (type === 'radio') record.radioGroup = name
    const background = cssColour(a.backgroundColor)
    const border = cssColour(a.borderColor)
    if (background) record.backgroundColor = background
    if (border) record.borderColor = border
    try {
      const actions = a.actions ?? {}
      record.calculationScript = script(actions.Calculate)
      record.formatScript = script(actions.Format)
      record.validateScript = script(actions.Validate)
      record.dependencies = calculationDependencies(record.calculationScript ?? '')
    } catch (err) {
      console.error('Error extracting form field actions:', err)
    }
    fields.push(record)
  }
  return fields
}

// Names used by fields of different kinds (radio buttons of one group are one kind).
export function conflictingNames(fields) {
  const kinds = new Map()
  for (const f of fields) {
    if (!f.name) continue
    const kind = f.type === 'multiline' ? 'text' : f.type
    if (!kinds.has(f.name)) kinds.set(f.name, new Set())
    kinds.get(f.name).add(kind)
  }
  return [...kinds].filter(([, set]) => set.size > 1).map(([name]) => name)
}
