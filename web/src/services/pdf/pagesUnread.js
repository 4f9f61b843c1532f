// A save asked before a long document's pages were read that cannot be written
// without them: the caller reads them and saves again. Its own module, so the
// save flow knows it without loading the writing library.
export class PagesUnread extends Error {
  constructor(why) {
    super(`The pages are read first: ${why}`)
    this.name = 'PagesUnread'
  }
}

export const needsThePages = (err) => err?.name === 'PagesUnread'
