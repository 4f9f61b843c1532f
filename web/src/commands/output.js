// Copies of the document in other forms: with a password, compressed, PDF/A,
// flattened, printed, exported to pictures, text and office formats.
import { hasDoc } from './rules.js'

/** @param {ReturnType<typeof import('./registry.js').createRegistry>} registry */
export default function registerOutputCommands(registry) {
  registry.register([
    { id: 'save-encrypted', label: 'menu.saveWithPassword', enabled: hasDoc, run: (ctx) => ctx.flows.output.openEncrypt() },
    { id: 'compress', label: 'menu.compressPdf', enabled: hasDoc, run: (ctx) => ctx.flows.output.openCompress() },
    { id: 'save-flatten', label: 'menu.saveFlatten', enabled: hasDoc, run: (ctx) => ctx.flows.output.saveFlattened() },
    { id: 'export-pdf', label: 'menu.export', shortcut: 'Ctrl+E', enabled: hasDoc, run: (ctx) => ctx.flows.output.openExport() },
    { id: 'print', label: 'menu.print', shortcut: 'Ctrl+P', enabled: hasDoc, run: (ctx) => ctx.flows.output.openPrint() },
    { id: 'export-pdfa', label: 'menu.exportPdfa', enabled: hasDoc, run: (ctx) => ctx.flows.output.openPdfa() },
  ])
}
