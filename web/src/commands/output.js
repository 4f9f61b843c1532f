// Copies of the document in other forms: with a password, compressed, PDF/A.
// Registered after file.js, so these entries replace its placeholders.
import { hasDoc } from './rules.js'

/** @param {ReturnType<typeof import('./registry.js').createRegistry>} registry */
export default function registerOutputCommands(registry) {
  registry.register([
    { id: 'save-encrypted', label: 'menu.saveWithPassword', enabled: hasDoc, run: (ctx) => ctx.flows.output.openEncrypt() },
    { id: 'compress', label: 'menu.compressPdf', enabled: hasDoc, run: (ctx) => ctx.flows.output.openCompress() },
    { id: 'export-pdfa', label: 'menu.exportPdfa', enabled: hasDoc, run: (ctx) => ctx.flows.output.openPdfa() },
  ])
}
