// Changes a catalogue tool's traits for one test; restoreTraits() (after each
// test) puts back every change, the latest first.
import { toolNamed } from '../src/viewer/tools/catalog.js'

const changes = []

export function changeTraits(name, traits) {
  const tool = toolNamed(name)
  changes.push([tool, { ...tool }])
  Object.assign(tool, traits)
}

export function restoreTraits() {
  for (const [tool, before] of changes.reverse()) {
    for (const k of Object.keys(tool)) delete tool[k]
    Object.assign(tool, before)
  }
  changes.length = 0
}
