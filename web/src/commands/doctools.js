// The document tools of the Tools menu that have their dialogs and flows:
// text recognition, Bates numbers, headers and footers, digital signature.
import { hasDoc } from './rules.js'

/** @param {ReturnType<typeof import('./registry.js').createRegistry>} registry */
export default function registerDocToolCommands(registry) {
  registry.register([
    { id: 'ocr', label: 'menu.ocr', enabled: hasDoc, run: (ctx) => ctx.flows.ocr.open() },
    { id: 'bates', label: 'menu.batesNumbering', enabled: hasDoc, run: (ctx) => ctx.flows.pageNumbering.openBates() },
    { id: 'header-footer', label: 'menu.headerFooter', enabled: hasDoc, run: (ctx) => ctx.flows.pageNumbering.openHeaderFooter() },
    { id: 'digital-signature', label: 'menu.digitalSignature', enabled: hasDoc, run: (ctx) => ctx.flows.signing.open() },
  ])
}
