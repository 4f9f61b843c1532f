// The two find dialogs on real page text: what is listed, what can be ticked,
// and what they answer.
import { afterEach, describe, expect, test, vi } from 'vitest'
import { createApp, h, nextTick } from 'vue'
import { PDFDocument, StandardFonts, degrees } from 'pdf-lib'
import { createAppI18n } from '../src/i18n/index.js'
import FindReplaceModal from '../src/dialogs/find/FindReplaceModal.vue'
import RedactSearchModal from '../src/dialogs/redaction/RedactSearchModal.vue'
import { usePdfWorker } from './pdfFixtures.js'

usePdfWorker()
let unmount = null
afterEach(() => unmount?.())

async function cityDoc() {
  const doc = await PDFDocument.create()
  const font = await doc.embedFont(StandardFonts.Helvetica)
  const one = doc.addPage([400, 300])
  one.drawText('We flew to New York in May.', { x: 40, y: 250, size: 12, font })
  one.drawText('The office in new', { x: 40, y: 200, size: 12, font })
  one.drawText('york is closed.', { x: 40, y: 185, size: 12, font })
  const two = doc.addPage([400, 300])
  two.drawText('New York', { x: 200, y: 100, size: 12, font, rotate: degrees(90) })
  return { data: await doc.save(), pages: [0, 1].map((i) => ({ pageNumber: i + 1, originalPageIndex: i })) }
}

function mount(component, props, answer) {
  const host = document.createElement('div')
  document.body.append(host)
  const answers = []
  const app = createApp({ render: () => h(component, { isOpen: true, ...props, [answer]: (x) => answers.push(x) }) })
  app.use(createAppI18n({ locale: 'en' })).mount(host)
  unmount = () => (app.unmount(), host.remove())
  return { answers, $: (css) => document.querySelector(css), $$: (css) => [...document.querySelectorAll(css)] }
}
const input = async (el, value) => {
  el.value = value
  el.dispatchEvent(new Event('input'))
  el.dispatchEvent(new Event('change'))
  await nextTick()
}

describe('find and replace', () => {
  test('a phrase over two lines and a turned one are listed but blocked; the one that can be replaced is ticked and answered', async () => {
    const doc = await cityDoc()
    const d = mount(FindReplaceModal, { document: doc }, 'onReplace')
    await input(d.$('.find-term'), 'new  york')
    await input(d.$('.find-replacement'), 'Boston')
    d.$('.find-all').click()
    await vi.waitFor(() => expect(d.$('.find-summary')?.textContent.trim()).toBe('3 found on 2 pages. Untick any you want to keep.'), { timeout: 5000 })
    const boxes = d.$$('.find-hit input')
    expect(boxes.map((b) => [b.checked, b.disabled])).toEqual([
      [true, false],
      [false, true],
      [false, true],
    ])
    expect(d.$$('.find-blocked').map((e) => e.textContent)).toEqual(['runs onto the next line — edit it by hand', 'not set horizontally — edit it by hand'])
    d.$('.find-replace-button').click()
    expect(d.answers).toHaveLength(1)
    expect(d.answers[0].map((l) => [l.pageIndex, l.original, l.replaced])).toEqual([[0, 'We flew to New York in May.', 'We flew to Boston in May.']])
    // Unticked, nothing is left to replace.
    boxes[0].checked = false
    boxes[0].dispatchEvent(new Event('change'))
    await nextTick()
    expect(d.$('.find-replace-button').disabled).toBe(true)
  })

  test('a word that is not there: "Not found." and nothing to replace', async () => {
    const d = mount(FindReplaceModal, { document: await cityDoc() }, 'onReplace')
    await input(d.$('.find-term'), 'Chicago')
    d.$('.find-all').click()
    await vi.waitFor(() => expect(d.$('.find-summary')?.textContent.trim()).toBe('Not found.'), { timeout: 5000 })
    expect(d.$('.find-replace-button').disabled).toBe(true)
  })
})

describe('find and redact', () => {
  test('searching needs a kind or a word; findings start ticked; a hit over two lines is two marks of one group', async () => {
    const doc = await cityDoc()
    const d = mount(RedactSearchModal, { document: doc }, 'onMark')
    for (const box of d.$$('[data-kind]')) {
      box.checked = false
      box.dispatchEvent(new Event('change'))
      await nextTick()
    }
    expect(d.$('.redact-search-button').disabled).toBe(true)
    await input(d.$('.redact-terms'), '\nnew york\n')
    expect(d.$('.redact-search-button').disabled).toBe(false)
    d.$('.redact-search-button').click()
    await vi.waitFor(() => expect(d.$('.redact-summary')?.textContent.trim()).toBe('Found 3 on 2 pages. Untick anything that should stay.'), { timeout: 5000 })
    expect(d.$$('.redact-hit input').every((b) => b.checked)).toBe(true)
    d.$('.redact-select-none').click()
    await nextTick()
    expect(d.$('.redact-mark').disabled).toBe(true)
    d.$('.redact-select-all').click()
    await nextTick()
    d.$('.redact-mark').click()
    const [marks] = d.answers
    expect(marks.map((m) => m.pageNumber)).toEqual([1, 1, 1, 2])
    expect(marks.every((m) => m.type === 'redaction' && m.color === '#000000')).toBe(true)
    const [, second, third] = marks
    expect(second.groupId).toBeTruthy()
    expect(third.groupId).toBe(second.groupId)
  })
})
