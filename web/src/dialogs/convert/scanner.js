// The scanner dialog's choices: what a device offers for source, mode and
// resolution, and which of them is preselected.

export const BUILT_IN = { source: ['Flatbed', 'ADF'], mode: ['Color', 'Gray', 'Lineart'], resolution: [150, 200, 300, 600] }

/**
 * name -> the values offered, or null when the device has the option but it is
 * inactive (no control, null sent).
 * @param {{name: string, active: boolean, values: any[]}[]} options
 */
export function choicesOf(options) {
  const out = {}
  for (const name of ['source', 'mode', 'resolution']) {
    const option = (options ?? []).find((o) => o?.name === name)
    let values = !option ? BUILT_IN[name] : !option.active ? null : option.values?.length ? option.values : BUILT_IN[name]
    if (values && name === 'resolution') values = values.map(Number).filter((n) => Number.isFinite(n) && n > 0)
    out[name] = values
  }
  return out
}

const FLATBED = /flat\s*bed/i
const COLOUR = /colou?r/i

/** The value to select among new choices, keeping the current one when it is there. */
export function preselect(name, values, current) {
  if (!values?.length) return null
  if (values.includes(current)) return current
  if (name === 'source') return values.find((v) => FLATBED.test(String(v))) ?? values[0]
  if (name === 'mode') return values.find((v) => COLOUR.test(String(v))) ?? values[0]
  let best = values[0]
  for (const v of values) {
    const d = Math.abs(v - 300)
    const bd = Math.abs(best - 300)
    if (d < bd || (d === bd && v > best)) best = v
  }
  return best
}

/** The catalogue key of a source's label, or null to show it unchanged. */
export function sourceLabelKey(value) {
  const text = String(value)
  if (/^flat\s*bed$/i.test(text)) return 'scanner.sourceFlatbed'
  if (/feeder/i.test(text) || /^adf$/i.test(text)) return 'scanner.sourceAdf'
  return null
}
