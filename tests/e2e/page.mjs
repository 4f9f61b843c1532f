// Things the tests do inside the page through WebDriver.
import assert from 'node:assert/strict'
import { until } from './harness.mjs'

// fetch() in the page. init.token: 'page' sends the bridge's token like the
// front end does, 'wrong' a made-up one, anything else none.
export async function pageFetch(session, url, init = {}) {
  const answer = await session.executeAsync(
    `const [url, init, done] = arguments
     const headers = { ...(init.headers || {}) }
     if (init.token === 'page') headers['X-Brevane-Token'] = window.__BREVANE__.token
     if (init.token === 'wrong') headers['X-Brevane-Token'] = 'not-the-token'
     fetch(url, { method: init.method || 'GET', headers, body: init.body })
       .then(async (r) => {
         const type = r.headers.get('Content-Type') || ''
         const raw = type.startsWith('application/octet-stream')
         done({
           status: r.status,
           type,
           csp: r.headers.get('Content-Security-Policy'),
           text: raw ? null : await r.text(),
           bytes: raw ? Array.from(new Uint8Array(await r.arrayBuffer())) : null,
         })
       }, (e) => done({ error: String(e) }))`,
    [url, init],
  )
  if (answer.error) throw new Error(`fetch ${url} failed in the page: ${answer.error}`)
  return answer
}

// A command call made exactly like the front end's bridge makes it.
export function command(session, name, body = '{}', token = 'page') {
  return pageFetch(session, '/__cmd/' + encodeURIComponent(name), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body,
    token,
  })
}

// Small helpers the checks share.
export const run = (session, script, args = []) => session.executeSync(script, args)
export const visible = (session, css) => run(session, 'return !!document.querySelector(arguments[0])', [css])
export const click = async (session, css) => session.elementClick(await session.findElement(css))
// The front end's main store, as a script in the page reaches it.
export const STORE = "document.querySelector('#root').__vue_app__.config.globalProperties.$pinia._s.get('app')"

// Pointer actions as one WebDriver action sequence, released afterwards.
export async function pointer(session, actions) {
  const base = `${session.base}/session/${session.sessionId}/actions`
  const send = (method, body) => fetch(base, { method, headers: { 'Content-Type': 'application/json' }, body: body && JSON.stringify(body) })
  const r = await send('POST', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] })
  assert.equal(r.status, 200, await r.text())
  await send('DELETE')
}

export const pointerAt = (p) => ({ type: 'pointerMove', x: Math.round(p.x), y: Math.round(p.y), origin: 'viewport' })

// A press, a drag through `steps` points, a release.
export async function drag(session, from, to, steps = 6) {
  const actions = [pointerAt(from), { type: 'pointerDown', button: 0 }]
  for (let i = 1; i <= steps; i++) actions.push(pointerAt({ x: from.x + ((to.x - from.x) * i) / steps, y: from.y + ((to.y - from.y) * i) / steps }))
  actions.push({ type: 'pointerUp', button: 0 })
  await pointer(session, actions)
}

// Colours of a screenshot at viewport points, read back through a canvas in the page.
export function screenPixels(session, png, points) {
  return session.executeAsync(
    `const [data, points, done] = arguments; const img = new Image()
     img.onload = () => { const c = document.createElement('canvas'); c.width = img.width; c.height = img.height
       const g = c.getContext('2d'); g.drawImage(img, 0, 0); const k = img.width / window.innerWidth
       done(points.map((p) => Array.from(g.getImageData(Math.round(p.x * k), Math.round(p.y * k), 1, 1).data.slice(0, 3)))) }
     img.onerror = () => done(null); img.src = 'data:image/png;base64,' + data`,
    [png.toString('base64'), points],
  )
}

// The first-run agreement, read to its end and accepted.
export async function acceptAgreement(session) {
  await until(() => visible(session, '.agreement-accept'), 'the agreement')
  await run(session, "const b = document.querySelector('.agreement-text'); b.scrollTop = b.scrollHeight; b.dispatchEvent(new Event('scroll'))")
  await until(() => run(session, "return !document.querySelector('.agreement-accept').disabled"), 'the accept button to be enabled')
  await click(session, '.agreement-accept')
  await until(async () => !(await visible(session, '.agreement-accept')), 'the agreement to close')
}

// Opens a menu of the menu bar and chooses one entry once it is enabled.
export async function chooseMenu(session, top, entry) {
  await click(session, `.menu-bar [data-menu="${top}"]`)
  await until(() => visible(session, `[data-menu-list="${top}"] [data-command="${entry}"]:not([disabled])`), `${entry} enabled in the ${top} menu`)
  await click(session, `[data-menu-list="${top}"] [data-command="${entry}"]`)
}

