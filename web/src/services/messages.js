// Messages to the person and the text of an error, for every layer.
import { message } from './dialogs.js'
import { t } from '../i18n/index.js'

export function showError(text, title = 'Brevane') {
  return message(text, { title, kind: 'error', okLabel: t('common.ok') })
}

export function showInfo(text, title = 'Brevane') {
  return message(text, { title, kind: 'info', okLabel: t('common.ok') })
}

export function errorText(value) {
  if (value instanceof Error) return value.message
  if (value && typeof value === 'object' && 'message' in value) return String(value.message)
  if (typeof value === 'string') return value
  return String(value)
}
