// Page organisation commands: the toolbar's Split and the welcome screen's Merge.
import { Scissors } from 'lucide-vue-next'
import { hasDoc } from './rules.js'

/** @param {ReturnType<typeof import('./registry.js').createRegistry>} registry */
export default function registerPageCommands(registry) {
  registry.register([
    { id: 'split', label: 'toolbar.split', enabled: hasDoc, run: (ctx) => ctx.flows.pages.split(), icon: Scissors, toolbar: { class: 'split' } },
    { id: 'merge-files', label: 'welcome.mergePdfs', run: (ctx) => ctx.flows.pages.merge() },
  ])
}
