// Icons come from lucide as inline SVG: a pictograph character depends on a
// font a fresh machine may not have, and shows there as an empty box.
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { dirname, join, relative } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, test } from 'vitest'
import { createApp, h } from 'vue'
import { createCommands } from '../src/commands/index.js'
import { TOOLBAR } from '../src/commands/menus.js'
import { TOOLBAR_LOOK } from '../src/chrome/toolbarRules.js'

const SRC = join(dirname(fileURLToPath(import.meta.url)), '../src')

function sources(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name)
    if (statSync(path).isDirectory()) return sources(path)
    return /\.(vue|js)$/.test(name) ? [path] : []
  })
}

// Arrows, technical symbols, box drawing and geometric shapes, miscellaneous
// symbols, dingbats, the symbol-and-arrow blocks, emoji and the emoji selector.
// eslint-disable-next-line no-misleading-character-class -- the emoji selector is listed on its own
const PICTOGRAPH = /[\u2190-\u21FF\u2300-\u23FF\u2500-\u27BF\u27F0-\u27FF\u2900-\u297F\u2B00-\u2BFF\uFE0F\u{1F000}-\u{1FFFF}]/u
// Typographic characters drawn as a button's or label's only content.
const GLYPH_CONTENT = />\s*[×‹›«»¶✓]\s*</u

describe('no icon is a character', () => {
  const files = sources(SRC)

  test('the sources are found', () => {
    expect(files.some((f) => f.endsWith('chrome/Toolbar.vue'))).toBe(true)
  })

  test('no source file holds a pictograph or a glyph used as an icon', () => {
    const found = []
    for (const file of files) {
      readFileSync(file, 'utf8')
        .split('\n')
        .forEach((line, i) => {
          if (PICTOGRAPH.test(line) || (file.endsWith('.vue') && GLYPH_CONTENT.test(line)))
            found.push(`${relative(SRC, file)}:${i + 1}: ${line.trim().slice(0, 80)}`)
        })
    }
    expect(found).toEqual([])
  })
})

describe('toolbar icons', () => {
  const registry = createCommands({ store: {}, t: (k) => k })
  const ids = Object.values(TOOLBAR)
    .flat()
    .filter((id) => id !== 'zoom-box')

  test.each(ids)('%s has a lucide icon that draws an SVG', (id) => {
    const icon = registry.get(id)?.icon ?? TOOLBAR_LOOK[id]?.icon
    expect(typeof icon).not.toBe('string')
    expect(icon).toBeTruthy()
    const el = document.createElement('div')
    const app = createApp({ render: () => h(icon, { size: 18 }) })
    app.mount(el)
    const svg = el.querySelector('svg')
    expect(svg).not.toBeNull()
    expect(svg.getAttribute('stroke')).toBe('currentColor')
    expect(svg.querySelectorAll('path, circle, rect, line, polyline, polygon, ellipse').length).toBeGreaterThan(0)
    expect(el.textContent.trim()).toBe('')
    app.unmount()
  })
})
