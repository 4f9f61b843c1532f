// One handler per tool kind, made once per page layer: each keeps the state
// of its own presses and the layer hands it the presses of its tools.
import commentHandler from './comment.js'
import drawHandler from './draw.js'
import eraserHandler from './eraser.js'
import measureHandler from './measure.js'
import placeHandler from './place.js'
import pointerHandler from './pointer.js'
import textHandler from './text.js'

export const HANDLERS = {
  pointer: pointerHandler,
  comment: commentHandler,
  draw: drawHandler,
  text: textHandler,
  place: placeHandler,
  eraser: eraserHandler,
  measure: measureHandler,
}

// deps: what some handlers need of the layer beyond the context (text box
// editing, the file chooser).
export const createHandlers = (ctx, deps) => Object.fromEntries(Object.entries(HANDLERS).map(([kind, make]) => [kind, make(ctx, deps)]))
