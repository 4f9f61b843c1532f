// Tools: one command per tool, for the Tools menu and the toolbar, and the
// document tools of the Tools menu.
import {
  ChevronDown,
  Circle,
  CircleDot,
  Eraser,
  Hand,
  Highlighter,
  Image,
  Link,
  MessageSquare,
  MousePointer2,
  MoveUpRight,
  PenTool,
  Pencil,
  PencilLine,
  Pentagon,
  RectangleHorizontal,
  Ruler,
  Shapes,
  Signature,
  SquareCheck,
  SquareDashed,
  SquareMousePointer,
  Stamp,
  Strikethrough,
  TextCursorInput,
  Type,
  Underline,
} from 'lucide-vue-next'
import { hasDoc } from './rules.js'

// name, menu label, toolbar label, icon; menu: whether the Tools menu lists it.
const TOOLS = [
  ['select', 'menu.toolSelect', 'toolbar.selectMove', MousePointer2],
  ['hand', null, 'toolbar.hand', Hand],
  ['highlight', 'menu.toolHighlight', 'toolbar.highlight', Highlighter],
  ['underline', 'menu.toolUnderline', 'toolbar.underline', Underline],
  ['strikethrough', 'menu.toolStrikethrough', 'toolbar.strikethrough', Strikethrough],
  ['edit-text', null, 'toolbar.editText', PencilLine],
  ['edit-object', null, 'toolbar.editObject', SquareMousePointer],
  ['comment', null, 'toolbar.comment', MessageSquare],
  ['text', 'menu.toolText', 'toolbar.text', Type],
  ['freehand', 'menu.toolFreehand', 'toolbar.freehand', Pencil],
  ['rectangle', 'menu.toolRectangle', 'toolbar.rectangle', RectangleHorizontal],
  ['circle', 'menu.toolCircle', 'toolbar.circle', Circle],
  ['arrow', 'menu.toolArrow', 'toolbar.arrow', MoveUpRight],
  ['link', null, 'toolbar.link', Link],
  ['image', null, 'toolbar.image', Image],
  ['stamp', null, 'toolbar.stamp', Stamp],
  ['signature', null, 'toolbar.signature', Signature],
  ['eraser', 'menu.toolEraser', 'toolbar.eraser', Eraser],
  ['redact', null, 'toolbar.redactSecure', SquareDashed],
  ['form-text', null, 'toolbar.formTextField', TextCursorInput],
  ['form-checkbox', null, 'toolbar.formCheckbox', SquareCheck],
  ['form-dropdown', null, 'toolbar.formDropdown', ChevronDown],
  ['form-radio', null, 'toolbar.formRadio', CircleDot],
  ['form-signature', null, 'toolbar.formSignature', PenTool],
  ['measure-distance', 'menu.measureDistance', 'menu.measureDistance', Ruler],
  ['measure-perimeter', 'menu.measurePerimeter', 'menu.measurePerimeter', Pentagon],
  ['measure-area', 'menu.measureArea', 'menu.measureArea', Shapes],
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
    icon,
    checked: current,
    // From the toolbar a second press on a drawing tool returns to "select".
    run: (ctx, how) => ctx.store.setTool(how === 'toggle' && current(ctx) ? 'select' : name),
    toolbar: {
      label: toolbarLabel,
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
    { id: 'repair-document', label: 'menu.repairDocument', enabled: hasDoc, run: (ctx) => ctx.flows.repair.repair() },
    { id: 'crop', label: 'menu.cropPages', enabled: hasDoc, run: (ctx) => ctx.flows.crop.enterCropMode() },
    { id: 'fill-my-details', label: 'menu.fillMyDetails', enabled: hasDoc, run: (ctx) => ctx.flows.forms.fillMyDetails() },
  ])
}
