// The one place that talks to the sharing commands: the last status the back
// end reported, the office's change feed and one action per operation.
import { defineStore } from 'pinia'
import { invoke as bridgeInvoke, listen as bridgeListen } from '../services/bridge.js'
import { base64ToUint8Array, uint8ArrayToBase64 } from '../services/bytes.js'
import { note as diagnosticsNote } from '../services/diagnostics.js'
import { isShareFailure } from '../services/share/failure.js'
import { t as translate } from '../i18n/index.js'

// Injected by tests; the bridge otherwise.
export const shareIo = { invoke: bridgeInvoke, listen: bridgeListen, note: diagnosticsNote, t: translate }

// One counter for every documentChange and markupNews value, so each differs from the last.
let ticks = 0
const nextTick = () => ++ticks

const command = (name, args) => (args === undefined ? { command: name } : { command: name, args })
const note = (detail) => Promise.resolve(shareIo.note('share', detail)).catch(() => {})

export const useShareStore = defineStore('share', {
  state: () => ({
    status: null,
    newsHigh: 0,
    lostOffice: null,
    // Why the link ended when the host ended it: 'revoked' (this computer) or 'removed' (the person).
    lostReason: null,
    seen: 0,
    libraryTick: 0,
    documentChange: null,
    markupNews: null,
    toast: null,
    started: false,
    catching: false,
  }),

  getters: {
    session: (s) => s.status?.session ?? null,
    isHosting: (s) => !!s.status?.hosting?.on,
    isConnected: (s) => !!s.status?.session,
    hasLibrary: (s) => !!s.status?.session || !!s.status?.office?.library,
    libraryOffice: (s) => s.status?.session?.office || s.status?.office?.name || s.status?.office?.server || '',
    role: (s) => s.status?.session?.role || 'editor',
  },

  actions: {
    async start() {
      if (this.started) return
      this.started = true
      try {
        // The bridge hands over {event, payload}.
        await shareIo.listen('share-news', (e) => {
          this.newsHigh = Number(e && typeof e === 'object' ? e.payload : e) || 0
          if (this.newsHigh > this.seen) this.catchUp()
        })
      } catch {
        // without events the dialogs still work on demand
      }
      try {
        await shareIo.listen('share-lost', (message) => this.connectionLost(message?.payload))
      } catch {
        // as above
      }
      await this.refresh().catch(() => {})
      await this.restartNews()
    },
    connectionLost(payload) {
      const office = this.status?.session?.office ?? ''
      const reason = ['revoked', 'removed'].includes(payload?.reason) ? payload.reason : null
      note('connection to ' + office + ' ' + (reason ?? 'lost'))
      this.lostReason = reason
      this.lostOffice = office
      if (this.status) this.status = { ...this.status, session: null }
      return this.restartNews()
    },
    /** The message key that says how the link to the office ended. */
    lostKey() {
      return this.lostReason === 'revoked' ? 'share.lost.revoked' : this.lostReason === 'removed' ? 'share.lost.removed' : 'share.lost.body'
    },
    async refresh() {
      return this.take(await shareIo.invoke('share_status'))
    },
    take(status) {
      this.status = status
      return status
    },
    async execute(cmd) {
      return shareIo.invoke('share_execute', { command: cmd })
    },
    async ask(name, args) {
      return (await this.execute(command(name, args)))?.args
    },

    async catchUp() {
      if (this.catching) return
      this.catching = true
      try {
        do {
          const news = await this.ask('catch_up', { seen: this.seen })
          this.absorb(news)
        } while (this.newsHigh > this.seen)
      } catch {
        // the next announcement tries again
      } finally {
        this.catching = false
      }
    },
    // One catch-up answer into the store's change values.
    absorb(news) {
      this.seen = news?.high ?? this.seen
      if (news?.start_over) this.libraryTick++
      for (const n of news?.notices ?? []) {
        switch (n.kind) {
          case 'library_changed':
            this.libraryTick++
            break
          case 'office_changed':
            this.officeChanged()
            break
          case 'checkout_changed':
            this.libraryTick++
            this.markupNews = { id: n.id, tick: nextTick() }
            break
          case 'markup_changed':
          case 'holds_changed':
            this.markupNews = { id: n.id, tick: nextTick() }
            break
          case 'document_changed':
            this.libraryTick++
            this.documentChange = { id: n.id, version: n.version, by: n.by ?? null, tick: nextTick() }
            break
          default:
            break
        }
      }
    },
    async restartNews() {
      this.seen = 0
      this.newsHigh = 0
      this.libraryTick++
      await this.catchUp()
    },
    async officeChanged() {
      const before = this.session
      if (before) await this.execute(command('whoami')).catch(() => {})
      await this.refresh().catch(() => {})
      const after = this.session
      if (before && after && before.fingerprint === after.fingerprint && before.role !== after.role) {
        note('role changed to ' + after.role)
        this.say({ message: 'role changed', key: 'share.desk.roleChanged', params: { office: after.office, role: shareIo.t('share.role.' + after.role) } })
      }
    },

    // Library and markup.
    listDocuments() {
      return this.ask('list_documents')
    },
    async openDocument(id) {
      const answer = await this.ask('open_document', { id })
      return { document: answer.document, bytes: base64ToUint8Array(answer.bytes) }
    },
    addDocument(name, bytes) {
      return this.ask('add_document', { name, bytes: uint8ArrayToBase64(bytes) })
    },
    saveDocument(id, baseVersion, bytes) {
      return this.ask('save_document', { id, base_version: baseVersion, bytes: uint8ArrayToBase64(bytes) })
    },
    markup(id, since) {
      return this.ask('markup', { id, since })
    },
    seedMarkup(id, items) {
      return this.ask('seed_markup', { id, items })
    },
    putMarkup(id, item, baseVersion, value, session) {
      return this.ask('put_markup', { id, item, base_version: baseVersion, value, session })
    },
    deleteMarkup(id, item, baseVersion, session) {
      return this.ask('delete_markup', { id, item, base_version: baseVersion, session })
    },
    holdMarkup(id, item, session) {
      return this.ask('hold_markup', { id, item, session })
    },
    releaseMarkup(id, item, session) {
      return this.ask('release_markup', { id, item, session })
    },
    checkOut(id, baseVersion, session) {
      return this.ask('check_out', { id, base_version: baseVersion, session })
    },
    renewCheckOut(id, session) {
      return this.ask('renew_check_out', { id, session })
    },
    cancelCheckOut(id, session) {
      return this.ask('cancel_check_out', { id, session })
    },
    checkIn(id, baseVersion, bytes, markup, session) {
      return this.ask('check_in', { id, base_version: baseVersion, bytes: uint8ArrayToBase64(bytes), markup, session })
    },
    listHistory(id) {
      return this.ask('list_history', { id })
    },
    async openVersion(id, version) {
      return base64ToUint8Array((await this.ask('open_version', { id, version })).bytes)
    },
    restoreVersion(id, version, baseVersion, session) {
      return this.ask('restore_version', { id, version, base_version: baseVersion, session })
    },

    say(message) {
      const tick = (this.toast?.tick ?? 0) + 1
      this.toast = isShareFailure(message) ? { text: message.message, key: message.key, params: message.params ?? {}, tick } : { text: String(message), tick }
    },

    // Office administration: each answers the new status.
    async answered(name, args, noteText) {
      const status = this.take(await shareIo.invoke(name, args))
      if (noteText) note(noteText)
      return status
    },
    setLibrary(folder) {
      return this.answered('share_set_library', { folder }, folder ? 'library folder chosen' : 'library folder cleared')
    },
    startHosting() {
      return this.answered('share_start', {}, 'hosting started')
    },
    stopHosting() {
      return this.answered('share_stop', {}, 'hosting stopped')
    },
    // A damaged office book or host key moved aside so that hosting can start with new ones.
    startAfresh() {
      return this.answered('share_start_afresh', {}, 'damaged office files kept aside')
    },
    beginPairing() {
      return this.answered('share_begin_pairing')
    },
    cancelPairing() {
      return this.answered('share_cancel_pairing')
    },
    setOfficeName(name) {
      return this.answered('share_set_office_name', { name })
    },
    addPerson(login, displayName, role, password) {
      return this.answered('share_add_person', { login, displayName, role, password })
    },
    updatePerson(id, change) {
      return this.answered('share_update_person', { id, change })
    },
    removePerson(id) {
      return this.answered('share_remove_person', { id })
    },
    revokeDevice(id) {
      return this.answered('share_revoke_device', { id })
    },
    forgetHost(fingerprint) {
      return this.answered('share_forget_host', { fingerprint })
    },
    nearby() {
      return shareIo.invoke('share_nearby')
    },
    async pair(host, code) {
      const known = await shareIo.invoke('share_pair', { host, code })
      await this.refresh().catch(() => {})
      return known
    },
    async pairByAddress(address, code) {
      const known = await shareIo.invoke('share_pair_address', { address, code })
      await this.refresh().catch(() => {})
      return known
    },
    async connect(fingerprint, login, password) {
      const session = await shareIo.invoke('share_connect', { fingerprint, login, password })
      this.lostOffice = null
      this.lostReason = null
      await this.refresh().catch(() => {})
      await this.restartNews()
      note('connected to ' + (session?.office ?? ''))
      return session
    },
    async disconnect() {
      const status = this.take(await shareIo.invoke('share_disconnect'))
      await this.restartNews()
      note('disconnected')
      return status
    },
  },
})
