// Mounts one dialog at a time into the test document, in English, and takes it
// away after each test.
import { afterEach } from 'vitest'
import { createApp, h, nextTick } from 'vue'
import { createAppI18n } from '../src/i18n/index.js'

export function useDialogMount() {
  let mounted = null
  function mount(component, props = {}) {
    const host = document.createElement('div')
    document.body.append(host)
    const view = createApp({ render: () => h(component, { isOpen: true, ...props }) }).use(createAppI18n({ locale: 'en' }))
    if (props.pinia) view.use(props.pinia)
    view.mount(host)
    mounted = { view, host }
  }
  function unmount() {
    mounted?.view.unmount()
    mounted?.host.remove()
    mounted = null
  }
  afterEach(unmount)
  const q = (s) => document.querySelector(s)
  const all = (s) => [...document.querySelectorAll(s)]
  // Lets the dialog's promises and renders run out.
  const settle = async () => {
    for (let i = 0; i < 5; i++) await nextTick()
    await new Promise((r) => setTimeout(r, 0))
    await nextTick()
  }
  return { mount, unmount, q, all, settle }
}
