// The menu bar's layout: command ids in order, separators and submenus. What
// each entry says, its shortcut and whether it is enabled come from the
// registry.
import { MARK_TOOLS, toolId } from './tools.js'

export const SEP = '-'
const tools = (...names) => names.map(toolId)

export const MENUS = [
  {
    id: 'file',
    key: 'menu.file',
    items: [
      'new-document', 'new-from-images', 'open-document', { submenu: 'recent', key: 'menu.openRecent' }, 'add-pages', SEP,
      'save-document', 'save-as', 'save-flatten', 'save-encrypted', SEP,
      'compress', 'export-pdf', 'batch', 'export-pdfa', 'edit-metadata', 'print', SEP,
      'office-library', 'document-history', 'sharing', SEP,
      'close-document', 'quit',
    ],
  },
  {
    id: 'edit',
    key: 'menu.edit',
    items: ['undo', 'redo', 'undo-history', SEP, 'cut', 'copy', 'paste-from-clipboard', 'delete', SEP, 'select-all', SEP, 'preferences'],
  },
  {
    id: 'view',
    key: 'menu.view',
    items: [
      'zoom-in', 'zoom-out', 'actual-size', 'fit-page', 'fit-width', 'set-default-zoom', SEP,
      'rotate-page', SEP, 'enhance-faint-writing', SEP, 'toggle-sidebar', SEP,
      { submenu: 'language', key: 'menu.language' }, { submenu: 'scale', key: 'menu.interfaceSize' }, { submenu: 'appearance', key: 'menu.pageAppearance' },
    ],
  },
  { id: 'search', key: 'menu.search', items: ['find', 'find-next', 'find-previous', 'find-replace'] },
  {
    id: 'tools',
    key: 'menu.tools',
    items: [
      ...tools('select'), SEP,
      ...tools('highlight', 'underline', 'strikethrough'), SEP,
      ...tools('text', 'freehand', 'rectangle', 'circle', 'arrow'), SEP,
      ...tools('eraser'), SEP,
      ...tools('measure-distance', 'measure-perimeter', 'measure-area'), 'measure-scale', SEP,
      'repair-document', 'crop', 'ocr', 'fill-my-details', 'header-footer', 'bates', 'find-and-redact', 'apply-redactions', 'remove-redaction-marks',
      'check-accessibility', 'compare', 'digital-signature', 'scan', SEP,
      'manage-signatures',
    ],
  },
  {
    id: 'help',
    key: 'menu.help',
    items: ['diagnostic-log', 'show-agreement', SEP, 'report-problem', 'default-app', 'check-for-updates', 'documentation', SEP, 'about'],
  },
]

// The toolbar's command buttons, group by group (the zoom box sits in "zoom").
export const TOOLBAR = {
  pointers: tools('select', 'hand'),
  marks: MARK_TOOLS.flatMap((id) => (id === toolId('redact') ? [id, 'apply-redactions'] : id === toolId('form-signature') ? [id, 'edit-form-fields'] : [id])),
  pages: ['add-pages', 'split', 'export-pdf'],
  zoom: ['zoom-out', 'zoom-box', 'zoom-in', 'fit-width', 'fit-page', 'two-page-view'],
  pageEdits: ['rotate-page', 'delete-page'],
  office: ['sharing', 'office-library'],
  view: ['toggle-sidebar'],
}
