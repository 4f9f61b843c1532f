import { afterEach, describe, expect, test } from 'vitest'
import { createApp, h, nextTick, ref } from 'vue'
import BaseModal from '../src/chrome/BaseModal.vue'
import { historyStepLabel, listenForFileDrops } from '../src/chrome/uiHelpers.js'
import { errorText } from '../src/services/messages.js'
import { createAppI18n } from '../src/i18n/index.js'

describe('shared helpers', () => {
  test.each([
    [new Error('boom'), 'boom'],
    [{ message: 'refused', key: 'share.x' }, 'refused'],
    ['plain', 'plain'],
    [42, '42'],
  ])('errorText of %j is %s', (value, text) => {
    expect(errorText(value)).toBe(text)
  })

  test('undo step labels name the annotation kind, or fall back', () => {
    createAppI18n({ locale: 'en' })
    expect(historyStepLabel({ key: 'history.add', annotation: 'highlight' })).toBe('Add Highlight')
    expect(historyStepLabel({ key: 'history.add', annotation: 'redaction' })).toBe('Add redaction mark')
    expect(historyStepLabel({ key: 'history.add', annotation: 'nothing-like-it' })).toBe('Add item')
    expect(historyStepLabel({ key: 'history.rotate', params: { count: 2 } })).toBe('Rotate 2 pages')
    expect(historyStepLabel({ key: 'no.such.key' })).toBe('Step')
    expect(historyStepLabel(null)).toBe('Step')
  })

  test('a drop of a.PDF, b.Jpeg and c.txt opens, offers and refuses by name', () => {
    let deliver
    const seen = { active: [], pdfs: null, images: null, refused: null }
    listenForFileDrops(
      { onDragDropEvent: (cb) => ((deliver = cb), () => {}) },
      {
        setActive: (on) => seen.active.push(on),
        openPdfs: (p) => (seen.pdfs = p),
        openImages: (p) => (seen.images = p),
        refuse: (n) => (seen.refused = n),
      },
    )
    deliver({ type: 'enter', paths: ['/d/c.txt'] })
    deliver({ type: 'enter', paths: ['/d/a.PDF'] })
    deliver({ type: 'drop', paths: ['/d/a.PDF', '/d/b.Jpeg', '/d/c.txt'] })
    expect(seen).toEqual({ active: [false, true, false], pdfs: ['/d/a.PDF'], images: ['/d/b.Jpeg'], refused: ['c.txt'] })
  })
})

describe('BaseModal', () => {
  afterEach(() => (document.body.innerHTML = ''))

  function mount(props) {
    const closes = ref(0)
    const host = document.createElement('div')
    document.body.append(host)
    const app = createApp({
      render: () => h(BaseModal, { isOpen: true, title: 'T', ...props, onClose: () => closes.value++ }, { default: () => 'body' }),
    }).use(createAppI18n({ locale: 'en' }))
    app.mount(host)
    return { closes, unmount: () => app.unmount() }
  }
  const mouse = (el, type) => el.dispatchEvent(new MouseEvent(type, { bubbles: true }))

  test('closes on a click that starts and ends on the overlay, and on Escape', async () => {
    const { closes, unmount } = mount({})
    await nextTick()
    const overlay = document.querySelector('.gtk-dialog-overlay')
    const dialog = document.querySelector('.gtk-dialog')
    mouse(dialog, 'mousedown')
    mouse(overlay, 'click')
    expect(closes.value).toBe(0)
    mouse(overlay, 'mousedown')
    mouse(overlay, 'click')
    expect(closes.value).toBe(1)
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    expect(closes.value).toBe(2)
    expect(document.querySelector('.gtk-dialog-footer')).toBeNull()
    unmount()
  })

  test('ignores the overlay and Escape when told to', async () => {
    const { closes, unmount } = mount({ closeOnBackdrop: false, closeOnEscape: false, showCloseButton: false })
    await nextTick()
    const overlay = document.querySelector('.gtk-dialog-overlay')
    mouse(overlay, 'mousedown')
    mouse(overlay, 'click')
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    expect(closes.value).toBe(0)
    expect(document.querySelector('.gtk-dialog-close')).toBeNull()
    unmount()
  })
})
