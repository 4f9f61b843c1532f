// Tools: one command per tool, for the Tools menu and the toolbar, and the
// document tools of the Tools menu.
import { hasDoc, hasRedactions } from './rules.js'

// name, menu label, toolbar label, toolbar icon; menu: whether the Tools menu lists it.
const TOOLS = [
  ['select', 'menu.toolSelect', 'toolbar.selectMove', '↖'],
  ['hand', null, 'toolbar.hand', '✋'],
  ['highlight', 'menu.toolHighlight', 'toolbar.highlight', '🖍'],
  ['underline', 'menu.toolUnderline', 'toolbar.underline', 'U̲'],
  ['strikethrough', 'menu.toolStrikethrough', 'toolbar.strikethrough', 'S̶'],
  ['edit-text', null, 'toolbar.editText', '✏️'],
  ['edit-object', null, 'toolbar.editObject', '⬚'],
  ['comment', null, 'toolbar.comment', '💬'],
  ['text', 'menu.toolText', 'toolbar.text', 'T'],
  ['freehand', 'menu.toolFreehand', 'toolbar.freehand', '✎'],
  ['rectangle', 'menu.toolRectangle', 'toolbar.rectangle', '▭'],
  ['circle', 'menu.toolCircle', 'toolbar.circle', '◯'],
  ['arrow', 'menu.toolArrow', 'toolbar.arrow', '➚'],
  ['link', null, 'toolbar.link', '🔗'],
  ['image', null, 'toolbar.image', '🖼'],
  ['stamp', null, 'toolbar.stamp', '⎔'],
  ['signature', null, 'toolbar.signature', '✍'],
  ['eraser', 'menu.toolEraser', 'toolbar.eraser', '⌫'],
  ['redact', null, 'toolbar.redactSecure', '█'],
  ['form-text', null, 'toolbar.formTextField', '▤'],
  ['form-checkbox', null, 'toolbar.formCheckbox', '☑'],
  ['form-dropdown', null, 'toolbar.formDropdown', '▾'],
  ['form-radio', null, 'toolbar.formRadio', '◉'],
  ['form-signature', null, 'toolbar.formSignature', '✒'],
  ['measure-distance', 'menu.measureDistance', 'menu.measureDistance', '📏'],
  ['measure-perimeter', 'menu.measurePerimeter', 'menu.measurePerimeter', '⬠'],
  ['measure-area', 'menu.measureArea', 'menu.measureArea', '▰'],
]
const POINTERS = new Set(['select', 'hand'])
const MEASURING = new Set(['measure-distance', 'measure-perimeter', 'measure-area'])

export const toolId = (name) => `tool:${name}`
export const POINTER_TOOLS = TOOLS.filter(([n]) => POINTERS.has(n)).map(([n]) => toolId(n))
export const MARK_TOOLS = TOOLS.filter(([n]) => !POINTERS.has(n)).map(([n]) => toolId(n))

function toolCommand([name, label, toolbarLabel, icon]) {
  const current = (ctx) => ctx.store.currentTool === name
  return {
    id: toolId(name),
    label: label ?? toolbarLabel,
    enabled: MEASURING.has(name) ? hasDoc : undefined,
    checked: current,
    // From the toolbar a second press on a drawing tool returns to "select".
    run: (ctx, how) => ctx.store.setTool(how === 'toggle' && current(ctx) ? 'select' : name),
    toolbar: {
      label: toolbarLabel,
      icon,
      tool: name,
      arg: POINTERS.has(name) ? undefined : 'toggle',
      enabled: POINTERS.has(name) ? () => true : hasDoc,
      active: current,
    },
  }
}

/** @param {ReturnType<typeof import('./registry.js').createRegistry>} registry */
export default function registerToolCommands(registry) {
  registry.register(TOOLS.map(toolCommand))
  registry.register([
    {
      id: 'toggle-comment-tool',
      label: 'toolbar.comment',
      shortcut: 'Ctrl+M',
      run: (ctx) => ctx.store.setTool(ctx.store.currentTool === 'comment' ? 'select' : 'comment'),
    },
    { id: 'measure-scale', label: 'menu.measureScale' },
    { id: 'repair-document', label: 'menu.repairDocument', enabled: hasDoc },
    { id: 'crop', label: 'menu.cropPages', enabled: hasDoc, run: (ctx) => ctx.flows.crop.enterCropMode() },
    { id: 'ocr', label: 'menu.ocr', enabled: hasDoc },
    { id: 'fill-my-details', label: 'menu.fillMyDetails', enabled: hasDoc, run: (ctx) => ctx.flows.forms.fillMyDetails() },
    { id: 'header-footer', label: 'menu.headerFooter', enabled: hasDoc },
    { id: 'bates', label: 'menu.batesNumbering', enabled: hasDoc },
    { id: 'find-and-redact', label: 'menu.findAndRedact', enabled: hasDoc },
    { id: 'remove-redaction-marks', label: 'menu.removeRedactionMarks', enabled: hasRedactions },
    { id: 'check-accessibility', label: 'menu.checkAccessibility', enabled: hasDoc },
    { id: 'compare', label: 'menu.compareDocuments', enabled: hasDoc },
    { id: 'digital-signature', label: 'menu.digitalSignature', enabled: hasDoc },
    { id: 'scan', label: 'menu.scanDocument' },
    { id: 'manage-signatures', label: 'menu.manageSignatures' },
  ])
}
