// The page as the program shows it: embedded assets, the content-security
// policy, the pdf.js worker, and refused navigation.
import assert from 'node:assert/strict'
import { ORIGIN, assetName, programSuite, until } from './harness.mjs'
import { pageFetch } from './page.mjs'

const POLICY =
  "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; " +
  "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; worker-src 'self' blob:"

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

programSuite('the page', (suite) => {
  const { check } = suite

  const rootText = async () => {
    const root = await suite.app.session.findElement('#root')
    return suite.app.session.elementText(root)
  }

  check('loads from the embedded assets and shows the name and version', async () => {
    const text = await until(async () => {
      const t = await rootText()
      return t.includes('2.5.0') && t
    }, 'the version on the page')
    assert.match(text, /^Brevane/)
    assert.match(text, /Version 2\.5\.0/)
    assert.equal(await suite.app.session.title(), 'Brevane')
    assert.match(await suite.app.session.currentUrl(), new RegExp(`^${ORIGIN}/(index\\.html)?$`))
  })

  check('the window shows the page at its inner size of 1400 by 900', async () => {
    const size = await suite.app.session.executeSync('return [window.innerWidth, window.innerHeight]')
    assert.deepEqual(size, [1400, 900])
  })

  check('serves the entry page with the policy, also for unknown routes', async () => {
    const entry = await pageFetch(suite.app.session, '/')
    assert.equal(entry.status, 200)
    assert.match(entry.type, /^text\/html/)
    assert.equal(entry.csp, POLICY)
    assert.match(entry.text, /<div id="root"><\/div>/)
    assert.doesNotMatch(entry.text, /<script(?![^>]*\bsrc=)[^>]*>/, 'no inline script in the entry page')

    const unknown = await pageFetch(suite.app.session, '/no/such/route')
    assert.equal(unknown.status, 200)
    assert.match(unknown.type, /^text\/html/)
    assert.equal(unknown.text, entry.text)
  })

  check('the policy refuses eval, string code and inline scripts', async () => {
    // WebDriver's scripts run in the page under its policy: each refusal also
    // fires the page's own securitypolicyviolation event.
    const seen = await suite.app.session.executeAsync(`
      const done = arguments[0]
      const violations = []
      document.addEventListener('securitypolicyviolation', (e) =>
        violations.push(e.effectiveDirective + ' ' + e.blockedURI))
      const attempt = (f) => { try { return 'ran: ' + f() } catch (e) { return e.name } }
      const result = {
        eval: attempt(() => eval('1+1')),
        indirectEval: attempt(() => (0, eval)('1+1')),
        newFunction: attempt(() => new Function('return 1+1')()),
      }
      window.__stringTimer = 'not run'
      setTimeout("window.__stringTimer = 'ran'", 0)
      window.__inline = 'not run'
      const inline = document.createElement('script')
      inline.textContent = "window.__inline = 'ran'"
      document.head.append(inline)
      setTimeout(() => done({
        ...result,
        stringTimer: window.__stringTimer,
        inline: window.__inline,
        violations,
      }), 300)`)
    assert.deepEqual(
      { ...seen, violations: undefined },
      {
        eval: 'EvalError',
        indirectEval: 'EvalError',
        newFunction: 'EvalError',
        stringTimer: 'not run',
        inline: 'not run',
        violations: undefined,
      },
    )
    assert.ok(seen.violations.filter((v) => v === 'script-src eval').length >= 3, seen.violations.join(', '))
    assert.ok(seen.violations.includes('script-src-elem inline'), seen.violations.join(', '))
  })

  check('the pdf.js worker starts as a module worker', async () => {
    const worker = assetName(/^pdf\.worker\.min-[\w-]+\.mjs$/)
    const script = await pageFetch(suite.app.session, `/assets/${worker}`)
    assert.equal(script.status, 200)
    assert.match(script.type, /^text\/javascript/)

    const message = await suite.app.session.executeAsync(
      `const [url, done] = arguments
       const worker = new Worker(url, { type: 'module' })
       const timer = setTimeout(() => done({ timeout: true }), 10000)
       worker.onmessage = (e) => { clearTimeout(timer); worker.terminate(); done(e.data) }
       worker.onerror = (e) => { clearTimeout(timer); done({ error: e.message || 'error event' }) }`,
      [`/assets/${worker}`],
    )
    assert.deepEqual(message, { sourceName: 'worker', targetName: 'main', action: 'ready', data: null })
  })

  // Last: these try to take the page away.
  check('navigation to an outside address is refused', async () => {
    const before = await suite.app.session.currentUrl()
    await suite.app.session.executeSync('location.href = "https://example.org/"')
    await sleep(1500)
    assert.equal(await suite.app.session.currentUrl(), before)
    assert.match(await rootText(), /Brevane/)
    assert.equal(await suite.app.session.executeSync('return document.title'), 'Brevane')
  })

  check('window.open opens no window', async () => {
    await suite.app.session.executeSync('window.open("https://example.org/")')
    await sleep(1500)
    assert.equal((await suite.app.session.windowHandles()).length, 1)
    assert.match(await rootText(), /Brevane/)
  })
})
