// Redaction and the find dialogs: applying and removing redaction marks, find
// and redact, find and replace.
import { CheckCheck } from 'lucide-vue-next'
import { hasDoc, hasRedactions } from './rules.js'

/** @param {ReturnType<typeof import('./registry.js').createRegistry>} registry */
export default function registerRedactionCommands(registry) {
  registry.register([
    {
      id: 'apply-redactions',
      label: 'toolbar.applyRedactions',
      enabled: hasRedactions,
      run: (ctx) => ctx.flows.redaction.applyActive(),
      // Shown while redacting or while there is something to apply.
      icon: CheckCheck,
      toolbar: { class: 'apply-redactions', shown: (ctx) => ctx.store.currentTool === 'redact' || hasRedactions(ctx) },
    },
    { id: 'remove-redaction-marks', label: 'menu.removeRedactionMarks', enabled: hasRedactions, run: (ctx) => ctx.flows.redaction.removeMarks() },
    { id: 'find-and-redact', label: 'menu.findAndRedact', enabled: hasDoc, run: (ctx) => ctx.flows.redaction.findAndRedact() },
    { id: 'find-replace', label: 'menu.findReplace', shortcut: 'Ctrl+H', enabled: hasDoc, run: (ctx) => ctx.flows.redaction.findReplace() },
  ])
}
