// The window's one keyboard listener. A key goes to the top open dialog and
// nowhere else; without a dialog, to an open menu, then the viewer, then the
// command shortcuts, each scope in turn until one takes it.
//
// Scopes: "dialog" (only the most recently opened handler hears keys),
// "menu", "viewer" (not while the focus is in a text field or a list box,
// unless the handler asks to) and "commands". A handler answers true when it
// took the key.

/** @typedef {'dialog'|'menu'|'viewer'|'commands'} KeyScope */
/** @typedef {(e: KeyboardEvent, info: {typing: boolean}) => boolean|void} KeyHandler */

const ORDER = ['menu', 'viewer', 'commands']

// Whether the focus keeps keys for itself. Text entry (inputs of every kind,
// text areas, editable text) keeps every key, shortcuts like Ctrl+A and Ctrl+Z
// too. A list box keeps only plain keys (letters, arrows, space), so it counts
// with `lists` alone: the checks for keys without Ctrl ask for it. No target
// (an event from no element) is not typing.
export function isTyping(target, { lists = false } = {}) {
  const tag = target?.tagName
  return tag === 'INPUT' || tag === 'TEXTAREA' || !!target?.isContentEditable || (lists && tag === 'SELECT')
}

export function createKeyGate(target = typeof document !== 'undefined' ? document : null) {
  /** @type {Record<KeyScope, {handler: KeyHandler, whileTyping: boolean}[]>} */
  const layers = { dialog: [], menu: [], viewer: [], commands: [] }
  const releases = []
  let attached = false

  function keydown(e) {
    const typing = isTyping(e.target)
    if (layers.dialog.length) {
      layers.dialog[layers.dialog.length - 1].handler(e, { typing })
      return
    }
    const busy = isTyping(e.target, { lists: true })
    for (const scope of ORDER) {
      for (const entry of [...layers[scope]]) {
        if (scope === 'viewer' && busy && !entry.whileTyping) continue
        if (entry.handler(e, { typing }) === true) return
      }
    }
  }
  // Releases reach everyone: a key held when a dialog opened must still let go.
  function keyup(e) {
    for (const handler of [...releases]) handler(e)
  }

  function sync() {
    const wanted = Object.values(layers).some((l) => l.length) || releases.length > 0
    if (wanted === attached || !target) return
    attached = wanted
    if (wanted) {
      target.addEventListener('keydown', keydown)
      target.addEventListener('keyup', keyup)
    } else {
      target.removeEventListener('keydown', keydown)
      target.removeEventListener('keyup', keyup)
    }
  }

  /**
   * @param {KeyScope} scope
   * @param {KeyHandler} handler
   * @param {{whileTyping?: boolean}} [options]
   * @returns {() => void} removes the handler
   */
  function on(scope, handler, { whileTyping = false } = {}) {
    const entry = { handler, whileTyping }
    layers[scope].push(entry)
    sync()
    return () => {
      const i = layers[scope].indexOf(entry)
      if (i >= 0) layers[scope].splice(i, 1)
      sync()
    }
  }

  function onRelease(handler) {
    releases.push(handler)
    sync()
    return () => {
      const i = releases.indexOf(handler)
      if (i >= 0) releases.splice(i, 1)
      sync()
    }
  }

  return { on, onRelease, isTyping, dialogOpen: () => layers.dialog.length > 0 }
}

export const keys = createKeyGate()

// Matching shortcut texts as menus show them ("Ctrl+Shift+S", "Ctrl++", "F9").
// Ctrl stands for Ctrl or Cmd. Shift must match as written, except for a
// character that itself needs Shift ("+"). Alt never takes part.
export function parseShortcut(text) {
  const parts = String(text).split('+')
  // "Ctrl++": the last part is the "+" key.
  const key = parts[parts.length - 1] === '' ? '+' : parts[parts.length - 1]
  const mods = parts.slice(0, parts[parts.length - 1] === '' ? -2 : -1)
  return { ctrl: mods.includes('Ctrl'), shift: mods.includes('Shift'), key }
}

export function matchesShortcut(e, text) {
  const s = typeof text === 'string' ? parseShortcut(text) : text
  if (e.altKey) return false
  if (!!(e.ctrlKey || e.metaKey) !== s.ctrl) return false
  const key = e.key?.length === 1 ? e.key.toLowerCase() : e.key
  const want = s.key.length === 1 ? s.key.toLowerCase() : s.key
  if (key !== want) return false
  const shifted = want.length === 1 && !/[a-z0-9]/.test(want)
  return shifted || !!e.shiftKey === s.shift
}

// The shortcut text as this language's keyboards name the keys ("Strg+Umschalt+S",
// "Entf"); `translate` looks up the catalogue. Matching keeps the English text.
const KEY_NAMES = { Ctrl: 'keyNames.ctrl', Shift: 'keyNames.shift', Del: 'keyNames.delete' }

export function shortcutLabel(text, translate) {
  const parts = String(text).split('+')
  // "Ctrl++": the last part is the "+" key.
  if (parts.length > 1 && parts[parts.length - 1] === '') parts.splice(-2, 2, '+')
  return parts.map((p) => (KEY_NAMES[p] ? translate(KEY_NAMES[p]) : p)).join('+')
}
