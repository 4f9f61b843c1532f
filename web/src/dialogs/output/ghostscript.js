// What the Ghostscript dialogs learn each time they open: the document's
// written bytes (a failure closes the dialog; the flow has shown why) and
// whether Ghostscript is there (a failed check counts as missing).
import { ref } from 'vue'

export function useGhostscriptDialog(props, emit) {
  const bytes = ref(null)
  const gs = ref(null)
  const flatpak = ref(false)
  async function start() {
    bytes.value = null
    gs.value = null
    props.loadBytes().then(
      (b) => (bytes.value = b),
      () => emit('close'),
    )
    const [hasGs, inFlatpak] = await Promise.all([props.checkGhostscript().catch(() => false), props.checkFlatpak().catch(() => false)])
    flatpak.value = inFlatpak
    return hasGs
  }
  return { bytes, gs, flatpak, start }
}
