import { afterEach, describe, expect, test, vi } from 'vitest'
import { createApp, defineComponent, h, nextTick } from 'vue'
import { LANGUAGES, createAppI18n, loadLanguage, t } from '../src/i18n/index.js'
import { createKeyGate, isTyping, matchesShortcut, shortcutLabel } from '../src/services/keys.js'
import { createCommands } from '../src/commands/index.js'
import { MENUS, SEP, TOOLBAR } from '../src/commands/menus.js'
import { dialogStack, openDialog } from '../src/services/dialogs.js'
import BaseModal from '../src/chrome/BaseModal.vue'
import DialogHost from '../src/chrome/DialogHost.vue'

const key = (k, mods = {}, target) => {
  const e = new KeyboardEvent('keydown', { key: k, cancelable: true, bubbles: true, ...mods })
  if (target) Object.defineProperty(e, 'target', { value: target })
  return e
}

describe('shortcut texts', () => {
  test.each([
    ['Ctrl+S', 's', { ctrlKey: true }, true],
    ['Ctrl+S', 's', { metaKey: true }, true],
    ['Ctrl+S', 'S', { ctrlKey: true, shiftKey: true }, false],
    ['Ctrl+Shift+S', 'S', { ctrlKey: true, shiftKey: true }, true],
    ['Ctrl+Shift+S', 's', { ctrlKey: true }, false],
    ['Ctrl+O', 'O', { ctrlKey: true, shiftKey: true }, false],
    ['Ctrl++', '+', { ctrlKey: true, shiftKey: true }, true],
    ['Ctrl+=', '=', { ctrlKey: true }, true],
    ['Ctrl+-', '-', { ctrlKey: true }, true],
    ['Ctrl+0', '0', { ctrlKey: true }, true],
    ['Ctrl+W', 'w', { ctrlKey: true, altKey: true }, false],
    ['F9', 'F9', {}, true],
    ['F9', 'F9', { ctrlKey: true }, false],
    ['Ctrl+G', 'g', {}, false],
  ])('%s against %s %j: %s', (text, k, mods, expected) => {
    expect(matchesShortcut(key(k, mods), text)).toBe(expected)
  })
})

describe('shortcut labels name the keys as the language does', () => {
  // Ctrl, Shift and Del as the keyboards and desktops of each language label them.
  const NAMES = {
    en: ['Ctrl', 'Shift', 'Del'],
    de: ['Strg', 'Umschalt', 'Entf'],
    fr: ['Ctrl', 'Maj', 'Suppr'],
    es: ['Ctrl', 'Mayús', 'Supr'],
    it: ['Ctrl', 'Maiusc', 'Canc'],
    'pt-BR': ['Ctrl', 'Shift', 'Del'],
    nl: ['Ctrl', 'Shift', 'Del'],
    el: ['Ctrl', 'Shift', 'Del'],
    ja: ['Ctrl', 'Shift', 'Del'],
  }

  test.each(LANGUAGES.map((l) => l.code))('%s', async (code) => {
    await loadLanguage(code)
    createAppI18n({ locale: code })
    const [ctrl, shift, del] = NAMES[code]
    expect(['Ctrl+S', 'Ctrl+Shift+S', 'Ctrl++', 'Ctrl+-', 'Ctrl+,', 'Del', 'F9'].map((s) => shortcutLabel(s, t))).toEqual([
      `${ctrl}+S`,
      `${ctrl}+${shift}+S`,
      `${ctrl}++`,
      `${ctrl}+-`,
      `${ctrl}+,`,
      del,
      'F9',
    ])
    // Every shortcut the menus show is built from this language's key names only.
    const { r } = commandRegistry()
    const shown = MENUS.flatMap((m) => m.items).filter((id) => typeof id === 'string' && r.get(id)?.shortcut)
    expect(shown.length).toBeGreaterThan(20)
    for (const id of shown) {
      const parts = shortcutLabel(r.get(id).shortcut, t).replace(/\+\+$/, '+plus').split('+')
      const modifiers = parts.slice(0, -1)
      expect(
        modifiers.every((m) => m === ctrl || m === shift),
        id,
      ).toBe(true)
    }
    expect(shortcutLabel(r.get('delete').shortcut, t)).toBe(del)
  })
})

