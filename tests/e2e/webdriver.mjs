// A small W3C WebDriver client over Node's fetch: just what the end-to-end
// tests and the start-up benchmark need from WebKitWebDriver.

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'

export class WebDriverError extends Error {
  constructor(what, status, error, message) {
    super(`WebDriver ${what} failed (${status}${error ? ' ' + error : ''}): ${message}`)
    this.name = 'WebDriverError'
    this.status = status
    this.error = error
  }
}

// A driver that stops answering (a hung program) fails the call instead of
// hanging the test run.
const TIMEOUT_MS = 60000

async function call(base, method, path, body, what) {
  let response
  let text
  try {
    response = await fetch(base + path, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(TIMEOUT_MS),
    })
    text = await response.text()
  } catch (err) {
    const reason = err.name === 'TimeoutError' ? `no answer within ${TIMEOUT_MS / 1000} s` : (err.cause?.message ?? err.message)
    throw new WebDriverError(what, 'no answer', '', `${method} ${base}${path}: ${reason}`)
  }
  let answer
  try {
    answer = text ? JSON.parse(text) : {}
  } catch {
    throw new WebDriverError(what, response.status, '', `answer is not JSON: ${text.slice(0, 200)}`)
  }
  const value = answer.value
  if (!response.ok || (value && typeof value === 'object' && 'error' in value && value.error)) {
    throw new WebDriverError(what, response.status, value?.error ?? '', value?.message ?? text.slice(0, 200))
  }
  return value
}

export class WebDriver {
  constructor(base, sessionId, capabilities) {
    this.base = base
    this.sessionId = sessionId
    this.capabilities = capabilities
  }

  // base: "http://127.0.0.1:PORT"; binary: the program WebKitWebDriver starts.
  static async newSession(base, { binary, args = ['--automation'] }) {
    const value = await call(
      base,
      'POST',
      '/session',
      { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } } },
      'new session',
    )
    return new WebDriver(base, value.sessionId, value.capabilities)
  }

  static async status(base) {
    return call(base, 'GET', '/status', undefined, 'status')
  }

  #session(method, path, body, what) {
    if (!this.sessionId) throw new WebDriverError(what, 'no session', '', 'the session was deleted')
    return call(this.base, method, `/session/${this.sessionId}${path}`, body, what)
  }

  // script is a function body; arguments are in `arguments`.
  executeSync(script, args = []) {
    return this.#session('POST', '/execute/sync', { script, args }, 'execute script')
  }

  // The script's last argument is the callback that finishes it.
  executeAsync(script, args = []) {
    return this.#session('POST', '/execute/async', { script, args }, 'execute async script')
  }

  elementClick(element) {
    return this.#session('POST', `/element/${element}/click`, {}, 'element click')
  }

  // Presses and releases each key in turn; modifiers wrap the keys after them.
  async pressKeys(keys, modifiers = []) {
    const actions = []
    for (const m of modifiers) actions.push({ type: 'keyDown', value: m })
    for (const k of keys) actions.push({ type: 'keyDown', value: k }, { type: 'keyUp', value: k })
    for (const m of [...modifiers].reverse()) actions.push({ type: 'keyUp', value: m })
    await this.#session('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] }, 'key actions')
    await this.#session('DELETE', '/actions', undefined, 'release actions')
  }

  async findElement(css) {
    const value = await this.#session('POST', '/element', { using: 'css selector', value: css }, `find ${css}`)
    return value[ELEMENT]
  }

  elementText(element) {
    return this.#session('GET', `/element/${element}/text`, undefined, 'element text')
  }

  currentUrl() {
    return this.#session('GET', '/url', undefined, 'current URL')
  }

  title() {
    return this.#session('GET', '/title', undefined, 'title')
  }

  async screenshot() {
    return Buffer.from(await this.#session('GET', '/screenshot', undefined, 'screenshot'), 'base64')
  }

  windowHandles() {
    return this.#session('GET', '/window/handles', undefined, 'window handles')
  }

  setTimeouts(timeouts) {
    return this.#session('POST', '/timeouts', timeouts, 'set timeouts')
  }

  async deleteSession() {
    if (!this.sessionId) return
    try {
      await this.#session('DELETE', '', undefined, 'delete session')
    } finally {
      this.sessionId = null
    }
  }
}
