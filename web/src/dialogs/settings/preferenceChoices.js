// The lists the preferences dialog offers, with the current value sorted in
// when it is none of the standard ones.
import { RECENT_LIMIT_CHOICES } from '../../services/settings.js'

const ZOOM_LEVELS = [0.5, 0.75, 1, 1.25, 1.5, 1.75, 2, 3]
export const STANDARD_ZOOM = 1.25

/** Zoom levels, plus the default zoom when it is not within 0.001 of one. */
export function zoomLevels(current) {
  const levels = [...ZOOM_LEVELS]
  if (Number.isFinite(current) && !levels.some((z) => Math.abs(z - current) < 0.001)) levels.push(current)
  return levels.sort((a, b) => a - b)
}

/** The zoom select's value: the fit mode when one is set, else the level the default zoom is shown as. */
export function zoomChoice(fitMode, zoom) {
  if (fitMode === 'width' || fitMode === 'page') return fitMode
  return String(zoomLevels(zoom).find((z) => Math.abs(z - zoom) < 0.001) ?? zoom)
}

export function recentChoices(current) {
  const list = [...RECENT_LIMIT_CHOICES]
  if (Number.isInteger(current) && !list.includes(current)) list.push(current)
  return list.sort((a, b) => a - b)
}

export const percent = (z) => `${Math.round(z * 100)}%`

/** The standard scale equal to the scale in use, or null. */
export function standardScaleOf(scale, presets) {
  return (
    presets.find(
      (p) => p.scale.paper === scale?.paper && p.scale.paperUnit === scale?.paperUnit && p.scale.real === scale?.real && p.scale.realUnit === scale?.realUnit,
    ) ?? null
  )
}
