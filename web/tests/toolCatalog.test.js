// The tool catalogue is the one place a tool is described: every tool has a
// handler for its kind and a command, and the commands, the toolbar and the
// keys follow its traits.
import { afterEach, describe, expect, test } from 'vitest'
import { createCommands } from '../src/commands/index.js'
import { MARK_TOOLS, toolId } from '../src/commands/tools.js'
import { TOOLBAR } from '../src/commands/menus.js'
import { COMMAND_TOOLS, groupStarts, toolNamed, TOOLS, toolSettingsFor } from '../src/viewer/tools/catalog.js'
import { createHandlers, HANDLERS } from '../src/viewer/tools/handlers/index.js'
import { annotationKey } from '../src/viewer/tools/keys.js'
import { changeTraits, restoreTraits } from './toolTraits.js'

const registry = (activeDocument = null) => {
  const ctx = {
    store: {
      activeDocument,
      currentTool: 'select',
      setTool(t) {
        this.currentTool = t
      },
    },
    refuseForXfa: (d) => !!d?.isXfa,
  }
  return { r: createCommands(ctx), ctx }
}

afterEach(restoreTraits)

describe('the tool catalogue', () => {
  test('every tool names a kind with a handler, and each handler answers presses, moves, releases and keys', () => {
    const handlers = createHandlers({ props: {}, settings: { value: {} } }, { editing: {}, fileInput: { value: null } })
    for (const t of TOOLS) {
      expect(HANDLERS, t.name).toHaveProperty(t.kind)
      for (const part of ['down', 'move', 'up', 'key']) expect(typeof handlers[t.kind][part], `${t.kind}.${part}`).toBe('function')
    }
    expect(Object.keys(HANDLERS).sort()).toEqual([...new Set(TOOLS.map((t) => t.kind))].sort())
  })

  test('every tool a person picks has one command with its labels and icon, and the rest have none', () => {
    const { r } = registry()
    for (const t of TOOLS) {
      const c = r.get(toolId(t.name))
      if (t.command === false) {
        expect(c, t.name).toBeNull()
        continue
      }
      expect(c, t.name).toMatchObject({ label: t.menuLabel ?? t.label, icon: t.icon, toolbar: { label: t.label, tool: t.name } })
    }
    expect(MARK_TOOLS).toEqual(COMMAND_TOOLS.filter((t) => !t.pointer).map((t) => toolId(t.name)))
    // the toolbar lays out exactly the catalogue's tools
    expect([...TOOLBAR.pointers, ...TOOLBAR.marks].filter((id) => id.startsWith('tool:')).sort()).toEqual(COMMAND_TOOLS.map((t) => toolId(t.name)).sort())
  })

  test('picking a tool from the toolbar sets it, and a second press returns to select; pointers do not toggle', () => {
    const { r, ctx } = registry({ id: 'd' })
    r.run(toolId('rectangle'), 'toggle')
    expect(ctx.store.currentTool).toBe('rectangle')
    r.run(toolId('rectangle'), 'toggle')
    expect(ctx.store.currentTool).toBe('select')
    expect(r.get(toolId('hand')).toolbar.arg).toBeUndefined()
  })

  // trait changed, then what it changes: the command, the toolbar or the keys
  test.each([
    ['a label', 'eraser', { menuLabel: 'menu.toolText' }, ({ r }) => expect(r.labelOf(toolId('eraser'))).toEqual({ key: 'menu.toolText' })],
    ['an icon', 'eraser', { icon: toolNamed('stamp').icon }, ({ r }) => expect(r.get(toolId('eraser')).icon).toBe(toolNamed('stamp').icon)],
    ['wanting a document', 'eraser', { needsDoc: true }, ({ r }) => expect(r.isEnabled(toolId('eraser'))).toBe(false)],
    ['not wanting one', 'measure-area', { needsDoc: false }, ({ r }) => expect(r.isEnabled(toolId('measure-area'))).toBe(true)],
    ['being a pointer', 'eraser', { pointer: true }, ({ r }) => expect(r.get(toolId('eraser')).toolbar.arg).toBeUndefined()],
  ])('%s in the catalogue changes the command', (what, name, traits, check) => {
    changeTraits(name, traits)
    // the commands read the catalogue when they are declared
    check(registry())
  })

  test('the toolbar settings, its runs of tools and the stroke keys follow the traits', () => {
    expect([...groupStarts()]).toEqual(['text', 'link', 'eraser', 'form-text', 'measure-distance'])
    expect(toolSettingsFor('circle')).toMatchObject({ fill: true, stroke: false })
    changeTraits('circle', { fill: false, stroke: true, font: true, textColour: true })
    expect(toolSettingsFor('circle')).toEqual({ colour: true, colourKey: 'textColor', fill: false, font: true, stroke: true })
    const app = { currentTool: 'circle', toolSettings: { strokeWidth: 2 }, setToolSettings: (s) => Object.assign(app.toolSettings, s) }
    const key = (k) => annotationKey(new KeyboardEvent('keydown', { key: k }), app, {}, { id: 'd' })
    expect(key(']')).toBe(true)
    expect(app.toolSettings.strokeWidth).toBe(3)
    changeTraits('circle', { stroke: false })
    expect(key(']')).toBe(false)
  })
})
