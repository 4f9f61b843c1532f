// Every feature registers its commands here: one line per feature module.
import { createRegistry } from './registry.js'
import file from './file.js'
import edit from './edit.js'
import view from './view.js'
import search from './search.js'
import tools from './tools.js'
import help from './help.js'
import redaction from './redaction.js'
import doctools from './doctools.js'
import pages from './pages.js'
import output from './output.js'
import forms from './forms.js'
import settings from './settings.js'
import analysis from './analysis.js'
import share from './share.js'
import convert from './convert.js'

const FEATURES = [file, edit, view, search, tools, help, redaction, doctools, pages, output, forms, settings, analysis, share, convert]

/** @param {import('../flows/context.js').FlowContext} ctx */
export function createCommands(ctx) {
  const registry = createRegistry(ctx)
  for (const register of FEATURES) register(registry)
  return registry
}

export { REGISTRY } from './registry.js'
