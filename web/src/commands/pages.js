// Page organisation commands: the toolbar's Split and the welcome screen's Merge.
import { hasDoc } from './rules.js'

/** @param {ReturnType<typeof import('./registry.js').createRegistry>} registry */
export default function registerPageCommands(registry) {
  registry.register([
    { id: 'split', label: 'toolbar.split', enabled: hasDoc, run: (ctx) => ctx.flows.pages.split(), toolbar: { icon: '✂', class: 'split' } },
    { id: 'merge-files', label: 'welcome.mergePdfs', run: (ctx) => ctx.flows.pages.merge() },
  ])
}