// Brings the document of that name to the front by a click on its tab.
export async function showTab(session, name) {
  await run(session, "[...document.querySelectorAll('.gtk-tab')].find((t) => t.querySelector('.tab-title').textContent.trim() === arguments[0]).click()", [name])
  await until(() => run(session, `return ${STORE}.activeDocument?.name === arguments[0]`, [name]), `the tab ${name}`)
}

// A press and release at one viewport point.
export const press = (session, p) => pointer(session, [pointerAt(p), { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }])

// Elements under the given roots whose text does not fit: content wider than
// the box, a box past the window's right edge, or a placeholder wider than its field.
export function cutLabels(session, roots) {
  return run(
    session,
    `const cut = []
     const probe = document.createElement('canvas').getContext('2d')
     for (const root of document.querySelectorAll(arguments[0])) {
       for (const el of [root, ...root.querySelectorAll('*')]) {
         const style = getComputedStyle(el)
         const box = el.getBoundingClientRect()
         if (style.display === 'none' || style.visibility === 'hidden' || box.width === 0 || style.position === 'fixed') continue
         const what = (el.getAttribute('placeholder') || el.textContent || '').trim().slice(0, 60)
         // Only text of the element's own: a wider dropdown inside a menu is not cut text.
         const ownText = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim())
         if (ownText && style.display !== 'inline' && el.scrollWidth > el.clientWidth + 1)
           cut.push({ what, cls: el.className, scroll: el.scrollWidth, client: el.clientWidth })
         if (box.right > window.innerWidth + 0.5) cut.push({ what, cls: el.className, right: box.right, window: window.innerWidth })
         if (el.placeholder) {
           probe.font = style.font
           const room = el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight)
           const need = probe.measureText(el.placeholder).width
           if (need > room + 1) cut.push({ what, cls: el.className, need, room })
         }
       }
     }
     return cut`,
    [roots],
  )
}

// A screenshot. The driver's capture waits for the next frame the page draws,
// and a still page draws none: a page-side timer nudges a few frames meanwhile.
export async function screenshot(session) {
  await run(session, `let n = 0
    const id = setInterval(() => { document.body.style.opacity = n++ % 2 ? '' : '0.999'; if (n > 40) { clearInterval(id); document.body.style.opacity = '' } }, 50)`)
  return session.screenshot()
}

// The pointer move to the centre of an element once it holds still inside the
// window, scrolling it into view first (a far thumbnail is built only then).
export async function stillCentre(session, css, scrolled = css.split(' ')[0]) {
  const place = () =>
    run(session, `const e = document.querySelector(arguments[0]); if (!e) return null; const r = e.getBoundingClientRect()
      return r.top >= 0 && r.bottom <= innerHeight ? { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) } : null`, [css])
  let last = null
  for (let i = 0; i < 100; i++) {
    const now = await place()
    if (now && last && now.x === last.x && now.y === last.y) return pointerAt(now)
    if (!now) await run(session, 'document.querySelector(arguments[0])?.scrollIntoView({ block: "center" })', [scrolled])
    last = now
    await new Promise((resolve) => setTimeout(resolve, 200))
  }
  throw new Error(`${css} does not hold still in view`)
}

// The view scrolled to page n, as the scroll bar dragged to the page's place
// and then on till the page's frame stands at the top of the view (only the
// frames near the view are built).
export async function scrollToPage(session, n) {
  await run(session, `const c = document.querySelector('.pdf-viewer-container')
    c.scrollTop = ((c.scrollHeight - c.clientHeight) * (${n} - 1)) / Math.max(1, ${STORE}.activeDocument.pages.length - 1)`)
  await until(
    () =>
      run(session, `const c = document.querySelector('.pdf-viewer-container'); const f = document.querySelector('.pdf-page-wrapper[data-page="${n}"]')
        if (f) { c.scrollTop += f.getBoundingClientRect().top - c.getBoundingClientRect().top - c.clientTop; return true }
        const built = [...document.querySelectorAll('.pdf-page-wrapper')].map((e) => Number(e.dataset.page))
        c.scrollTop += (built.length && Math.min(...built) > ${n} ? -1 : 1) * c.clientHeight
        return false`),
    `the frame of page ${n}`,
    20000,
  )
}

// A click at a pointer move, with a key held (Shift or Ctrl), as one input sequence.
export async function clickHolding(session, move, key) {
  const held = [{ type: 'keyDown', value: key }, { type: 'pause' }, { type: 'pause' }, { type: 'pause' }, { type: 'keyUp', value: key }]
  const body = {
    actions: [
      { type: 'key', id: 'kb', actions: held },
      { type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pause' }, move, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }, { type: 'pause' }] },
    ],
  }
  const base = `${session.base}/session/${session.sessionId}/actions`
  const r = await fetch(base, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })
  if (r.status !== 200) throw new Error(`the click was refused: ${await r.text()}`)
  await fetch(base, { method: 'DELETE' })
}
