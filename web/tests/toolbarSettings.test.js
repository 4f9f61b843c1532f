// The toolbar shows the settings of the current tool only; its colour list
// keeps the focus where it was; the font list follows the machine's fonts.
import { afterEach, describe, expect, test, vi } from 'vitest'
import { createApp, h, nextTick } from 'vue'
import { createPinia } from 'pinia'
import { createAppI18n } from '../src/i18n/index.js'
import { useAppStore } from '../src/stores/app.js'
import { createCommands, REGISTRY } from '../src/commands/index.js'
import { createRegistry } from '../src/commands/registry.js'
import { hasDoc } from '../src/commands/rules.js'
import { CANDIDATE_FONTS, detectFonts, toolSettingsFor } from '../src/chrome/toolbarRules.js'
import Toolbar from '../src/chrome/Toolbar.vue'

afterEach(() => {
  localStorage.clear()
  document.body.innerHTML = ''
})

describe('settings shown per tool', () => {
  // tool, editing a text box, then: colour, which colour, fill, font, stroke width
  test.each([
    ['select', false, false, 'color', false, false, false],
    ['hand', false, false, 'color', false, false, false],
    ['highlight', false, true, 'color', false, false, false],
    ['underline', false, true, 'color', false, false, false],
    ['strikethrough', false, true, 'color', false, false, false],
    ['freehand', false, true, 'color', false, false, true],
    ['arrow', false, true, 'color', false, false, true],
    ['rectangle', false, true, 'color', true, false, false],
    ['circle', false, true, 'color', true, false, false],
    ['text', false, true, 'textColor', false, true, false],
    ['edit-text', false, false, 'textColor', false, false, false],
    ['select', true, true, 'textColor', false, true, false],
    ['eraser', false, false, 'color', false, false, false],
    ['redact', false, false, 'color', false, false, false],
    ['stamp', false, false, 'color', false, false, false],
    ['form-text', false, false, 'color', false, false, false],
  ])('%s (editing a text box: %s)', (tool, editing, colour, colourKey, fill, font, stroke) => {
    expect(toolSettingsFor(tool, editing)).toEqual({ colour, colourKey, fill, font, stroke })
  })
})

describe('font detection', () => {
  test('candidates are measured in slices with a pause between them, finding the same families', async () => {
    const installed = new Set(['DejaVu Sans', 'Ubuntu', 'Arial'])
    const order = []
    const measure = (font) => {
      order.push('m')
      const name = /"([^"]+)"/.exec(font)?.[1]
      return installed.has(name) ? 1 : 2
    }
    const pause = async () => order.push('p')
    expect(await detectFonts({ measure, pause })).toEqual(['Arial', 'DejaVu Sans', 'Ubuntu'])
    const slices = order.join('').split('p')
    // The reference measure runs first, before the first slice of candidates.
    expect(slices.map((s) => s.length)).toEqual([1 + 8, ...Array(Math.ceil(CANDIDATE_FONTS.length / 8) - 2).fill(8), CANDIDATE_FONTS.length % 8 || 8])
  })

  test('the local font list gives its distinct families sorted without regard to case', async () => {
    const fonts = [{ family: 'Noto Sans' }, { family: 'alef' }, { family: 'DejaVu Sans' }, { family: 'Noto Sans' }, { family: 'Cantarell' }]
    const measure = vi.fn()
    expect(await detectFonts({ queryLocalFonts: async () => fonts, measure })).toEqual(['alef', 'Cantarell', 'DejaVu Sans', 'Noto Sans'])
    expect(measure).not.toHaveBeenCalled()
  })

  test('without the local font list, candidates that measure unlike monospace are present', async () => {
    const installed = new Set(['DejaVu Sans', 'Liberation Serif', 'Arial'])
    const measure = (font, text) => {
      expect(text).toBe('mmmmmmmmmmlli')
      const name = /"([^"]+)"/.exec(font)?.[1]
      return installed.has(name) ? 500 + name.length : 600
    }
    const info = vi.spyOn(console, 'info').mockImplementation(() => {})
    const refused = async () => {
      throw new Error('not allowed')
    }
    for (const queryLocalFonts of [undefined, refused]) {
      expect(await detectFonts({ queryLocalFonts, measure })).toEqual(['Arial', 'DejaVu Sans', 'Liberation Serif'])
    }
    expect(info).toHaveBeenCalledWith('Font Access API not available, using canvas detection')
    info.mockRestore()
    expect(CANDIDATE_FONTS).toHaveLength(75)
  })

  test('nothing found keeps the list', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {})
    expect(await detectFonts({ queryLocalFonts: async () => [] })).toBeNull()
    expect(await detectFonts({ measure: () => 10 })).toBeNull()
    vi.restoreAllMocks()
  })
})

