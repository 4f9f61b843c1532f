// Dates are written in the reader's language through named formats: every
// format the screens ask for exists in every language, and the screens that
// show dates use them.
import fs from 'node:fs'
import path from 'node:path'
import { afterEach, beforeAll, describe, expect, test, vi } from 'vitest'
import { createApp, h, nextTick } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { DATE_FORMATS, LANGUAGES, createAppI18n, loadLanguage } from '../src/i18n/index.js'
import { useAppStore } from '../src/stores/app.js'
import ClipboardPanel from '../src/panels/ClipboardPanel.vue'
import DigitalSignatureModal from '../src/dialogs/tools/DigitalSignatureModal.vue'

beforeAll(() => Promise.all(LANGUAGES.map((l) => loadLanguage(l.code))))

function sources(dir, out = []) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name)
    if (e.isDirectory()) sources(p, out)
    else if (/\.(vue|js)$/.test(e.name)) out.push(fs.readFileSync(p, 'utf8'))
  }
  return out
}

// d(value, 'name') and $d(value, 'name'), one level of brackets in the value.
const NAMED = /(?<![\w.])\$?d\((?:[^()]|\([^()]*\))*?,\s*['"]([\w-]+)['"]\s*\)/g
const used = [...new Set(sources(path.resolve('src')).flatMap((text) => [...text.matchAll(NAMED)].map((m) => m[1])))].sort()

const when = new Date(2026, 11, 14, 9, 5)
const cases = LANGUAGES.flatMap((l) => used.map((name) => [l.code, name]))

describe('named date formats', () => {
  test('the screens ask for named formats', () => {
    expect(used).toEqual(expect.arrayContaining(['long', 'short']))
  })

  test.each(cases)('%s has the format %s', (code, name) => {
    const i18n = createAppI18n({ locale: code })
    expect(DATE_FORMATS[name]).toBeDefined()
    const text = i18n.global.d(when, name)
    expect(text).toBe(new Intl.DateTimeFormat(code, DATE_FORMATS[name]).format(when))
    expect(text).not.toBe('')
    expect(text).not.toContain('GMT')
  })
})

let mounted = null
function mount(component, props, code) {
  const host = document.createElement('div')
  document.body.append(host)
  const pinia = createPinia()
  setActivePinia(pinia)
  const view = createApp({ render: () => h(component, props) })
    .use(createAppI18n({ locale: code }))
    .use(pinia)
  mounted = { view, host }
  return { pinia, view, host }
}
afterEach(() => {
  mounted?.view.unmount()
  mounted?.host.remove()
  mounted = null
})
const settle = async () => {
  for (let i = 0; i < 5; i++) await nextTick()
  await new Promise((r) => setTimeout(r, 0))
  await nextTick()
}

describe('dates on screen', () => {
  const codes = LANGUAGES.map((l) => l.code)

  test.each(codes)('a clipping a week old or more shows its date in %s; a newer one its age', async (code) => {
    const now = Date.now()
    const old = new Date(now - 10 * 86400000)
    const { host, view } = mount(ClipboardPanel, {}, code)
    const app = useAppStore()
    app.clipboardItems = [
      { id: 'a', type: 'text', content: 'old', createdAt: old },
      { id: 'b', type: 'text', content: 'new', createdAt: new Date(now - 3 * 86400000) },
    ]
    view.mount(host)
    await settle()
    const ages = [...host.querySelectorAll('.clipboard-age')].map((e) => e.textContent.trim())
    expect(ages[0]).toBe(new Intl.DateTimeFormat(code, DATE_FORMATS.short).format(old))
    expect(ages[1]).not.toBe('')
    expect(ages[1]).not.toBe(new Intl.DateTimeFormat(code, DATE_FORMATS.short).format(new Date(now - 3 * 86400000)))
  })

  test.each(codes)('a signature shows its date in %s and the location it names', async (code) => {
    const record = {
      fieldName: 'Sig1',
      signerName: 'Ana Example',
      issuer: 'Ana Example',
      signedAt: when,
      reason: 'Approved',
      location: 'Lisboa',
      digestIntact: true,
      signatureValid: true,
      coversWholeDocument: true,
    }
    const { host, view } = mount(
      DigitalSignatureModal,
      { isOpen: true, pageCount: 1, validate: async () => [record], chooseCertificate: vi.fn(), sign: vi.fn() },
      code,
    )
    view.mount(host)
    await settle()
    const meta = document.querySelector('.sig-meta').textContent
    expect(meta).toContain(new Intl.DateTimeFormat(code, DATE_FORMATS.long).format(when))
    expect(meta).not.toContain(String(when))
    expect(document.querySelector('.sig-location').textContent).toContain('Lisboa')
  })
})
