import fs from 'node:fs'
import path from 'node:path'
import { describe, expect, test } from 'vitest'

// The folders of src/ stack as layers: services/ is the bottom one and never
// reaches up, not even for a type.
const SRC = path.resolve(import.meta.dirname, '../src')
const ABOVE_SERVICES = ['flows', 'commands', 'stores', 'dialogs', 'viewer', 'panels', 'chrome', 'App.vue', 'main.js']

const IMPORTS = [
  // import … from '…', export … from '…', over as many lines as the names take
  /(?:^|[\s;}])(?:import|export)\s[^'"`;]*?\sfrom\s*['"]([^'"]+)['"]/g,
  // import '…' for its effects
  /(?:^|[\s;}])import\s*['"]([^'"]+)['"]/g,
  // import('…'): loaded on demand, or a type in a doc comment
  /\bimport\s*\(\s*['"]([^'"]+)['"]\s*\)/g,
]

function importsOf(text) {
  const found = []
  for (const re of IMPORTS) for (const m of text.matchAll(re)) found.push(m[1])
  return found
}

function filesUnder(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const full = path.join(dir, e.name)
    if (e.isDirectory()) return filesUnder(full)
    return /\.(js|mjs|vue)$/.test(e.name) ? [full] : []
  })
}

// "file -> target" for every import of a services/ file that lands above it.
function reachingUp(root) {
  const wrong = []
  for (const file of filesUnder(path.join(root, 'services'))) {
    for (const spec of importsOf(fs.readFileSync(file, 'utf8'))) {
      if (!spec.startsWith('.')) continue
      const target = path.relative(root, path.resolve(path.dirname(file), spec))
      if (ABOVE_SERVICES.includes(target.split(path.sep)[0])) wrong.push(`${path.relative(root, file)} -> ${target}`)
    }
  }
  return wrong
}

describe('layers', () => {
  test.each([
    ["import { a, b } from '../x.js'", ['../x.js']],
    ['import {\n  a,\n  b,\n} from "../x.js"', ['../x.js']],
    ["import * as m from './m.js'; export { c } from '../../c.js'", ['./m.js', '../../c.js']],
    ["import Thing from '../Thing.vue'\nimport '../side.css'", ['../Thing.vue', '../side.css']],
    ["const m = await import('../late.js')", ['../late.js']],
    ["/** @param {import('../types.js').Record} r */", ['../types.js']],
    ["const text = 'imported from nowhere'", []],
  ])('the import lines of %j are read', (text, expected) => {
    expect(importsOf(text).sort()).toEqual(expected.sort())
  })

  test('services/ imports nothing from the layers above it', () => {
    expect(filesUnder(path.join(SRC, 'services')).length).toBeGreaterThan(50)
    expect(reachingUp(SRC)).toEqual([])
  })
})
