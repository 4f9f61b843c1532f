// Batch actions and scanning. Registered after file.js and tools.js, so these
// entries replace their placeholders.

/** @param {ReturnType<typeof import('./registry.js').createRegistry>} registry */
export default function registerConvertCommands(registry) {
  registry.register([
    { id: 'batch', label: 'menu.batchConvert', run: (ctx) => ctx.flows.convert.batch() },
    { id: 'scan', label: 'menu.scanDocument', run: (ctx) => ctx.flows.convert.scan() },
  ])
}
