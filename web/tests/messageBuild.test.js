// The message files as the page gets them: built by the same plugins as the
// page's own build, then formatted by vue-i18n beside the same messages read
// from their source.
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { afterAll, describe, expect, test } from 'vitest'
import { build } from 'vite'
import { createI18n } from 'vue-i18n'
import { messagePlugins, messagesAsJson } from '../vite.config.js'

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-messages-'))
afterAll(() => fs.rmSync(folder, { recursive: true, force: true }))

// Each message with the arguments it is formatted with.
const CASES = [
  { key: 'plain', text: 'Open File', args: [] },
  { key: 'named', text: 'Page {page} of {count}', args: [{ page: 3, count: 12 }] },
  { key: 'plural', text: 'one page | {count} pages', args: [5] },
  { key: 'pluralOne', text: 'one page | {count} pages', args: [1] },
  { key: 'linked', text: 'Then @:plain', args: [] },
  { key: 'markup', text: 'Saved <strong>{name}</strong>', args: [{ name: 'a.pdf' }] },
  { key: 'quoted', text: "\"It's\" a \\ back`tick` ${not} {'{'}braces{'}'}", args: [] },
  { key: 'separators', text: 'one\u2028two\u2029three\nfour\ttab', args: [] },
  { key: 'nested.deeper.japanese', text: '{count} ページを保存しました', args: [{ count: 2 }] },
]

function source() {
  const tree = {}
  for (const { key, text } of CASES) {
    const parts = key.split('.')
    let at = tree
    for (const part of parts.slice(0, -1)) at = at[part] ??= {}
    at[parts.at(-1)] = text
  }
  return tree
}

// The messages as the built page module exports them.
async function built(tree) {
  const dir = path.join(folder, 'src/i18n')
  fs.mkdirSync(dir, { recursive: true })
  fs.writeFileSync(path.join(dir, 'xx.json'), JSON.stringify(tree))
  fs.writeFileSync(path.join(folder, 'entry.js'), "export { default } from './src/i18n/xx.json'\n")
  const out = await build({
    configFile: false,
    logLevel: 'silent',
    root: folder,
    plugins: messagePlugins([path.join(dir, '*.json')]),
    build: { write: false, minify: true, lib: { entry: path.join(folder, 'entry.js'), formats: ['es'], fileName: 'entry' } },
  })
  const chunk = out[0].output.find((o) => o.type === 'chunk')
  return { code: chunk.code, messages: (await import(/* @vite-ignore */ `data:text/javascript,${encodeURIComponent(chunk.code)}`)).default }
}

describe('the message files as built for the page', () => {
  test('every message formats as from its source, the file being read by JSON.parse', async () => {
    const tree = source()
    const { code, messages } = await built(tree)
    expect(code).toContain('JSON.parse(')
    const fromBuild = createI18n({ legacy: false, locale: 'xx', messages: { xx: messages } }).global
    const fromSource = createI18n({ legacy: false, locale: 'xx', messages: { xx: tree } }).global
    for (const { key, args } of CASES) {
      const shown = fromBuild.t(key, ...args)
      expect(shown, key).toBe(fromSource.t(key, ...args))
      expect(shown, key).not.toBe(key)
    }
    expect(fromBuild.t('named', { page: 3, count: 12 })).toBe('Page 3 of 12')
    expect(fromBuild.t('plural', 5)).toBe('5 pages')
    expect(fromBuild.t('linked')).toBe('Then Open File')
  })

  test('messages not in the form of plain data stop the build', () => {
    const plugin = messagesAsJson()
    const context = {
      error: (message) => {
        throw new Error(message)
      },
    }
    const id = '/p/web/src/i18n/xx.json'
    expect(() => plugin.transform.call(context, 'const resource = { a: (ctx) => ctx.normalize(["a"]) }\nexport default resource\n', id)).toThrow()
    expect(() => plugin.transform.call(context, 'export default { a: 1 }\n', id)).toThrow(/not in the form of precompiled messages/)
    expect(plugin.transform.call(context, 'export default 1', '/p/web/src/other.json')).toBeNull()
  })
})