describe('the keyboard gate', () => {
  function gate() {
    const target = new EventTarget()
    const g = createKeyGate(target)
    const send = (e) => (target.dispatchEvent(e), e)
    return { g, send }
  }

  test('an open dialog takes every key: only the newest one hears it, nothing underneath does', () => {
    const { g, send } = gate()
    const heard = []
    g.on('viewer', (e) => heard.push(['viewer', e.key]))
    g.on('commands', (e) => heard.push(['commands', e.key]))
    const stopFirst = g.on('dialog', (e) => heard.push(['first', e.key]))
    const stopSecond = g.on('dialog', (e) => heard.push(['second', e.key]))
    for (const k of ['Delete', 'Backspace', ' ', 's']) send(key(k, k === 's' ? { ctrlKey: true } : {}))
    expect(heard).toEqual([
      ['second', 'Delete'],
      ['second', 'Backspace'],
      ['second', ' '],
      ['second', 's'],
    ])
    stopSecond()
    send(key('Escape'))
    stopFirst()
    send(key('Delete'))
    expect(heard.slice(4)).toEqual([
      ['first', 'Escape'],
      ['viewer', 'Delete'],
      ['commands', 'Delete'],
    ])
  })

  test('scopes in order; the viewer hears nothing from a text field or a list box unless it asks to', () => {
    const { g, send } = gate()
    const heard = []
    g.on('commands', (e, { typing }) => heard.push(['commands', typing]))
    g.on('viewer', () => heard.push(['viewer']))
    g.on('viewer', () => heard.push(['viewer, typing too']), { whileTyping: true })
    g.on('menu', (e) => e.key === 'F10' && (heard.push(['menu']), true))
    send(key('F10'))
    send(key('x', {}, document.createElement('input')))
    send(key('x', {}, document.createElement('select')))
    expect(heard).toEqual([['menu'], ['viewer, typing too'], ['commands', true], ['viewer, typing too'], ['commands', false]])
  })

  test('a key let go reaches everyone, also under a dialog; a closed dialog lets keys through again', () => {
    const { g, send } = gate()
    const released = vi.fn()
    const viewer = vi.fn()
    g.onRelease(released)
    g.on('viewer', viewer)
    const stop = g.on('dialog', () => true)
    send(new KeyboardEvent('keyup', { key: ' ' }))
    send(key('Delete'))
    expect(released).toHaveBeenCalledOnce()
    expect(viewer).not.toHaveBeenCalled()
    expect(g.dialogOpen()).toBe(true)
    stop()
    expect(g.dialogOpen()).toBe(false)
    send(key('Delete'))
    expect(viewer).toHaveBeenCalledOnce()
  })

  // Text entry keeps every key; a list box only the plain ones.
  const editable = () => {
    const el = document.createElement('div')
    Object.defineProperty(el, 'isContentEditable', { value: true })
    return el
  }
  const element = (tag, type) => Object.assign(document.createElement(tag), type ? { type } : {})
  test.each([
    ['a text input', () => element('input', 'text'), true, true],
    ['a number input', () => element('input', 'number'), true, true],
    ['a text area', () => element('textarea'), true, true],
    ['editable text', editable, true, true],
    ['a list box', () => element('select'), false, true],
    ['a button', () => element('button'), false, false],
    ['a page', () => element('div'), false, false],
    ['nothing focused', () => null, false, false],
    ['an event from no element', () => undefined, false, false],
  ])('isTyping: %s', (what, make, typing, withLists) => {
    const target = make()
    expect([isTyping(target), isTyping(target, { lists: true })]).toEqual([typing, withLists])
  })
})

function commandRegistry(store = {}) {
  const ctx = {
    store: {
      activeDocument: null,
      historyFor: { undo: [], redo: [] },
      canUndo: false,
      canRedo: false,
      clipboardItems: [],
      searchResults: [],
      pageEnhance: {},
      ...store,
    },
    flows: { save: { save: vi.fn(), saveAs: vi.fn() }, opening: { openFileDialog: vi.fn() }, closing: { closeDocument: vi.fn() } },
    win: { requestClose: vi.fn() },
  }
  return { r: createCommands(ctx), ctx }
}

