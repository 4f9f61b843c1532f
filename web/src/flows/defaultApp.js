// The offer to become the default PDF application, and the same dialog from the menu.
const FOURTEEN_DAYS = 14 * 86400000

/** @param {import('./context.js').FlowContext & {settings: object}} ctx */
export function createDefaultAppFlow(ctx) {
  const { invoke, dialogs, settings } = ctx

  // Stored at once, within the person's click.
  function remember(answer) {
    if (answer !== 'notNow' && answer !== 'neverAsk') return
    const offer = settings.readDefaultAppOffer()
    if (answer === 'neverAsk') offer.neverAsk = true
    else offer.notBefore = ctx.now() + FOURTEEN_DAYS
    settings.writeDefaultAppOffer(offer)
  }

  // At start: counts the launch and offers when the time has come. Answers
  // the dialog's answer when it was shown, else null.
  async function consider() {
    const offer = settings.readDefaultAppOffer()
    offer.launches += 1
    settings.writeDefaultAppOffer(offer)
    let status
    try {
      status = await invoke('default_pdf_app_status')
    } catch {
      return null
    }
    if (dialogs.showing('agreement') || dialogs.showing('recovery')) return null
    if (offer.neverAsk || status?.isDefault === true || offer.launches < 3 || ctx.now() < offer.notBefore) return null
    return { answered: dialogs.open('defaultApp', { status, offered: true }, remember) }
  }

  async function openFromMenu() {
    let status
    try {
      status = await invoke('default_pdf_app_status')
    } catch {
      status = { kind: 'other', isDefault: null, canSet: false }
    }
    return dialogs.open('defaultApp', { status, offered: false })
  }

  return { consider, openFromMenu }
}
