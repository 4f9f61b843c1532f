// The view's pictures offered to the page panel: a thumbnail is shrunk from
// one only while it shows the same bytes at the same rotation, and the view
// has not let it go.
import { describe, expect, test } from 'vitest'
import { offerPicture, shownPicture, withdrawPicture, withdrawPictures } from '../src/services/pdf/pagePicture.js'

describe('pictures the view offers to the page panel', () => {
  const bytes = new Uint8Array([1, 2, 3])
  const picture = (opi, rotation = 0, data = bytes) => ({ url: `data:image/jpeg;base64,${opi}`, rotation, zoom: 1.5, data })

  test.each([
    ['the page as offered', (d) => shownPicture(d, 4, 0, bytes), 'data:image/jpeg;base64,4'],
    ['turned since', (d) => shownPicture(d, 4, 90, bytes), null],
    ['other bytes (an edit)', (d) => shownPicture(d, 4, 0, new Uint8Array([1, 2, 3])), null],
    ['another document', (d) => shownPicture(`${d}x`, 4, 0, bytes), null],
    ['a page never offered', (d) => shownPicture(d, 5, 0, bytes), null],
    ['let go by the view', (d) => (withdrawPicture(d, 4), shownPicture(d, 4, 0, bytes)), null],
    ['the view closed', (d) => (withdrawPictures(d), shownPicture(d, 4, 0, bytes)), null],
  ])('%s', (name, look, want) => {
    const doc = `doc-${name}`
    offerPicture(doc, 4, picture(4))
    expect(look(doc)?.url ?? null).toBe(want)
  })

  test('only the newest few are held, however many pages were drawn', () => {
    for (let opi = 0; opi < 500; opi++) offerPicture('long', opi, picture(opi))
    const held = Array.from({ length: 500 }, (_, opi) => shownPicture('long', opi, 0, bytes)).filter(Boolean)
    expect(held.length).toBeLessThanOrEqual(16)
    expect(shownPicture('long', 499, 0, bytes)).not.toBeNull()
  })
})
