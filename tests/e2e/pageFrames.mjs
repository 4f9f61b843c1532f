// A page's frame on the screen as a person reaches it (the page box), its
// marks, the boxes of what it shows, and whether a box covers the words it
// should: what the tests of turned pages and turned text share.
import assert from 'node:assert/strict'
import { steady, until } from './harness.mjs'
import { click, run, STORE, visible } from './page.mjs'

export const frameOf = (session, n) =>
  run(session, `const r = document.querySelector('.pdf-page-wrapper[data-page="${n}"]').getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width, height: r.height }`)

export const marksOf = (session, n) => run(session, `return JSON.parse(JSON.stringify(${STORE}.activeDocument.pages[arguments[0] - 1].annotations || []))`, [n])

// The toolbar's button of a tool, pressed.
export async function pickTool(session, name) {
  await click(session, `.toolbar-button[data-tool="${name}"]`)
  await until(async () => (await run(session, `return ${STORE}.currentTool`)) === name, `the ${name} tool`)
}

// Through the page box, as a person goes to a page; once drawn with its text and still, its frame.
export async function showPage(session, n) {
  if ((await run(session, `return ${STORE}.activeDocument.currentPage`)) !== n) {
    await click(session, '.page-input')
    await session.pressKeys([...String(n), '\uE007'])
  }
  await until(() => run(session, `return ${STORE}.activeDocument.currentPage === ${n}`), `page ${n} current`)
  await until(() => visible(session, `.pdf-page-wrapper[data-page="${n}"] img.pdf-page-canvas:not(.pdf-page-turning)`), `page ${n} drawn`, 20000)
  await until(() => visible(session, `.pdf-page-wrapper[data-page="${n}"] .text-layer-item`), `the text of page ${n}`, 20000)
  await steady(async () => JSON.stringify(await frameOf(session, n)), `page ${n} still`)
  return frameOf(session, n)
}

// Boxes on the screen of what the page frame holds, as boxes on the page as shown.
export const shownBoxes = (session, n, css) =>
  run(session, `const f = document.querySelector('.pdf-page-wrapper[data-page="${n}"]'); const o = f.getBoundingClientRect()
    return [...f.querySelectorAll(arguments[0])].map((e) => { const r = e.getBoundingClientRect(); return { left: r.left - o.left, top: r.top - o.top, right: r.right - o.left, bottom: r.bottom - o.top } })`, [css])

// `got` covers `want` (shrunk by `inside`) and lies within it grown by `outside`.
export function covers(got, want, what, inside = 3, outside = 4) {
  const text = `${what}: ${JSON.stringify(got)} for ${JSON.stringify(want)}`
  assert.ok(got.left <= want.left + inside && got.top <= want.top + inside && got.right >= want.right - inside && got.bottom >= want.bottom - inside, `covers the words, ${text}`)
  assert.ok(got.left >= want.left - outside && got.top >= want.top - outside && got.right <= want.right + outside && got.bottom <= want.bottom + outside, `no more than the words, ${text}`)
}
