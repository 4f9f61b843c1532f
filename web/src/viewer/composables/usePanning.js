// Panning with the hand: while the tool is the hand or Space is held, a
// left-button press on the view drags the scrolled content.
import { computed, ref } from 'vue'
import { isTyping } from '../../services/keys.js'

/** @param {{app: object, container: import('vue').Ref}} options */
export function usePanning({ app, container }) {
  const spaceHand = ref(false)
  const panning = ref(false)
  const handActive = computed(() => app.currentTool === 'hand' || spaceHand.value)
  let pan = null

  // Space held is the hand for a moment.
  function onKeyDown(e) {
    if (isTyping(e.target, { lists: true })) return false
    if (!(e.code === 'Space' || e.key === ' ') || e.repeat || e.ctrlKey || e.metaKey || e.altKey) return false
    e.preventDefault()
    spaceHand.value = true
    return true
  }
  function onKeyUp(e) {
    if ((e.code === 'Space' || e.key === ' ') && spaceHand.value) {
      e.preventDefault()
      spaceHand.value = false
    }
  }
  function panStart(e) {
    if (!handActive.value || e.button !== 0) return
    e.preventDefault()
    e.stopPropagation()
    pan = { x: e.clientX, y: e.clientY, left: container.value.scrollLeft, top: container.value.scrollTop }
    panning.value = true
    window.addEventListener('mousemove', panMove)
    window.addEventListener('mouseup', panEnd)
  }
  function panMove(e) {
    if (!pan) return
    container.value.scrollLeft = pan.left - (e.clientX - pan.x)
    container.value.scrollTop = pan.top - (e.clientY - pan.y)
  }
  function panEnd() {
    pan = null
    panning.value = false
    window.removeEventListener('mousemove', panMove)
    window.removeEventListener('mouseup', panEnd)
  }

  return { handActive, panning, onKeyDown, onKeyUp, panStart, panEnd }
}
