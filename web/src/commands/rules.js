// Enabled rules the commands share.
export const hasDoc = (ctx) => !!ctx.store.activeDocument
export const active = (ctx) => ctx.store.activeDocument
export const hasRedactions = (ctx) => !!active(ctx)?.pages?.some((p) => (p.annotations ?? []).some((a) => a.type === 'redaction'))
