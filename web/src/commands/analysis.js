// The measurement scale, comparison, accessibility check and faint-writing
// panel.
import { active, hasDoc } from './rules.js'

/** @param {ReturnType<typeof import('./registry.js').createRegistry>} registry */
export default function registerAnalysisCommands(registry) {
  registry.register([
    { id: 'measure-scale', label: 'menu.measureScale', run: (ctx) => ctx.flows.analysis.openScale() },
    { id: 'compare', label: 'menu.compareDocuments', enabled: hasDoc, run: (ctx) => ctx.flows.analysis.openCompare() },
    { id: 'check-accessibility', label: 'menu.checkAccessibility', enabled: hasDoc, run: (ctx) => ctx.flows.analysis.openAccessibility() },
    {
      id: 'enhance-faint-writing',
      label: 'menu.enhanceFaintWriting',
      enabled: hasDoc,
      checked: (ctx) => !!(active(ctx) && ctx.store.pageEnhance[active(ctx).id]),
      run: (ctx) => ctx.flows.analysis.openEnhance(),
    },
  ])
}
