// The problem report's text and the mail that asks for it.

// The maker's support endpoints; a build may set its own.
const env = import.meta.env ?? {}
export const SUPPORT_EMAIL = env.VITE_BREVANE_SUPPORT_EMAIL || 'support@korrimundgroup.com'
export const SUPPORT_PAGE = env.VITE_BREVANE_SUPPORT_PAGE || 'https://www.korrimundgroup.com/brevane/support/'
export const REPORT_FILE_NAME = 'Brevane-problem-report.txt'

/** The system as the report names it. */
export function systemName(platform = globalThis.navigator?.platform ?? '', userAgent = globalThis.navigator?.userAgent ?? '') {
  const text = `${platform} ${userAgent}`
  if (/Mac/i.test(text)) return 'macOS'
  if (/Win/i.test(text)) return 'Windows'
  if (/Linux|X11/i.test(text)) return 'Linux'
  return 'Unknown OS'
}

export const summaryLine = (version, system, flatpak) => `Brevane ${version} · ${system}${flatpak ? ' (Flatpak)' : ''}`

export const reportText = (summary, description, details) =>
  [summary, '', '== What happened ==', String(description ?? '').trim() || '(not described)', '', details ?? ''].join('\n')

/** The mail link: the report itself goes by the clipboard, the body only asks for it when it is there. */
export function mailLink(summary, description, copied, pasteHere, address = SUPPORT_EMAIL) {
  const body = [summary, '', String(description ?? '').trim(), '', ...(copied ? [pasteHere, ''] : [])].join('\n')
  const subject = `Brevane problem report — ${summary}`
  return `mailto:${address}?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body)}`
}
