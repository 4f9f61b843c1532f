// The program's own dialogs: signatures, About, preferences, the problem
// report, the undo history and the document properties.
import { hasDoc } from './rules.js'

/** @param {ReturnType<typeof import('./registry.js').createRegistry>} registry */
export default function registerSettingsCommands(registry) {
  const preferences = async (ctx) => {
    if ((await ctx.flows.settings.openPreferences()) === 'measure-scale') registry.run('measure-scale')
  }
  registry.register([
    { id: 'manage-signatures', label: 'menu.manageSignatures', run: (ctx) => ctx.flows.settings.manageSignatures() },
    { id: 'about', label: 'menu.aboutBrevane', run: (ctx) => ctx.flows.settings.openAbout() },
    { id: 'preferences', label: 'menu.preferences', shortcut: 'Ctrl+,', run: preferences },
    { id: 'report-problem', label: 'menu.reportBug', run: (ctx) => ctx.flows.settings.problemReport() },
    { id: 'undo-history', label: 'menu.undoHistory', enabled: hasDoc, run: (ctx) => ctx.flows.settings.openUndoHistory() },
    { id: 'edit-metadata', label: 'menu.editMetadata', enabled: hasDoc, run: (ctx) => ctx.flows.settings.editMetadata() },
  ])
}
