// The dialogs of the analysis tools, by the names their flows open them with.
import MeasureScaleModal from './MeasureScaleModal.vue'
import AccessibilityModal from './AccessibilityModal.vue'

export const ANALYSIS_DIALOGS = {
  measureScale: MeasureScaleModal,
  accessibility: AccessibilityModal,
}
