// The office: sharing set-up, the library and a shared document's history.
// Registered after file.js: each entry keeps its declaration there (label,
// rules, toolbar look) and gains its run.

const RUNS = {
  'office-library': (ctx) => ctx.flows.share.openLibrary(),
  'document-history': (ctx) => ctx.flows.share.historyOfActive(),
  sharing: (ctx) => ctx.flows.share.openSharing(),
}
const LABELS = { 'office-library': 'menu.officeLibrary', 'document-history': 'menu.documentHistory', sharing: 'menu.officeSharing' }

/** @param {ReturnType<typeof import('./registry.js').createRegistry>} registry */
export default function registerShareCommands(registry) {
  registry.register(Object.entries(RUNS).map(([id, run]) => ({ label: LABELS[id], ...(registry.get(id) ?? { id }), run })))
}
