// Form commands: the document's own fields made editable as form boxes.
import { ListChecks } from 'lucide-vue-next'
import { hasDoc } from './rules.js'

/** @param {ReturnType<typeof import('./registry.js').createRegistry>} registry */
export default function registerFormCommands(registry) {
  registry.register([
    {
      id: 'edit-form-fields',
      label: 'toolbar.editFormFields',
      enabled: hasDoc,
      run: (ctx) => ctx.flows.forms.editFormFields(),
      icon: ListChecks,
      toolbar: { label: 'toolbar.editFormFields', enabled: hasDoc },
    },
  ])
}
