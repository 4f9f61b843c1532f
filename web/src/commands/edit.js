// The Edit menu's commands.
import { historyStepLabel } from '../chrome/uiHelpers.js'
import { hasDoc } from './rules.js'

// Undo and redo act on the store even from a text field, but a tool that
// edits text handles its own.
const storeUndo = (e, ctx) => !(ctx.store.editingTextAnnotationId || e.target?.isContentEditable)

function stepLabel(list, withStep, bare) {
  return list.length ? { key: withStep, params: { step: historyStepLabel(list[list.length - 1]) } } : { key: bare }
}

/** @param {ReturnType<typeof import('./registry.js').createRegistry>} registry */
export default function registerEditCommands(registry) {
  registry.register([
    {
      id: 'undo',
      label: (ctx) => stepLabel(ctx.store.historyFor.undo, 'menu.undoStep', 'menu.undo'),
      shortcut: 'Ctrl+Z',
      whileTyping: storeUndo,
      enabled: (ctx) => ctx.store.canUndo,
      run: (ctx) => ctx.store.undo(),
    },
    {
      id: 'redo',
      label: (ctx) => stepLabel(ctx.store.historyFor.redo, 'menu.redoStep', 'menu.redo'),
      shortcut: 'Ctrl+Y',
      keys: ['Ctrl+Shift+Z'],
      whileTyping: storeUndo,
      enabled: (ctx) => ctx.store.canRedo,
      run: (ctx) => ctx.store.redo(),
    },
    { id: 'cut', label: 'menu.cut', shortcut: 'Ctrl+X' },
    { id: 'copy', label: 'menu.copy', shortcut: 'Ctrl+C' },
    {
      id: 'paste-from-clipboard',
      label: 'menu.pasteFromClipboard',
      shortcut: 'Ctrl+V',
      enabled: (ctx) => hasDoc(ctx) && ctx.store.clipboardItems.length > 0,
      // The newest clipping: its text, or the text of a mark that has some.
      run: (ctx) => {
        const [item] = ctx.store.clipboardItems
        const text = item?.type === 'annotation' ? item.annotation?.content : item?.content
        if (text) ctx.viewer?.()?.pasteTextFromClipboard(text)
      },
    },
    { id: 'delete', label: 'menu.delete', shortcut: 'Del' },
    { id: 'select-all', label: 'menu.selectAll', shortcut: 'Ctrl+A' },
  ])
}
