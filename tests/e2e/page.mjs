// Things the tests do inside the page through WebDriver.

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
