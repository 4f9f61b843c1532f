// The dialog registry: the dialogs the first screen and opening a file can ask
// for are there at once; the others load the first time one is asked for and
// then open, show and answer like the rest.
import fs from 'node:fs'
import path from 'node:path'
import { afterEach, describe, expect, test } from 'vitest'
import { dialogStack, settleDialog } from '../src/services/dialogs.js'
import { dialogService } from '../src/dialogs/index.js'

afterEach(() => dialogStack.splice(0))

// Every name the flows and components ask the dialog service for.
function namesAskedFor() {
  const names = new Set()
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const file = path.join(dir, entry.name)
      if (entry.isDirectory()) walk(file)
      else if (/\.(js|vue)$/.test(entry.name)) {
        for (const m of fs.readFileSync(file, 'utf8').matchAll(/dialogs\.open\(\s*'([A-Za-z]+)'/g)) names.add(m[1])
      }
    }
  }
  walk(path.resolve(import.meta.dirname, '../src'))
  return [...names].sort()
}

describe('dialogs by name', () => {
  test.each([
    ['agreement', true],
    ['recovery', true],
    ['password', true],
    ['fileNotFound', true],
    ['print', false],
    ['merge', false],
    ['findReplace', false],
    ['preferences', false],
  ])('%s opens (on the stack at once: %s), shows and answers', async (name, atOnce) => {
    const answer = dialogService.open(name, { purpose: 'test' })
    // What the start-up flows ask for is showing before they look again.
    if (atOnce) expect(dialogStack.length).toBe(1)
    await expect.poll(() => dialogStack.length, { timeout: 20000 }).toBe(1)
    const [entry] = dialogStack
    expect(entry.props).toEqual({ purpose: 'test' })
    expect(typeof (entry.component.setup ?? entry.component.render)).toBe('function')
    expect(dialogService.showing(name)).toBe(true)
    settleDialog(entry.id, 'cancel')
    expect(await answer).toBe('cancel')
    expect(dialogService.showing(name)).toBe(false)
  })

  test('every dialog a flow asks for is known, whether loaded at once or later', async () => {
    const names = namesAskedFor()
    expect(names.length).toBeGreaterThan(40)
    for (const name of names) {
      const answer = dialogService.open(name)
      await expect.poll(() => dialogStack.length, { message: name, timeout: 20000 }).toBe(1)
      settleDialog(dialogStack[0].id, null)
      await answer
    }
  })

  test('an unknown name is refused', async () => {
    await expect(dialogService.open('noSuchDialog')).rejects.toThrow('No dialog named noSuchDialog')
    expect(dialogStack).toHaveLength(0)
  })
})
