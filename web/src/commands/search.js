// The Search menu's commands.
import { hasDoc } from './rules.js'

const hasResults = (ctx) => hasDoc(ctx) && ctx.store.hasSearchResults
const focusSearch = () => document.querySelector('.search-input')?.focus()

/** @param {ReturnType<typeof import('./registry.js').createRegistry>} registry */
export default function registerSearchCommands(registry) {
  registry.register([
    { id: 'find', label: 'menu.find', shortcut: 'Ctrl+F', enabled: hasDoc, run: focusSearch },
    // The keys step through results whenever there are some, from a text field too.
    { id: 'find-next', label: 'menu.findNext', shortcut: 'Ctrl+G', whileTyping: true, enabled: hasResults, run: (ctx) => ctx.header()?.step(1) },
    { id: 'find-previous', label: 'menu.findPrevious', shortcut: 'Ctrl+Shift+G', whileTyping: true, enabled: hasResults, run: (ctx) => ctx.header()?.step(-1) },
  ])
}
