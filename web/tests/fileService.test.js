import { afterEach, beforeEach, describe, expect, test } from 'vitest'
import { base64ToUint8Array, uint8ArrayToBase64 } from '../src/services/bytes.js'
import { getFileNameWithoutExtension, getFileName, rememberFolderOf, savePDFFile, saveToPath } from '../src/services/fileService.js'
import { installBridge, removeBridge, requestArguments, stubFetch } from './nativeBridge.js'

const realFetch = globalThis.fetch
const ok = (value) => () => new Response(JSON.stringify(value), { status: 200, headers: { 'Content-Type': 'application/json' } })

describe('Base64', () => {
  test.each([
    [[], ''],
    [[97, 98, 99], 'YWJj'],
    [[0, 255, 128], 'AP+A'],
  ])('%j is %s', (bytes, text) => {
    expect(uint8ArrayToBase64(new Uint8Array(bytes))).toBe(text)
    expect([...base64ToUint8Array(text)]).toEqual(bytes)
  })

  test('pieces join without a seam, also past many pieces', () => {
    const bytes = new Uint8Array(32768 * 3 + 7).map((_, i) => (i * 31) % 256)
    const text = uint8ArrayToBase64(bytes)
    expect(text).toBe(Buffer.from(bytes).toString('base64'))
    expect(base64ToUint8Array(text)).toEqual(bytes)
  })
})

describe('file service', () => {
  beforeEach(() => {
    installBridge()
    localStorage.clear()
  })
  afterEach(() => {
    removeBridge()
    globalThis.fetch = realFetch
  })

  test('the save dialog offers the last segment of the name and remembers the folder', async () => {
    const requests = stubFetch(ok('/home/me/out/report.pdf'))
    expect(await savePDFFile(new Uint8Array([1, 2, 3]), 'dir/report.pdf')).toBe('/home/me/out/report.pdf')
    expect(requestArguments(requests[0])).toEqual({ defaultName: 'report.pdf', data: new Uint8Array([1, 2, 3]) })
    await savePDFFile(new Uint8Array(), '')
    expect(requestArguments(requests[1])).toEqual({ defaultName: 'document.pdf', data: new Uint8Array(), currentFolder: '/home/me/out' })
  })

  test('a file at the root leaves the last folder alone', () => {
    rememberFolderOf('/home/a/x.pdf')
    rememberFolderOf('/x.pdf')
    expect(localStorage.getItem('Brevane_last_dir')).toBe('/home/a')
  })

  test('a failed write is wrapped with what went wrong', async () => {
    stubFetch(() => new Response(JSON.stringify('Failed to write file: No such file or directory'), { status: 400 }))
    const saved = console.error
    console.error = () => {}
    await expect(saveToPath(new Uint8Array([1]), '/nope/a.pdf')).rejects.toThrow('Failed to save file: Failed to write file: No such file or directory')
    console.error = saved
  })

  test.each([
    ['.bashrc', '.bashrc'],
    ['a.b.pdf', 'a.b'],
    ['/x/y/report.pdf', 'report'],
    ['noext', 'noext'],
  ])('name without extension of %s is %s', (path, name) => {
    expect(getFileNameWithoutExtension(path)).toBe(name)
  })

  test('the file name of a path ending in a slash is the whole text', () => {
    expect(getFileName('/x/')).toBe('/x/')
  })

  test('bytes of a name that are not UTF-8 are shown as replacement characters', () => {
    expect(getFileName('/x/r\u{10FFE9}sum\u{10FFE9}.pdf')).toBe('r\uFFFDsum\uFFFD.pdf')
    expect(getFileName('/x/\u00e9t\u00e9.pdf')).toBe('\u00e9t\u00e9.pdf')
  })
})
