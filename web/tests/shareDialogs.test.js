// The office dialogs over the real sharing store, with the back end scripted.
import { afterEach, describe, expect, test, vi } from 'vitest'
import { createApp, h, nextTick } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { createAppI18n } from '../src/i18n/index.js'
import { shareIo, useShareStore } from '../src/stores/share.js'
import { useAppStore } from '../src/stores/app.js'
import { answer, dialogQueue } from '../src/services/dialogs.js'
import SharingModal from '../src/dialogs/share/SharingModal.vue'
import OfficeLibraryModal from '../src/dialogs/share/OfficeLibraryModal.vue'
import VersionHistoryModal from '../src/dialogs/share/VersionHistoryModal.vue'

let unmount = null
afterEach(() => {
  unmount?.()
  dialogQueue.splice(0)
})

const status = ({ hosting = false, session = null, people = [], devices = [], pairing = null, name = 'North' } = {}) => ({
  hosting: {
    on: hosting,
    address: hosting ? '192.168.1.5:7400' : null,
    fingerprint: hosting ? 'a1b2c3d4e5f60718293a4b5c6d7e8f90' : null,
    pairing,
    connected: [],
  },
  office: { name, server: 'desk-1', library: '/srv/office', people, devices },
  known_hosts: [],
  session,
})

// name -> answer, or a function of the arguments; everything asked is kept.
function backEnd(script) {
  const calls = []
  shareIo.invoke = vi.fn(async (name, args) => {
    calls.push([name, args])
    const a = script[name]
    if (a === undefined) throw { message: 'not scripted: ' + name, key: 'share.err.internal', params: { detail: name } }
    return typeof a === 'function' ? a(args) : a
  })
  shareIo.listen = vi.fn(async () => () => {})
  shareIo.note = vi.fn(async () => {})
  return calls
}

async function mount(component, props = {}) {
  const pinia = createPinia()
  setActivePinia(pinia)
  const host = document.createElement('div')
  document.body.append(host)
  const events = []
  const listeners = Object.fromEntries(
    ['onClose', 'onOpen', 'onHistory', 'onOpenCopy', 'onAddCurrent', 'onSharing'].map((k) => [k, (...a) => events.push([k, ...a])]),
  )
  const app = createApp({ render: () => h(component, { isOpen: true, pollMs: 60000, ...props, ...listeners }) })
  app
    .use(pinia)
    .use(createAppI18n({ locale: 'en' }))
    .mount(host)
  unmount = () => (app.unmount(), host.remove())
  await settle()
  return { events, $: (css) => document.querySelector(css), $$: (css) => [...document.querySelectorAll(css)], share: useShareStore(), app: useAppStore() }
}
async function settle() {
  for (let i = 0; i < 5; i++) {
    await new Promise((resolve) => setTimeout(resolve, 0))
    await nextTick()
  }
}
const input = async (el, value) => {
  el.value = value
  el.dispatchEvent(new Event('input'))
  el.dispatchEvent(new Event('change'))
  await settle()
}
const press = async (el) => {
  el.click()
  await settle()
}

