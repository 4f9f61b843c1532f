// The PDF writing library and the code built on it come as a chunk of their
// own: neither the first screen nor the opening picture of page 1 needs them,
// and evaluating them would hold up both. The window fetches the chunk at
// start (App.vue); everything that reads or writes with it awaits it here, so
// a command run early waits for it instead of failing.

/** One load shared by every caller; a failed load is tried again by the next. */
export function createLoader(load) {
  let pending = null
  return () => {
    if (!pending) {
      const attempt = Promise.resolve().then(load)
      pending = attempt
      attempt.catch(() => {
        if (pending === attempt) pending = null
      })
    }
    return pending
  }
}

/** @returns {Promise<typeof import('./editing.js')>} */
export const loadEditing = createLoader(() => import('./editing.js'))

// The early fetch has no caller to tell of a failure: it goes to the console,
// and the first real use tries again and reports its own.
export function preloadEditing(load = loadEditing) {
  return load().then(
    () => true,
    (err) => {
      console.error('Could not load the document editing code:', err)
      return false
    },
  )
}
