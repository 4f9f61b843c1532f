import { afterEach, describe, expect, test } from 'vitest'
import { createApp, h, nextTick } from 'vue'
import PasswordPromptModal from '../src/dialogs/PasswordPromptModal.vue'
import { createAppI18n } from '../src/i18n/index.js'

let root
let frame
afterEach(() => {
  root?.unmount()
  frame?.remove()
})

async function mountPrompt() {
  const tried = []
  const submitted = []
  frame = document.createElement('div')
  document.body.appendChild(frame)
  const verify = async (password) => {
    tried.push(password)
    return null
  }
  root = createApp({ render: () => h(PasswordPromptModal, { isOpen: true, fileName: 'a.pdf', verify, onSubmit: (p) => submitted.push(p) }) })
  root.use(createAppI18n({ locale: 'en' }))
  root.mount(frame)
  await nextTick()
  return { tried, submitted }
}

async function typeAndEnter(value) {
  const input = document.querySelector('#pdf-password')
  input.value = value
  input.dispatchEvent(new Event('input'))
  input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
  await new Promise((r) => setTimeout(r, 0))
  await nextTick()
}

describe('password prompt', () => {
  test.each([
    ['only spaces', '   ', ['   ']],
    ['spaces around', ' pw ', [' pw ']],
    ['empty', '', []],
  ])('%s: the password reaches the file exactly as typed', async (_, typed, expected) => {
    const { tried, submitted } = await mountPrompt()
    await typeAndEnter(typed)
    expect(tried).toEqual(expected)
    expect(submitted).toEqual(expected)
    // Only the empty field is told to enter a password.
    expect(document.querySelector('.password-error') !== null).toBe(typed === '')
  })
})
