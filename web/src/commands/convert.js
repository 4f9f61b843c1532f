// Batch actions and scanning.

/** @param {ReturnType<typeof import('./registry.js').createRegistry>} registry */
export default function registerConvertCommands(registry) {
  registry.register([
    { id: 'batch', label: 'menu.batchConvert', run: (ctx) => ctx.flows.convert.batch() },
    { id: 'scan', label: 'menu.scanDocument', run: (ctx) => ctx.flows.convert.scan() },
  ])
}