describe('office sharing dialog', () => {
  test('a desk pairs by address: a wrong code says the tries left, the right one opens the sign-in form', async () => {
    let tries = 0
    const host = { office: 'North', server: 'h', fingerprint: 'ff', address: '10.0.0.2:7400' }
    let paired = false
    const calls = backEnd({
      share_status: () => ({ ...status(), known_hosts: paired ? [host] : [] }),
      share_pair_address: ({ code }) => {
        if (code !== 'ABCD-EFGH') throw { message: 'wrong code', key: 'share.pair.incorrect', params: { count: 2 - tries++ } }
        paired = true
        return host
      },
    })
    const d = await mount(SharingModal)
    expect(d.$('.sharing-tab-desk').getAttribute('aria-selected')).toBe('true')
    d.$('.sharing-by-address input').dispatchEvent(new Event('change'))
    await settle()
    await input(d.$('.sharing-address'), '10.0.0.2')
    // Four letters and a hyphen are not a code yet; eight are, hyphen or not.
    await input(d.$('.sharing-code'), 'ABCD-')
    expect(d.$('.sharing-pair').disabled).toBe(true)
    await input(d.$('.sharing-code'), 'ABCDEFGX')
    expect(d.$('.sharing-pair').disabled).toBe(false)
    await press(d.$('.sharing-pair'))
    expect(d.$('.sharing-error').textContent).toBe('The code is not correct; 2 tries are left.')
    await input(d.$('.sharing-code'), 'ABCD-EFGH')
    await press(d.$('.sharing-pair'))
    expect(calls.filter(([n]) => n === 'share_pair_address').map(([, a]) => a)).toEqual([
      { address: '10.0.0.2', code: 'ABCDEFGX' },
      { address: '10.0.0.2', code: 'ABCD-EFGH' },
    ])
    expect(d.$('.sharing-error')).toBeNull()
    expect(d.$('.sharing-login')).not.toBeNull()
  })

  test.each([
    [
      'an address that does not answer',
      { message: 'no answer', key: 'share.err.noAnswer', params: { address: '10.9.9.9:7400' } },
      'No answer from 10.9.9.9:7400.',
    ],
    ['a host whose identity changed since pairing', { message: 'impostor', key: 'share.pair.impostor', params: {} }, /identity did not match/],
  ])('signing in to %s shows why and empties only the password', async (what, failure, said) => {
    backEnd({
      share_status: { ...status(), known_hosts: [{ office: 'North', server: 'h', fingerprint: 'ff', address: '10.9.9.9:7400' }] },
      share_connect: () => Promise.reject(failure),
    })
    const d = await mount(SharingModal)
    await press(d.$('.sharing-sign-in'))
    await input(d.$('.sharing-login'), 'bob')
    await input(d.$('.sharing-password'), 'secret words')
    await press(d.$('.sharing-connect'))
    expect(d.$('.sharing-error').textContent).toMatch(said)
    expect([d.$('.sharing-login').value, d.$('.sharing-password').value]).toEqual(['bob', ''])
    expect(d.share.isConnected).toBe(false)
  })

  test.each([
    ['share.err.officeDamaged', { file: '/home/ann/.local/share/brevane/office/office.json' }, /office\.json, is damaged/],
    ['share.err.hostKeyDamaged', { folder: '/home/ann/.local/share/brevane/office/identity' }, /host key in .*identity is damaged/],
  ])('%s: the error says which file, and Start Afresh is offered and asked for', async (key, params, said) => {
    let damaged = true
    const calls = backEnd({
      share_status: () => {
        if (damaged) throw { message: 'damaged', key, params }
        return status()
      },
      share_start_afresh: () => {
        damaged = false
        return status()
      },
    })
    const d = await mount(SharingModal)
    expect(d.$('.sharing-error').textContent).toMatch(said)
    await press(d.$('.sharing-afresh'))
    expect(calls.filter(([name]) => name === 'share_start_afresh')).toHaveLength(1)
    expect(d.$('.sharing-error')).toBeNull()
    expect(d.$('.sharing-afresh')).toBeNull()
  })

  test('other failures offer no fresh start', async () => {
    backEnd({
      share_status: () => {
        throw { message: 'x', key: 'share.err.internal', params: { detail: 'x' } }
      },
    })
    const d = await mount(SharingModal)
    expect(d.$('.sharing-error')).not.toBeNull()
    expect(d.$('.sharing-afresh')).toBeNull()
  })

  test('hosting opens on the host tab with the code, its time and the fingerprint in groups', async () => {
    backEnd({ share_status: status({ hosting: true, pairing: { code: 'QRST-2345', seconds_left: 125 } }) })
    const d = await mount(SharingModal)
    expect(d.$('.sharing-tab-host').getAttribute('aria-selected')).toBe('true')
    expect(d.$('.sharing-pairing-code').textContent).toBe('QRST-2345')
    expect(d.$('.sharing-pairing').textContent).toContain('2:05')
    expect(d.$('.sharing-on').textContent).toContain('A1B2 C3D4 E5F6 0718')
  })

  test('renaming to the same name with spaces sends nothing; removing a person asks first', async () => {
    const people = [{ id: 7, login: 'bob', display_name: 'Bob', role: 'editor', suspended: false }]
    const calls = backEnd({ share_status: status({ people }), share_remove_person: status(), share_set_office_name: status({ name: 'South', people }) })
    const d = await mount(SharingModal)
    await press(d.$('.sharing-tab-host'))
    await input(d.$('.sharing-office-name'), '  North  ')
    expect(calls.some(([n]) => n === 'share_set_office_name')).toBe(false)
    await input(d.$('.sharing-office-name'), 'South')
    expect(calls.filter(([n]) => n === 'share_set_office_name')).toEqual([['share_set_office_name', { name: 'South' }]])

    d.$('.sharing-remove').click()
    await settle()
    answer(dialogQueue[0].id, false)
    await settle()
    expect(calls.some(([n]) => n === 'share_remove_person')).toBe(false)
    d.$('.sharing-remove').click()
    await settle()
    answer(dialogQueue[0].id, true)
    await settle()
    expect(calls.filter(([n]) => n === 'share_remove_person')).toEqual([['share_remove_person', { id: 7 }]])
  })

  test('start sharing is not offered while this window is signed in elsewhere', async () => {
    backEnd({ share_status: status({ session: { office: 'South', server: 's', fingerprint: 'ee', signed_in_as: 'Ann', role: 'viewer', address: null } }) })
    const d = await mount(SharingModal)
    await press(d.$('.sharing-tab-host'))
    expect(d.$('.sharing-start').disabled).toBe(true)
  })
})

