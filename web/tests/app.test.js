import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { createApp, nextTick } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import App from '../src/App.vue'
import { createAppI18n } from '../src/i18n/index.js'
import { useAppStore } from '../src/stores/app.js'
import { installBridge, removeBridge, stubFetch } from './nativeBridge.js'

const realFetch = globalThis.fetch

const versionAnswer = (status, body) => () =>
  new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } })

async function settle() {
  for (let i = 0; i < 5; i++) {
    await new Promise((resolve) => setTimeout(resolve, 0))
    await nextTick()
  }
}

beforeEach(() => installBridge())
afterEach(() => {
  removeBridge()
  globalThis.fetch = realFetch
  vi.restoreAllMocks()
})

describe('app store', () => {
  beforeEach(() => setActivePinia(createPinia()))

  test('takes the version from get_app_version', async () => {
    const requests = stubFetch(versionAnswer(200, '2.5.0'))
    const app = useAppStore()
    expect(app.version).toBe('')
    await app.loadVersion()
    expect(app.version).toBe('2.5.0')
    expect(requests.map((r) => r.url)).toEqual(['/__cmd/get_app_version'])
  })

  test('keeps no version when the command is refused', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {})
    stubFetch(versionAnswer(400, 'Command get_app_version not found'))
    const app = useAppStore()
    await app.loadVersion()
    expect(app.version).toBe('')
    expect(logged).toHaveBeenCalledWith('Could not read the application version:', 'Command get_app_version not found')
  })
})

describe('root component', () => {
  function mount() {
    const host = document.createElement('div')
    document.body.append(host)
    const app = createApp(App).use(createPinia()).use(createAppI18n())
    app.mount(host)
    return { host, unmount: () => (app.unmount(), host.remove()) }
  }

  test('shows the product name and the version', async () => {
    stubFetch(versionAnswer(200, '2.5.0'))
    const { host, unmount } = mount()
    await settle()
    expect(host.querySelector('.app-name').textContent).toBe('Brevane')
    expect(host.querySelector('.app-version').textContent).toBe('Version 2.5.0')
    unmount()
  })

  test('shows the name alone when there is no native side', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    removeBridge()
    const { host, unmount } = mount()
    await settle()
    expect(host.textContent.trim()).toBe('Brevane')
    unmount()
  })
})
