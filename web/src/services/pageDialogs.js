// window.alert and window.confirm answered by the page's own dialogs: the web
// view's built-in ones block the page and look foreign. alert does not wait;
// confirm answers a promise of true or false instead of a value at once.
import { ask, message } from './dialogs.js'
import { t } from '../i18n/index.js'

export function replaceWindowDialogs(win = globalThis) {
  win.alert = (text = '') => {
    message(String(text), { okLabel: t('common.ok') })
  }
  win.confirm = (text = '') => ask(String(text), { okLabel: t('common.ok'), cancelLabel: t('common.cancel') }).then((yes) => yes === true)
}
