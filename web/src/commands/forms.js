// Form commands: the document's own fields made editable as form boxes.
import { hasDoc } from './rules.js'

/** @param {ReturnType<typeof import('./registry.js').createRegistry>} registry */
export default function registerFormCommands(registry) {
  registry.register([
    {
      id: 'edit-form-fields',
      label: 'toolbar.editFormFields',
      enabled: hasDoc,
      run: (ctx) => ctx.flows.forms.editFormFields(),
      toolbar: { label: 'toolbar.editFormFields', icon: '⚙', enabled: hasDoc },
    },
  ])
}