// The program's commands, or `declare`'s own when given.
function mountToolbar({ flows = {}, declare } = {}) {
  vi.spyOn(console, 'info').mockImplementation(() => {})
  const pinia = createPinia()
  const store = useAppStore(pinia)
  const host = document.createElement('div')
  document.body.append(host)
  const i18n = createAppI18n({ locale: 'en' })
  const ctx = { store, t: i18n.global.t, flows }
  const registry = declare ? createRegistry(ctx) : createCommands(ctx)
  declare?.(registry)
  const app = createApp({ render: () => h(Toolbar) })
    .use(pinia)
    .use(i18n)
    .provide(REGISTRY, registry)
  app.mount(host)
  return { store, host, registry }
}

const page = { pageNumber: 1, originalPageIndex: 0, rotation: 0, annotations: [], formFields: [] }

describe('the toolbar', () => {
  test('settings appear with their tool, with px and pt labels', async () => {
    const { store, host } = mountToolbar()
    const settings = () => [...host.querySelectorAll('.tool-settings .tool-color, .tool-settings select')].map((e) => e.className.split(' ').pop())
    expect(settings()).toEqual([])
    store.setTool('text')
    await nextTick()
    expect(settings()).toEqual(['tool-color', 'font-select', 'size-select'])
    expect([...host.querySelectorAll('.size-select option')].map((o) => o.textContent)).toContain('14px')
    store.setTool('freehand')
    await nextTick()
    expect(settings()).toEqual(['tool-color', 'tool-stroke'])
    expect([...host.querySelectorAll('.tool-stroke option')].map((o) => o.textContent)).toEqual(['1pt', '1.5pt', '2pt', '3pt', '4pt', '6pt', '8pt', '12pt'])
  })

  test('a press on the colour button keeps the focus; a choice sets the tool colour or the text colour', async () => {
    const { store, host } = mountToolbar()
    const field = document.createElement('div')
    field.contentEditable = 'true'
    field.tabIndex = 0
    document.body.append(field)
    field.focus()
    expect(document.activeElement).toBe(field)

    for (const [tool, key, colour] of [
      ['highlight', 'color', '#F44336'],
      ['text', 'textColor', '#3F51B5'],
    ]) {
      store.setTool(tool)
      await nextTick()
      const button = host.querySelector('.tool-color')
      const press = new MouseEvent('mousedown', { bubbles: true, cancelable: true })
      button.dispatchEvent(press)
      expect(press.defaultPrevented).toBe(true)
      button.click()
      await nextTick()
      const choices = [...host.querySelectorAll('.color-dropdown .colour-choice')]
      expect(choices).toHaveLength(12)
      expect(host.querySelector('.colour-choice.selected').dataset.colour.toLowerCase()).toBe(store.toolSettings[key].toLowerCase())
      const choice = choices.find((c) => c.dataset.colour === colour)
      const choicePress = new MouseEvent('mousedown', { bubbles: true, cancelable: true })
      choice.dispatchEvent(choicePress)
      expect(choicePress.defaultPrevented).toBe(true)
      choice.click()
      await nextTick()
      expect(store.toolSettings[key]).toBe(colour)
      expect(host.querySelector('.color-dropdown')).toBeNull()
      expect(host.querySelector('.tool-color').dataset.colour).toBe(colour)
    }
    expect(store.toolSettings.color).toBe('#F44336')
    expect(JSON.parse(localStorage.getItem('brevane-tool-settings')).textColor).toBe('#3F51B5')
    expect(document.activeElement).toBe(field)
  })

  test('rectangles and circles toggle between solid and outline in the colour list', async () => {
    const { store, host } = mountToolbar()
    store.setTool('rectangle')
    await nextTick()
    host.querySelector('.tool-color').click()
    await nextTick()
    const fill = () => host.querySelector('.fill-toggle')
    expect(fill().textContent.trim()).toBe('Solid')
    fill().click()
    await nextTick()
    expect(store.toolSettings.fillStyle).toBe('outline')
    expect(fill().textContent.trim()).toBe('Outline')
    store.setTool('highlight')
    await nextTick()
    expect(fill()).toBeNull()
  })

  const oneDocument = {
    id: 'd',
    name: 'd.pdf',
    path: null,
    data: new Uint8Array(4),
    pageCount: 1,
    currentPage: 1,
    zoom: 1,
    isModified: false,
    pages: [page],
    outline: [],
  }

  test('page, export, office and sidebar buttons stand in the toolbar and run their flows', async () => {
    const flows = { output: { openExport: vi.fn() }, share: { openSharing: vi.fn(), openLibrary: vi.fn() } }
    const { store, host } = mountToolbar({ flows })
    store.openDocument(oneDocument)
    await nextTick()
    const labels = [...host.querySelectorAll('.toolbar-button')].map((b) => b.getAttribute('aria-label'))
    for (const label of ['Add Pages', 'Split', 'Export', 'Office Sharing', 'Office Library', 'Show or Hide the Sidebar', 'Edit Objects', 'Edit Form Fields']) {
      expect(labels).toContain(label)
    }
    // Shown once the document has a redaction mark, or while redacting.
    expect(labels).not.toContain('Apply Redactions')
    store.setTool('redact')
    await nextTick()
    expect(host.querySelector('.toolbar-button.apply-redactions')).not.toBeNull()
    const order = [...host.querySelectorAll('.toolbar-button')].map((b) => b.getAttribute('aria-label'))
    expect(order.indexOf('Export')).toBeLessThan(order.indexOf('Zoom Out'))
    expect(order.indexOf('Delete Page')).toBeLessThan(order.indexOf('Office Sharing'))
    expect(order.at(-1)).toBe('Show or Hide the Sidebar')
    for (const [css, flow] of [
      ['.export', flows.output.openExport],
      ['.office-sharing', flows.share.openSharing],
      ['.office-library', flows.share.openLibrary],
    ]) {
      const b = host.querySelector(`.toolbar-button${css}`)
      expect(b.disabled).toBe(false)
      b.click()
      expect(flow).toHaveBeenCalledOnce()
    }
    // The one-page document cannot lose its page.
    expect(host.querySelector('.toolbar-button.delete-page').disabled).toBe(true)
  })

  test('a button whose command is not built yet is disabled, whatever its own rule says', async () => {
    const { store, host } = mountToolbar({
      declare: (r) =>
        r.register([
          { id: 'export-pdf', label: 'menu.export', enabled: hasDoc },
          { id: 'edit-form-fields', label: 'toolbar.editFormFields', toolbar: { label: 'toolbar.editFormFields', enabled: hasDoc } },
          { id: 'split', label: 'toolbar.split', enabled: hasDoc, run: vi.fn(), toolbar: { class: 'split' } },
        ]),
    })
    store.openDocument(oneDocument)
    await nextTick()
    const disabled = (label) => host.querySelector(`.toolbar-button[aria-label="${label}"]`).disabled
    expect(['Export', 'Edit Form Fields', 'Split'].map(disabled)).toEqual([true, true, false])
  })
})
