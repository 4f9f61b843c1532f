// Every annotation tool once: its command's labels and icon, the kind of
// handler that takes its presses on the page, and the traits the handlers,
// the toolbar and the keys read. A tool's behaviour is changed here.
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

/**
 * @typedef {object} Tool
 * @property {string} name what the store's current tool holds
 * @property {'pointer'|'comment'|'draw'|'text'|'place'|'eraser'|'measure'} kind the handler that takes its presses
 * @property {string} label the toolbar's label; also the menu's when menuLabel is absent
 * @property {string} [menuLabel] the Tools menu's label
 * @property {object} [icon] a lucide-vue-next component
 * @property {string} group the toolbar's run of tools it belongs to
 * @property {boolean} [pointer] toolbar presses pick it without toggling
 * @property {boolean} [needsDoc] its command wants an open document even from the menu
 * @property {boolean} [command] false for a tool only the program sets
 * @property {boolean} [passive] the layer lets presses through to the page
 * @property {'crosshair'|'text'} [cursor] the pointer over the page
 * @property {boolean} [snapping] drawn boxes snap to the page's text lines
 * @property {boolean} [fromSelection] picking it marks up the page's text selection
 * @property {boolean} [url] its boxes become links once a web address is given
 * @property {string} [record] the mark type it draws, when not its name
 * @property {string} [colour] a fixed colour instead of the toolbar's
 * @property {number} [opacity] a fixed opacity instead of the toolbar's
 * @property {'box'|'line'|'stroke'} [shape] how a drag spans the drawn record
 * @property {boolean} [fill] draws solid or outlined, from the toolbar
 * @property {boolean} [stroke] its stroke width is the toolbar's, stepped with [ and ]
 * @property {boolean} [colourSetting] the toolbar shows the colour
 * @property {boolean} [textColour] the toolbar's colour is the text colour
 * @property {boolean} [font] the toolbar shows font and size
 * @property {string} [field] the form field type it places
 * @property {string} [place] what a press places: 'picture', 'stamp' or 'signature'
 * @property {string} [measure] the measurement kind
 * @property {'line'|'poly'} [measureShape] a dragged line or clicked points
 * @property {boolean} [calibrate] the line sets the scale instead of making a mark
 */

