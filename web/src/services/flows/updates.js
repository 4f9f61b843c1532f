// The update check: silent at start, or from the menu.
/** @param {import('./context.js').FlowContext & {settings: object, version: () => string}} ctx */
export function createUpdateFlow(ctx) {
  const { invoke, messages, settings, t } = ctx
  let latest = null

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
      if (manual || settings.readText(settings.KEYS.updateDismissedVersion) !== result.latest_version) {
        messages.showInfo(`${t('update.newVersionAvailable')}\n${t('update.currentVersion')} ${result.current_version}\n${t('update.latestVersion')} ${result.latest_version}`, t('update.title'))
      }
    } else if (manual) {
      messages.showInfo(t('app.updates.upToDate', { version: result?.current_version ?? ctx.version() }))
    }
  }

  return { check, latest: () => latest }
}
