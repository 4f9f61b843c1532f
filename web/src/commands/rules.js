// Enabled rules the commands share.
// A long document whose pages are still being read is shown and can be marked
// at once; what reads or changes it as a whole waits till its pages are read
// (Save, Save As and Close are taken at once and wait for them themselves).
export const hasView = (ctx) => !!ctx.store.activeDocument
export const hasDoc = (ctx) => !!ctx.store.activeDocument && !ctx.store.activeDocument.pagesPending
export const active = (ctx) => ctx.store.activeDocument
export const hasRedactions = (ctx) => !!active(ctx)?.pages?.some((p) => (p.annotations ?? []).some((a) => a.type === 'redaction'))
