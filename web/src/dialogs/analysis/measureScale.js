// What the scale dialog starts from and which scale it would use.
import { calibratedScale, PRESETS } from '../../services/measure.js'

export const DIALOG_PAPER_UNITS = ['mm', 'cm', 'in']

const sameScale = (a, b) => a.paper === b.paper && a.paperUnit === b.paperUnit && a.real === b.real && a.realUnit === b.realUnit

const presetOf = (scale) => PRESETS.find((p) => sameScale(p.scale, scale)) ?? null

// A calibrated ("pt") scale cannot be shown in the custom fields: they keep what they held.
const DEFAULT_CUSTOM = { paper: 1, paperUnit: 'mm', real: 1, realUnit: 'm' }

/** The dialog's fields for the scale in use. */
export function openingState(scale, custom = DEFAULT_CUSTOM) {
  const preset = presetOf(scale)
  const calibrated = scale.paperUnit === 'pt'
  return {
    mode: preset ? 'preset' : 'custom',
    presetId: preset?.id ?? PRESETS[0].id,
    custom: calibrated ? { ...custom } : { paper: scale.paper, paperUnit: scale.paperUnit, real: scale.real, realUnit: scale.realUnit },
    knownLength: '',
    knownUnit: scale.realUnit,
  }
}

// Numbers as typed: a blank or non-numeric field is no number.
const number = (v) => (v === '' || v == null ? NaN : Number(v))

/** The scale "Use This Scale" would make the scale in use, or null. */
export function candidateScale(state, calibrationPts = null) {
  if (calibrationPts != null) return calibratedScale(calibrationPts, number(state.knownLength), state.knownUnit)
  if (state.mode === 'preset') {
    const preset = PRESETS.find((p) => p.id === state.presetId)
    return preset ? { ...preset.scale } : null
  }
  const paper = number(state.custom.paper)
  const real = number(state.custom.real)
  if (!(paper > 0) || !(real > 0)) return null
  return { paper, paperUnit: state.custom.paperUnit, real, realUnit: state.custom.realUnit }
}
