// Messages that count things say "1 document" and "3 documents" in every
// language, by the catalogue's plural forms and each language's own rule.
import { beforeAll, afterEach, describe, expect, test } from 'vitest'
import { createApp, h, nextTick } from 'vue'
import { LANGUAGES, createAppI18n, loadLanguage, t } from '../src/i18n/index.js'
import RecoveryModal from '../src/dialogs/RecoveryModal.vue'
import en from '../src/i18n/en.json?raw'

// The other languages load on demand in the program; here all of them, once.
beforeAll(() => Promise.all(LANGUAGES.map((l) => loadLanguage(l.code))))

afterEach(() => createAppI18n({ locale: 'en' }))

function flatten(tree, prefix = '', out = {}) {
  for (const [k, v] of Object.entries(tree)) {
    if (v && typeof v === 'object') flatten(v, prefix + k + '.', out)
    else out[prefix + k] = v
  }
  return out
}
const english = flatten(JSON.parse(en))

// Messages with a count whose words do not change with it, in any language.
const SAME_FOR_EVERY_COUNT = {
  'addPages.placeOf': 'the count follows "of"',
  'toolbar.pageOf': 'the count follows "of"',
  'exportModal.progress': 'the count follows "of"',
  'clipboard.minutesAgo': 'a unit abbreviation',
  'clipboard.hoursAgo': 'a unit abbreviation',
  'clipboard.daysAgo': 'a unit abbreviation',
  'ocrModal.allPagesCount': 'the count in brackets',
  'printModal.allPages': 'the count in brackets',
  'signature.savedCount': 'the count in brackets',
  'share.host.connectedHeading': 'the count in brackets',
  'split.totalPagesLabel': 'a label and a number',
  'objectEdit.selectedPartly': 'two counts without a noun',
  'objectEdit.tooDense': 'shown only above the object limit',
  'redactSearch.mark': 'the count without a noun',
  'recovery.restore': 'the count without a noun',
  'findReplace.replace': 'the count without a noun',
  'xfaSections.count': 'the count without a noun',
  'history.addMany': 'a multiplier',
  'history.deleteMany': 'a multiplier',
}

test('every message with a count has plural forms, or reads the same for every count', () => {
  const counting = Object.keys(english).filter((k) => /\{count\}/.test(english[k]))
  expect(counting.length).toBeGreaterThan(50)
  const single = counting.filter((k) => !english[k].includes(' | ') && !(k in SAME_FOR_EVERY_COUNT))
  expect(single).toEqual([])
  for (const key of Object.keys(SAME_FOR_EVERY_COUNT)) expect(english[key], key).toMatch(/\{count\}/)
})

describe('plural forms in all nine languages', () => {
  // language: [one, three] documents of the recovery dialog's opening line
  const RECOVERY = {
    en: ['Brevane closed unexpectedly. 1 document had unsaved changes.', 'Brevane closed unexpectedly. 3 documents had unsaved changes.'],
    de: [
      'Brevane wurde unerwartet beendet. 1 Dokument hatte ungespeicherte Änderungen.',
      'Brevane wurde unerwartet beendet. 3 Dokumente hatten ungespeicherte Änderungen.',
    ],
    fr: [
      'Brevane s’est fermé de façon inattendue. 1 document contenait des modifications non enregistrées.',
      'Brevane s’est fermé de façon inattendue. 3 documents contenaient des modifications non enregistrées.',
    ],
    es: [
      'Brevane se cerró inesperadamente. 1 documento tenía cambios sin guardar.',
      'Brevane se cerró inesperadamente. 3 documentos tenían cambios sin guardar.',
    ],
    it: [
      'Brevane si è chiuso in modo imprevisto. 1 documento aveva modifiche non salvate.',
      'Brevane si è chiuso in modo imprevisto. 3 documenti avevano modifiche non salvate.',
    ],
    nl: [
      'Brevane is onverwacht afgesloten. 1 document had niet-opgeslagen wijzigingen.',
      'Brevane is onverwacht afgesloten. 3 documenten hadden niet-opgeslagen wijzigingen.',
    ],
    'pt-BR': [
      'O Brevane foi fechado inesperadamente. 1 documento tinha alterações não salvas.',
      'O Brevane foi fechado inesperadamente. 3 documentos tinham alterações não salvas.',
    ],
    el: ['Το Brevane έκλεισε απρόσμενα. 1 έγγραφο είχε μη αποθηκευμένες αλλαγές.', 'Το Brevane έκλεισε απρόσμενα. 3 έγγραφα είχαν μη αποθηκευμένες αλλαγές.'],
    ja: ['Brevane が予期せず終了しました。1 個の文書に未保存の変更がありました。', 'Brevane が予期せず終了しました。3 個の文書に未保存の変更がありました。'],
  }

  test.each(LANGUAGES.map((l) => l.code))('%s', (code) => {
    createAppI18n({ locale: code })
    expect([1, 3].map((count) => t('recovery.intro', { count }))).toEqual(RECOVERY[code])
    // Every plural message renders one form, with the number in it.
    const plural = Object.keys(english).filter((k) => english[k].includes(' | '))
    for (const key of plural) {
      for (const count of [0, 1, 2, 5, 21]) {
        // {pages} is a counted number where no {count} is, else a written phrase.
        const pages = /\{count\}/.test(english[key]) ? 'two pages' : count
        const shown = t(key, { count, pages, lines: count, max: count, total: 30, confidence: 90, folder: 'F', type: 'x' })
        expect(shown, `${code} ${key}`).not.toMatch(/\||\{/)
        expect(shown, `${code} ${key}`).toContain(String(count === 0 && key === 'share.banner.computers' && code === 'en' ? 'No' : count))
      }
    }
  })

  test('a second count is written by its own plural message', () => {
    const confirm = (code, count, pages) => {
      createAppI18n({ locale: code })
      return t('app.redact.confirm', { count, pages: t('ocrModal.pagesCount', { count: pages }) })
    }
    expect(confirm('en', 1, 1)).toBe('Apply 1 redaction on 1 page? The covered content is removed for good.')
    expect(confirm('en', 4, 2)).toBe('Apply 4 redactions on 2 pages? The covered content is removed for good.')
    expect(confirm('de', 1, 3)).toBe('1 Schwärzung auf 3 Seiten anwenden? Die abgedeckten Inhalte werden endgültig entfernt.')
    // French and Brazilian Portuguese write 0 and 1 in the singular.
    expect(confirm('fr', 0, 1)).toBe('Appliquer 0 caviardage sur 1 page ? Le contenu masqué sera définitivement supprimé.')
    expect(confirm('pt-BR', 2, 0)).toBe('Aplicar 2 redações em 0 página? O conteúdo coberto será removido definitivamente.')
  })
})

test('the recovery dialog speaks of one document in the singular', async () => {
  const host = document.createElement('div')
  document.body.append(host)
  const entry = { session: 's', doc_id: 'd', name: 'report.pdf', path: '/tmp/report.pdf', saved_at: 0 }
  const app = createApp({ render: () => h(RecoveryModal, { isOpen: true, entries: [entry] }) }).use(createAppI18n({ locale: 'en' }))
  app.mount(host)
  await nextTick()
  expect(document.querySelector('.recovery-intro').textContent).toBe('Brevane closed unexpectedly. 1 document had unsaved changes.')
  app.unmount()
  host.remove()
})