const row = (id, name, folder = '', extra = {}) => ({
  id,
  name,
  folder,
  size: 1536,
  modified: null,
  version: 2,
  updated_by: null,
  checked_out_by: null,
  ...extra,
})

describe('office library and history', () => {
  test('rows by folder, sizes, the check-out badge over "open here"; a reviewer has no add button', async () => {
    const session = { office: 'North', server: 'h', fingerprint: 'ff', signed_in_as: 'Ann', role: 'reviewer', address: null }
    backEnd({
      share_status: status({ session }),
      share_execute: {
        response: 'documents',
        args: [row('a', 'Top.pdf'), row('b', 'Lease.pdf', 'Contracts/2024', { checked_out_by: 'Bob', size: 1572864 }), row('c', 'Other.pdf', 'Contracts/2024')],
      },
    })
    const d = await mount(OfficeLibraryModal)
    expect(d.$$('.library-folder').map((e) => e.textContent)).toEqual(['Contracts/2024'])
    expect(d.$$('.library-row').map((e) => e.querySelector('.library-name').textContent)).toEqual(['Top.pdf', 'Lease.pdf', 'Other.pdf'])
    expect(d.$$('.library-meta').map((e) => e.textContent.trim())).toEqual(['· 2 KB', '· 1.5 MB', '· 2 KB'])
    expect(d.$('.library-badge.checkout').textContent).toBe('Checked out by Bob')
    expect(d.$('.library-add-current')).toBeNull()
    await input(d.$('.library-filter'), '2024/lea')
    expect(d.$$('.library-name').map((e) => e.textContent)).toEqual(['Lease.pdf'])
    d.$('.library-open').click()
    expect(d.events).toEqual([['onOpen', expect.objectContaining({ id: 'b' })]])
  })

  test('history: an Editor restores an older kept version; a version not kept cannot be opened or restored', async () => {
    const entries = [
      { version: 3, current: true, saved_by: 'Bob', saved_at: null, size: 900, kind: 'check_in', restored_from: null, available: true },
      { version: 2, current: false, saved_by: null, saved_at: null, size: 900, kind: 'restore', restored_from: 1, available: true },
      { version: 1, current: false, saved_by: null, saved_at: null, size: 900, kind: 'found', restored_from: null, available: false },
    ]
    const calls = backEnd({
      share_execute: ({ command }) =>
        command.command === 'list_history' ? { response: 'history', args: entries } : { response: 'saved', args: { id: 'a', version: 4 } },
    })
    const d = await mount(VersionHistoryModal, { document: row('a', 'Lease.pdf'), session: 'me' })
    expect(d.$$('.history-line').map((e) => e.textContent)).toEqual([
      'By Bob · Pages changed · 900 B',
      'Restored from version 1 · 900 B',
      'Found in the library folder · 900 B',
    ])
    const old = d.$('.history-entry[data-version="1"]')
    expect([old.querySelector('.history-open-copy').disabled, old.querySelector('.history-restore').disabled]).toEqual([true, true])
    expect(d.$('.history-entry[data-version="3"] .history-restore')).toBeNull()
    d.$('.history-entry[data-version="2"] .history-restore').click()
    await settle()
    answer(dialogQueue[0].id, true)
    await settle()
    expect(calls.filter(([, a]) => a?.command?.command === 'restore_version').map(([, a]) => a.command.args)).toEqual([
      { id: 'a', version: 2, base_version: 3, session: 'me' },
    ])
    expect(d.share.toast).toMatchObject({ key: 'share.history.restored', params: { version: 2, now: 4 } })
  })

  test('no restore while someone has the pages checked out', async () => {
    backEnd({
      share_execute: {
        response: 'history',
        args: [
          { version: 2, current: true, size: 1, kind: 'save', available: true },
          { version: 1, current: false, size: 1, kind: 'added', available: true },
        ],
      },
    })
    const d = await mount(VersionHistoryModal, { document: row('a', 'Lease.pdf', '', { checked_out_by: 'Bob' }) })
    expect(d.$('.history-restore')).toBeNull()
    expect(d.$('.history-checked-out').textContent).toBe('Bob is changing the pages. You can read this document until they save.')
  })
})
