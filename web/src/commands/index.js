// Every feature registers its commands here: one line per feature module.
import { createRegistry } from './registry.js'
import file from './file.js'
import edit from './edit.js'
import view from './view.js'
import search from './search.js'
import tools from './tools.js'
import help from './help.js'
import forms from './forms.js'

const FEATURES = [file, edit, view, search, tools, help, forms]

/** @param {import('../services/flows/context.js').FlowContext} ctx */
export function createCommands(ctx) {
  const registry = createRegistry(ctx)
  for (const register of FEATURES) register(registry)
  return registry
}

export { REGISTRY } from './registry.js'