describe('the command registry', () => {
  const registry = commandRegistry
  const ids = (items) => items.filter((i) => i !== SEP && typeof i === 'string')

  test('every entry of the menus and the toolbar is declared, with a label; no two commands share a key', () => {
    const { r } = registry()
    const laidOut = [
      ...MENUS.flatMap((m) => ids(m.items)),
      ...Object.values(TOOLBAR)
        .flat()
        .filter((id) => id !== 'zoom-box'),
    ]
    expect(laidOut.filter((id) => !r.get(id))).toEqual([])
    expect(laidOut.filter((id) => !r.labelOf(id).key)).toEqual([])
    const shortcuts = r
      .all()
      .flatMap((c) => [c.shortcut, ...(c.keys ?? [])])
      .filter(Boolean)
    expect(shortcuts.filter((s, i) => shortcuts.indexOf(s) !== i)).toEqual([])
  })

  test('a second declaration of an id is refused, naming the id; the features declare each command once', () => {
    const { r } = registry()
    expect(() => r.register({ id: 'save-document', label: 'menu.save', run: vi.fn() })).toThrow(/"save-document"/)
    expect(() =>
      r.register([
        { id: 'fresh-one', label: 'menu.save' },
        { id: 'fresh-one', label: 'menu.saveAs' },
      ]),
    ).toThrow(/"fresh-one"/)
    // The first declaration stands.
    expect(r.get('fresh-one').label).toBe('menu.save')
    expect(r.get('save-document').whileTyping).toBe(true)
  })

  test('a command that is not built shows disabled and its key is left alone', () => {
    // Built commands come and go; a declaration of our own stands for one not built yet.
    const { r } = registry({ activeDocument: { id: 'd', pages: [] } })
    r.register({ id: 'not-built-yet', label: 'menu.preferences', shortcut: 'Ctrl+Shift+F12' })
    expect(r.isRegistered('not-built-yet')).toBe(false)
    expect(r.isEnabled('not-built-yet')).toBe(false)
    expect(r.get('not-built-yet').shortcut).toBe('Ctrl+Shift+F12')
    const e = key('F12', { ctrlKey: true, shiftKey: true })
    expect(r.keydown(e, { typing: false })).toBe(false)
    expect(e.defaultPrevented).toBe(false)
  })

  test.each([
    ['Ctrl+S outside a field saves', 's', {}, false, 'save', true],
    ['Ctrl+S in a text field still saves', 's', {}, true, 'save', true],
    ['Ctrl+Shift+S is Save As', 'S', { shiftKey: true }, false, 'saveAs', true],
    ['Ctrl+O in a text field does nothing', 'o', {}, true, 'openFileDialog', false],
    ['Ctrl+O outside opens', 'o', {}, false, 'openFileDialog', true],
    ['Ctrl+W closes the document from a field too', 'w', {}, true, 'closeDocument', true],
  ])('%s', (what, k, mods, typing, flow, ran) => {
    const { r, ctx } = registry({ activeDocument: { id: 'd', pages: [] } })
    r.keydown(key(k, { ctrlKey: true, ...mods }), { typing })
    const fn = ctx.flows.save[flow] ?? ctx.flows.opening[flow] ?? ctx.flows.closing[flow]
    expect(fn.mock.calls.length > 0).toBe(ran)
  })

  // The view's keys, through the window's key gate as the program wires them.
  describe("the view's own keys", () => {
    function viewKeys(viewerShown = true) {
      const { r, ctx } = registry({ currentTool: 'select', spreadView: false })
      const store = ctx.store
      store.setTool = vi.fn((tool) => (store.currentTool = tool))
      store.toggleSpreadView = vi.fn(() => (store.spreadView = !store.spreadView))
      ctx.viewer = () => (viewerShown ? {} : null)
      const target = new EventTarget()
      const gate = createKeyGate(target)
      gate.on('commands', r.keydown)
      const send = (k, mods, on) => {
        const e = key(k, mods, on)
        target.dispatchEvent(e)
        return e.defaultPrevented
      }
      return { store: ctx.store, send, gate }
    }
    const field = (tag) => document.createElement(tag)

    test.each([
      ['H switches to the hand', 'h', {}, null, true, 'hand'],
      ['H with Caps Lock too', 'H', {}, null, true, 'hand'],
      ['Shift+H does not', 'H', { shiftKey: true }, null, true, 'select'],
      ['Alt+H is not the hand', 'h', { altKey: true }, null, true, 'select'],
      ['H in a text field types', 'h', {}, 'input', true, 'select'],
      ['H in a list box picks an entry', 'h', {}, 'select', true, 'select'],
      ['H in editable text types', 'h', {}, 'div-editable', true, 'select'],
      ['H without a document shown does nothing', 'h', {}, null, false, 'select'],
    ])('%s', (what, k, mods, on, shown, tool) => {
      const { store, send } = viewKeys(shown)
      let target = on && field(on.replace('-editable', ''))
      if (on === 'div-editable') Object.defineProperty(target, 'isContentEditable', { value: true })
      expect(send(k, mods, target)).toBe(tool === 'hand')
      expect(store.currentTool).toBe(tool)
    })

    test('while a dialog is open no letter reaches the tools', () => {
      const { store, send, gate } = viewKeys()
      const close = gate.on('dialog', () => true)
      send('h')
      send('m', { ctrlKey: true })
      expect(store.currentTool).toBe('select')
      close()
      send('h')
      expect(store.currentTool).toBe('hand')
    })

    test('H again returns to the pointer, from any other tool too', () => {
      const { store, send } = viewKeys()
      send('h')
      send('h')
      expect(store.currentTool).toBe('select')
      store.currentTool = 'highlight'
      send('h')
      expect(store.currentTool).toBe('hand')
    })

    test.each([
      ['on the page', null, true, true],
      ['from a text field', 'input', true, true],
      ['from a list box', 'select', true, true],
      ['without a document shown', null, false, false],
    ])('Ctrl+Shift+B switches the two-page view %s', (what, on, shown, toggled) => {
      const { store, send } = viewKeys(shown)
      expect(send('B', { ctrlKey: true, shiftKey: true }, on && field(on))).toBe(toggled)
      expect(store.spreadView).toBe(toggled)
      if (!toggled) return
      send('b', { metaKey: true, shiftKey: true })
      expect(store.toggleSpreadView).toHaveBeenCalledTimes(2)
      expect(store.spreadView).toBe(false)
    })
  })

  test('undo from a text field acts on the store, but not inside editable text', () => {
    const undo = vi.fn()
    const { r } = registry({ canUndo: true, undo })
    expect(r.keydown(key('z', { ctrlKey: true }, document.createElement('input')), { typing: true })).toBe(true)
    const rich = document.createElement('div')
    Object.defineProperty(rich, 'isContentEditable', { value: true })
    const e = key('z', { ctrlKey: true }, rich)
    expect(r.keydown(e, { typing: true })).toBe(false)
    expect(e.defaultPrevented).toBe(false)
    expect(undo).toHaveBeenCalledOnce()
  })
})

