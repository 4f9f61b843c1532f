// The office: sharing set-up, the library and a shared document's history.

/** @param {ReturnType<typeof import('./registry.js').createRegistry>} registry */
export default function registerShareCommands(registry) {
  registry.register([
    { id: 'office-library', label: 'menu.officeLibrary', run: (ctx) => ctx.flows.share.openLibrary() },
    {
      id: 'document-history',
      label: 'menu.documentHistory',
      enabled: (ctx) => !!ctx.store.activeDocument?.shared,
      run: (ctx) => ctx.flows.share.historyOfActive(),
    },
    { id: 'sharing', label: 'menu.officeSharing', run: (ctx) => ctx.flows.share.openSharing() },
  ])
}
