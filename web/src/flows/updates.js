// The update check: silent at start, or from the menu.
/** @param {import('./context.js').FlowContext & {settings: object, version: () => string}} ctx */
export function createUpdateFlow(ctx) {
  const { invoke, messages, settings, t } = ctx
  let latest = null

  // "Remind me later" keeps the automatic notice away for this version; a manual check still shows it.
  async function notice(result) {
    const answer = await ctx.dialogs.open('updateAvailable', {
      currentVersion: String(result.current_version ?? ''),
      latestVersion: String(result.latest_version ?? ''),
      downloadUrl: String(result.download_url ?? ''),
      notes: typeof result.notes === 'string' ? result.notes : '',
      isLinux: result.is_linux !== false,
      viaRepo: result.via_repo === true,
    })
    if (answer === 'remindLater') settings.writeText(settings.KEYS.updateDismissedVersion, String(result.latest_version ?? ''))
  }

  async function check(manual) {
    let result
    try {
      result = await invoke('check_for_updates')
    } catch (err) {
      console.error('Update check failed:', err)
      if (manual) messages.showError(t('app.updates.checkFailed'))
      return
    }
    if (result?.managed_externally) {
      if (manual) messages.showInfo(t('app.updates.managedExternally'))
      return
    }
    if (result?.update_available) {
      latest = result
      if (manual || settings.readText(settings.KEYS.updateDismissedVersion) !== result.latest_version) await notice(result)
    } else if (manual) {
      messages.showInfo(t('app.updates.upToDate', { version: result?.current_version ?? ctx.version() }))
    }
  }

  return { check, latest: () => latest }
}