describe('the dialog host', () => {
  afterEach(() => {
    dialogStack.splice(0)
    document.body.innerHTML = ''
  })

  const Question = defineComponent({
    props: { isOpen: Boolean, label: String },
    emits: ['yes', 'no'],
    answer: (event) => event === 'yes',
    setup(props, { emit }) {
      return () =>
        h(
          BaseModal,
          { isOpen: props.isOpen, title: props.label, onClose: () => emit('no') },
          {
            default: () => h('button', { class: 'yes-' + props.label, onClick: () => emit('yes') }, 'yes'),
          },
        )
    },
  })

  test('answers come back as promises; Escape closes the top dialog only', async () => {
    const host = document.createElement('div')
    document.body.append(host)
    const app = createApp(DialogHost).use(createAppI18n({ locale: 'en' }))
    app.mount(host)
    const first = openDialog(Question, { label: 'one' })
    const second = openDialog(Question, { label: 'two' })
    await nextTick()
    await nextTick()
    expect([...document.querySelectorAll('.gtk-dialog-title')].map((e) => e.textContent)).toEqual(['one', 'two'])
    // The focus moved into the newest dialog.
    expect(document.querySelectorAll('.gtk-dialog')[1].contains(document.activeElement)).toBe(true)
    document.activeElement.dispatchEvent(key('Escape'))
    expect(await second).toBe(false)
    await nextTick()
    expect([...document.querySelectorAll('.gtk-dialog-title')].map((e) => e.textContent)).toEqual(['one'])
    document.querySelector('.yes-one').click()
    expect(await first).toBe(true)
    app.unmount()
  })
})

describe('choosing a tool on an XFA form', () => {
  // A refusal says why (refuseForXfa shows the message) and keeps the pointer.
  test.each([
    ['a drawing tool is refused', 'tool:rectangle', true, 'select'],
    ['the comment tool by its key is refused', 'toggle-comment-tool', true, 'select'],
    ['the hand is not', 'tool:hand', true, 'hand'],
    ['a drawing tool on a plain document is chosen', 'tool:rectangle', false, 'rectangle'],
  ])('%s', (what, id, xfa, tool) => {
    const { r, ctx } = commandRegistry({ currentTool: 'select', activeDocument: { id: 'd', pages: [], isXfa: xfa } })
    ctx.store.setTool = vi.fn((t) => (ctx.store.currentTool = t))
    ctx.refuseForXfa = vi.fn((d) => !!d?.isXfa)
    r.run(id)
    expect(ctx.store.currentTool).toBe(tool)
    expect(ctx.refuseForXfa.mock.results.some((x) => x.value)).toBe(tool === 'select')
  })
})
