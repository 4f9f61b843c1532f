// The commands the menus, the toolbar and the keys run, each declared once:
// a second declaration under the same id is refused, so that no module can
// quietly replace another's command. A declaration without `run` is a command
// that is not built yet: the menus show it disabled and its shortcut is not
// bound.
import { markRaw, shallowReactive } from 'vue'
import { matchesShortcut, parseShortcut } from '../services/keys.js'

/**
 * @typedef {object} Command
 * @property {string} id the menu bar's event name
 * @property {string | ((ctx: object) => {key: string, params?: object})} label catalogue key of the menu entry
 * @property {string} [shortcut] shown in the menus and bound to the keys, e.g. "Ctrl+Shift+S"
 * @property {string[]} [keys] further key bindings that are not shown
 * @property {boolean | ((e: KeyboardEvent, ctx: object) => boolean)} [whileTyping] the key also works in a text field
 * @property {(ctx: object) => boolean} [enabled] always, when absent
 * @property {(ctx: object) => boolean} [checked]
 * @property {(ctx: object, arg?: any) => any} [run]
 * @property {object} [icon] a lucide-vue-next component, drawn by the toolbar and the menus
 * @property {{label?: string, class?: string, tool?: string, enabled?: (ctx: object) => boolean, active?: (ctx: object) => boolean, arg?: any}} [toolbar]
 *   how the toolbar draws it
 */

export function createRegistry(ctx) {
  /** @type {Map<string, Command>} */
  const commands = shallowReactive(new Map())

  /** @param {Command | Command[]} list */
  function register(list) {
    for (const command of [].concat(list)) {
      if (commands.has(command.id)) throw new Error(`The command "${command.id}" is declared twice`)
      const bindings = [command.shortcut, ...(command.keys ?? [])].filter(Boolean).map(parseShortcut)
      commands.set(command.id, markRaw({ ...command, bindings }))
    }
  }

  const get = (id) => commands.get(id) ?? null
  const isRegistered = (id) => !!get(id)?.run
  const isEnabled = (id) => {
    const c = get(id)
    return !!c?.run && (c.enabled ? !!c.enabled(ctx) : true)
  }
  const isChecked = (id) => !!get(id)?.checked?.(ctx)
  function labelOf(id) {
    const c = get(id)
    if (!c) return { key: id }
    return typeof c.label === 'function' ? c.label(ctx) : { key: c.label }
  }

  // Runs a command when it is built and enabled; answers what it answers.
  function run(id, arg) {
    if (!isEnabled(id)) return undefined
    return get(id).run(ctx, arg)
  }

  // The keyboard: the first command whose binding matches takes the key.
  function keydown(e, { typing }) {
    for (const c of commands.values()) {
      if (!c.run || !c.bindings.some((b) => matchesShortcut(e, b))) continue
      // A function decides for itself, in a text field or not.
      if (typeof c.whileTyping === 'function' ? !c.whileTyping(e, ctx) : typing && !c.whileTyping) return false
      e.preventDefault()
      run(c.id)
      return true
    }
    return false
  }

  return { register, get, isRegistered, isEnabled, isChecked, labelOf, run, keydown, all: () => [...commands.values()], ctx }
}

export const REGISTRY = Symbol('commands')
