// The Help menu's commands.
const HELP_PAGE = 'https://www.korrimundgroup.com/brevane/brevane-help/'

async function showDiagnosticLog(ctx) {
  const { path, recording } = await ctx.diagnosticsPath()
  const command = ctx.store.isFlatpak ? 'flatpak run --env=BREVANE_DIAGNOSTICS=1 com.korrimundgroup.brevane' : 'BREVANE_DIAGNOSTICS=1 brevane'
  const { t } = ctx
  ctx.messages.showInfo(recording ? t('diagnostics.recording', { path }) : t('diagnostics.notRecording', { path, command }), t('diagnostics.title'))
}

/** @param {ReturnType<typeof import('./registry.js').createRegistry>} registry */
export default function registerHelpCommands(registry) {
  registry.register([
    { id: 'diagnostic-log', label: 'menu.diagnosticLog', run: showDiagnosticLog },
    { id: 'show-agreement', label: 'agreement.menu', run: (ctx) => ctx.dialogs.open('agreement', { viewOnly: true }) },
    { id: 'default-app', label: 'menu.defaultApp', run: (ctx) => ctx.flows.defaultApp.openFromMenu() },
    { id: 'check-for-updates', label: 'menu.checkForUpdates', run: (ctx) => ctx.flows.updates.check(true) },
    {
      id: 'documentation',
      label: 'menu.documentation',
      run: (ctx) => ctx.openWithSystem(HELP_PAGE).catch((err) => console.error('Could not open URL:', err)),
    },
  ])
}
