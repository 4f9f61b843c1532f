// The File menu's commands.
import { FilePlus } from 'lucide-vue-next'
import { hasDoc, hasView } from './rules.js'

/** @param {ReturnType<typeof import('./registry.js').createRegistry>} registry */
export default function registerFileCommands(registry) {
  registry.register([
    { id: 'new-document', label: 'menu.newBlank', run: (ctx) => ctx.flows.pages.newDocument() },
    { id: 'new-from-images', label: 'menu.newFromImages', run: (ctx) => ctx.flows.pages.imagesToPdf() },
    { id: 'open-document', label: 'menu.open', shortcut: 'Ctrl+O', run: (ctx) => ctx.flows.opening.openFileDialog() },
    { id: 'open-recent', label: 'menu.openRecent', run: (ctx, path) => ctx.flows.opening.openRecent(path) },
    {
      id: 'add-pages',
      label: 'menu.addPages',
      enabled: hasDoc,
      run: (ctx) => ctx.flows.pages.addPages(),
      icon: FilePlus,
      toolbar: { label: 'toolbar.addPages', class: 'add-pages' },
    },
    { id: 'save-document', label: 'menu.save', shortcut: 'Ctrl+S', whileTyping: true, enabled: hasView, run: (ctx) => ctx.flows.save.save() },
    { id: 'save-as', label: 'menu.saveAs', shortcut: 'Ctrl+Shift+S', whileTyping: true, enabled: hasView, run: (ctx) => ctx.flows.save.saveAs() },
    {
      id: 'close-document',
      label: 'menu.close',
      shortcut: 'Ctrl+W',
      whileTyping: true,
      enabled: hasView,
      run: (ctx, id) => ctx.flows.closing.closeDocument(typeof id === 'string' ? id : undefined),
    },
    { id: 'quit', label: 'menu.quit', shortcut: 'Ctrl+Q', whileTyping: true, run: (ctx) => ctx.win.requestClose() },
  ])
}
