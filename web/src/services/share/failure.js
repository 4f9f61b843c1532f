// The text a person reads for a failure of the sharing commands.
import { errorText } from '../messages.js'
import { formatDate, t as translate, te as known } from '../../i18n/index.js'

// A refusal of the sharing commands: {message, key, params}.
export const isShareFailure = (err) => !!err && typeof err === 'object' && 'key' in err && 'message' in err

/**
 * @param {any} err a sharing failure {message, key, params}, a save wrapper {failure} or any error
 * @param {{t?: Function, te?: Function, date?: Function}} [i18n]
 */
export function failureText(err, { t = translate, te = known, date = formatDate } = {}) {
  const failure = err && typeof err === 'object' && isShareFailure(err.failure) ? err.failure : err
  if (!isShareFailure(failure)) return errorText(failure)
  const params = { ...(failure.params ?? {}) }
  if (typeof params.when === 'string' && params.when && !Number.isNaN(Date.parse(params.when))) params.when = date(params.when)
  return failure.key && te(failure.key) ? t(failure.key, params) : String(failure.message)
}

export const keyOf = (err) => (isShareFailure(err) ? err.key : '')

// Fingerprints are compared by eye: the first 16 characters in groups of four.
export const formatFingerprint = (fp) =>
  String(fp ?? '')
    .slice(0, 16)
    .toUpperCase()
    .replace(/(.{4})(?=.)/g, '$1 ')

export const formatSeconds = (s) => {
  const n = Math.max(0, Math.floor(Number(s) || 0))
  return `${Math.floor(n / 60)}:${String(n % 60).padStart(2, '0')}`
}

export function formatBytes(size) {
  const n = Number(size) || 0
  if (n < 1024) return `${n} B`
  if (n < 1024 * 1024) return `${Math.round(n / 1024)} KB`
  return `${(n / (1024 * 1024)).toFixed(1)} MB`
}

// A code is complete once it holds eight letters or digits, hyphen or not.
export const codeComplete = (code) => String(code ?? '').replace(/[^A-Za-z0-9]/g, '').length >= 8
