// Every change of a document counts one revision: a save knows which version it
// wrote, and a document changed while its save ran stays modified.

// Makes `isModified` count: each time it is set true (also when it already is),
// `revision` goes up. The counter is not enumerable, so copies of the record and
// what recovery stores stay as they were.
export function countRevisions(doc) {
  if (Object.getOwnPropertyDescriptor(doc, 'revision')) return doc
  const modified = Boolean(doc.isModified)
  delete doc.isModified
  Object.defineProperty(doc, 'modifiedFlag', { value: modified, writable: true, enumerable: false, configurable: true })
  Object.defineProperty(doc, 'revision', { value: 0, writable: true, enumerable: false, configurable: true })
  Object.defineProperty(doc, 'isModified', {
    enumerable: true,
    configurable: true,
    get() {
      return this.modifiedFlag
    },
    set(value) {
      if (value) this.revision += 1
      this.modifiedFlag = Boolean(value)
    },
  })
  return doc
}

// The version a save is about to write.
export const revisionOf = (doc) => doc?.revision ?? 0