/** @type {Tool[]} in toolbar order */
export const TOOLS = [
  {
    name: 'select',
    kind: 'pointer',
    group: 'pointer',
    menuLabel: 'menu.toolSelect',
    label: 'toolbar.selectMove',
    icon: MousePointer2,
    pointer: true,
    passive: true,
  },
  { name: 'hand', kind: 'pointer', group: 'pointer', label: 'toolbar.hand', icon: Hand, pointer: true, passive: true },
  markup('highlight', 'menu.toolHighlight', 'toolbar.highlight', Highlighter),
  markup('underline', 'menu.toolUnderline', 'toolbar.underline', Underline),
  markup('strikethrough', 'menu.toolStrikethrough', 'toolbar.strikethrough', Strikethrough),
  { name: 'edit-text', kind: 'pointer', group: 'markup', label: 'toolbar.editText', icon: PencilLine, passive: true, textColour: true },
  { name: 'edit-object', kind: 'pointer', group: 'markup', label: 'toolbar.editObject', icon: SquareMousePointer, passive: true },
  { name: 'comment', kind: 'comment', group: 'markup', label: 'toolbar.comment', icon: MessageSquare, passive: true },
  {
    name: 'text',
    kind: 'text',
    group: 'drawing',
    cursor: 'text',
    menuLabel: 'menu.toolText',
    label: 'toolbar.text',
    icon: Type,
    colourSetting: true,
    textColour: true,
    font: true,
  },
  shape('freehand', 'menu.toolFreehand', 'toolbar.freehand', Pencil, { shape: 'stroke', stroke: true }),
  shape('rectangle', 'menu.toolRectangle', 'toolbar.rectangle', RectangleHorizontal, { fill: true }),
  shape('circle', 'menu.toolCircle', 'toolbar.circle', Circle, { fill: true }),
  shape('arrow', 'menu.toolArrow', 'toolbar.arrow', MoveUpRight, { shape: 'line', stroke: true }),
  {
    name: 'link',
    kind: 'draw',
    group: 'inserting',
    label: 'toolbar.link',
    icon: Link,
    snapping: true,
    fromSelection: true,
    url: true,
    colour: '#0066CC',
    opacity: 0.25,
    shape: 'box',
  },
  { name: 'image', kind: 'place', group: 'inserting', label: 'toolbar.image', icon: Image, place: 'picture' },
  { name: 'stamp', kind: 'place', group: 'inserting', label: 'toolbar.stamp', icon: Stamp, place: 'stamp' },
  { name: 'signature', kind: 'place', group: 'inserting', label: 'toolbar.signature', icon: Signature, place: 'signature' },
  { name: 'eraser', kind: 'eraser', group: 'removing', cursor: 'crosshair', menuLabel: 'menu.toolEraser', label: 'toolbar.eraser', icon: Eraser },
  {
    name: 'redact',
    kind: 'draw',
    group: 'removing',
    cursor: 'crosshair',
    label: 'toolbar.redactSecure',
    icon: SquareDashed,
    record: 'redaction',
    colour: '#000000',
    opacity: 1,
    shape: 'box',
  },
  formTool('form-text', 'toolbar.formTextField', TextCursorInput, 'text'),
  formTool('form-checkbox', 'toolbar.formCheckbox', SquareCheck, 'checkbox'),
  formTool('form-dropdown', 'toolbar.formDropdown', ChevronDown, 'dropdown'),
  formTool('form-radio', 'toolbar.formRadio', CircleDot, 'radio'),
  formTool('form-signature', 'toolbar.formSignature', PenTool, 'signature'),
  measureTool('measure-distance', 'menu.measureDistance', Ruler, 'distance', 'line'),
  measureTool('measure-perimeter', 'menu.measurePerimeter', Pentagon, 'perimeter', 'poly'),
  measureTool('measure-area', 'menu.measureArea', Shapes, 'area', 'poly'),
  // Set by the scale dialog while a known length is drawn.
  {
    name: 'measure-calibrate',
    kind: 'measure',
    group: 'measuring',
    cursor: 'crosshair',
    label: 'menu.measureScale',
    command: false,
    measure: 'distance',
    measureShape: 'line',
    calibrate: true,
  },
]

function markup(name, menuLabel, label, icon) {
  return { name, kind: 'draw', group: 'markup', menuLabel, label, icon, snapping: true, fromSelection: true, shape: 'box', colourSetting: true }
}
function shape(name, menuLabel, label, icon, traits) {
  return { name, kind: 'draw', group: 'drawing', menuLabel, label, icon, shape: 'box', colourSetting: true, cursor: 'crosshair', ...traits }
}
function formTool(name, label, icon, field) {
  return { name, kind: 'draw', group: 'forms', label, icon, record: 'formfield', colour: '#1A73E8', opacity: 1, shape: 'box', field }
}
function measureTool(name, label, icon, measure, measureShape) {
  return { name, kind: 'measure', group: 'measuring', cursor: 'crosshair', menuLabel: label, label, icon, needsDoc: true, measure, measureShape }
}

const byName = new Map(TOOLS.map((t) => [t.name, t]))
const NONE = Object.freeze({ name: '', kind: 'pointer', group: '', label: '', passive: true })

/** The catalogue's entry for a tool name; an unknown name lets presses through. */
export const toolNamed = (name) => byName.get(name) ?? NONE

// The tools a person picks from the menus and the toolbar.
export const COMMAND_TOOLS = TOOLS.filter((t) => t.command !== false)

// The first tool of each of the toolbar's runs after the first.
export function groupStarts(tools = COMMAND_TOOLS) {
  const marks = tools.filter((t) => !t.pointer)
  return new Set(marks.filter((t, i) => i > 0 && t.group !== marks[i - 1].group).map((t) => t.name))
}

// Which settings the toolbar shows for a tool, and which colour the colour
// button stands for; a text box being edited counts as a text tool.
export function toolSettingsFor(name, editingText = false) {
  const t = toolNamed(name)
  return {
    colour: !!t.colourSetting || editingText,
    colourKey: t.textColour || editingText ? 'textColor' : 'color',
    fill: !!t.fill,
    font: !!t.font || editingText,
    stroke: !!t.stroke,
  }
}
