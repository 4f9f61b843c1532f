// alert and confirm go to the page's own message queue: alert does not wait,
// confirm answers a promise of the person's choice.
import { expect, test } from 'vitest'
import { answer, dialogQueue } from '../src/services/dialogs.js'
import { replaceWindowDialogs } from '../src/services/pageDialogs.js'

test('alert queues a message and returns at once; confirm answers true or false later', async () => {
  const win = {}
  replaceWindowDialogs(win)
  expect(win.alert('Saved.')).toBeUndefined()
  expect(dialogQueue.at(-1)).toMatchObject({ type: 'message', text: 'Saved.', okLabel: 'OK' })
  answer(dialogQueue.at(-1).id, true)

  for (const choice of [true, false]) {
    const asked = win.confirm(42)
    expect(asked).toBeInstanceOf(Promise)
    expect(dialogQueue.at(-1)).toMatchObject({ type: 'ask', text: '42', okLabel: 'OK', cancelLabel: 'Cancel' })
    answer(dialogQueue.at(-1).id, choice)
    expect(await asked).toBe(choice)
  }
  expect(dialogQueue).toHaveLength(0)
})
