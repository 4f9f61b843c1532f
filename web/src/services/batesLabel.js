// A Bates label: the number padded to its digits between prefix and suffix.
export function formatBatesLabel(settings, number) {
  return `${settings.prefix ?? ''}${String(number).padStart(Math.max(0, settings.digits ?? 0), '0')}${settings.suffix ?? ''}`
}
