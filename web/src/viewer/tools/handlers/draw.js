// Tools that draw a record by dragging: text markup and links snapped to the
// text lines, shapes, strokes, redaction boxes and form fields. What a drag
// makes is read from the tool's catalogue traits.
import { computed, ref, shallowRef, triggerRef } from 'vue'
import { newId } from '../../../services/ids.js'
import { dragMarkup, keptBoxes, segmentBox, startMarkup } from '../markup.js'
import { formFieldProps } from '../placement.js'
import { drawnToStored } from '../transform.js'
import { openLinkPopup } from '../popups.js'
import { linkFromSelection, markupFromSelection } from '../selection.js'

const bigEnough = {
  stroke: (r) => r.points.length >= 2,
  line: (r) => Math.abs(r.width) > 5 || Math.abs(r.height) > 5,
  box: (r) => r.width > 5 || r.height > 5,
}

export default function drawHandler(ctx) {
  const draft = shallowRef(null) // {tool, start, rec, markup}
  // Whether a draft exists: the layer renders on this, the preview on each move.
  const drafting = ref(false)
  function setDraft(d) {
    draft.value = d
    drafting.value = !!d
  }

  function down(e, p, tool) {
    const settings = ctx.settings.value
    // A press that draws starts no text selection of the web view's own, which
    // would follow the pointer over the page and its marks on every move.
    e.preventDefault()
    window.getSelection()?.removeAllRanges()
    const rec = {
      type: tool.record ?? tool.name,
      color: tool.colour ?? settings.color,
      opacity: tool.opacity ?? settings.opacity ?? 1,
      x: p.x,
      y: p.y,
      width: 0,
      height: 0,
    }
    let markup = null
    // Snapping works in the frame the text pressed on runs left to right in.
    if (tool.snapping) {
      const frame = ctx.textFrameAt(p)
      markup = startMarkup(frame.lines, ctx.textPoint(p, frame.quarter))
      markup.frame = frame
      rec.y = markup.segments[0].y
      rec.height = markup.segments[0].height
    }
    if (tool.fill) rec.fillStyle = settings.fillStyle === 'outline' ? 'outline' : 'solid'
    if (tool.stroke) rec.strokeWidth = Number(settings.strokeWidth) || 2
    if (tool.shape === 'stroke') rec.points = [p]
    if (tool.field) {
      const pages = ctx.props.document.pages
      const all = pages.flatMap((pg) => pg.annotations ?? [])
      const names = pages.flatMap((pg) => (pg.formFields ?? []).map((f) => f.name))
      Object.assign(rec, formFieldProps(tool.name, ctx.annotations.value, all, names))
    }
    setDraft({ tool, start: p, rec, markup })
    ctx.listen(gesture)
  }

  function move(e, p) {
    const d = draft.value
    if (!d) return
    const r = d.rec
    if (d.tool.shape === 'stroke') {
      if (e.shiftKey) r.points = [r.points[0], p]
      else r.points.push(p)
    } else if (d.markup) {
      e.preventDefault()
      dragMarkup(d.markup, d.markup.frame.lines, ctx.textPoint(p, d.markup.frame.quarter))
    } else if (d.tool.shape === 'line') {
      r.width = p.x - d.start.x
      r.height = p.y - d.start.y
    } else {
      r.x = Math.min(d.start.x, p.x)
      r.y = Math.min(d.start.y, p.y)
      r.width = Math.abs(p.x - d.start.x)
      r.height = Math.abs(p.y - d.start.y)
    }
    ctx.onFrame(() => triggerRef(draft))
  }

  function up() {
    ctx.flushFrame()
    const d = draft.value
    setDraft(null)
    if (d) finish(d)
  }

  function finish(d) {
    const r = d.rec
    const id = ctx.docId()
    if (d.markup) {
      const { quarter } = d.markup.frame
      const stored = (b) => ctx.storedFromText(b, quarter)
      const boxes = d.markup.segments.map(segmentBox).filter((b) => b.width > 5)
      if (d.tool.url) {
        if (boxes.length) openLinkPopup(ctx, boxes.map(stored))
        return
      }
      const kept = keptBoxes(boxes, r.type, ctx.annotations.value, stored)
      if (!kept.length) return
      const groupId = kept.length > 1 ? newId() : undefined
      const turn = quarter ? { textTurn: quarter } : {}
      ctx.app.addAnnotations(
        id,
        kept.map((b) => ctx.make({ type: r.type, color: r.color, opacity: r.opacity, ...b, ...turn, ...(groupId ? { groupId } : {}) })),
      )
      return
    }
    if (!bigEnough[d.tool.shape](r)) return
    const rec = ctx.make(drawnToStored({ ...r }, ctx.rotation.value, ctx.W.value, ctx.H.value))
    ctx.app.addAnnotation(id, rec)
    if (d.tool.field) ctx.emit('edit-form-field', rec)
  }

  // Picked while text is selected: the selection becomes the marks at once.
  function picked(tool, was) {
    if (!tool.fromSelection) return
    if (!tool.url) markupFromSelection(ctx, tool.record ?? tool.name)
    else if (was === 'select') linkFromSelection(ctx)
  }

  // The pointer left the page before any press was held.
  function leave() {
    if (draft.value && !ctx.listening()) setDraft(null)
  }

  // The way the text of the markup being drawn runs.
  const turnOf = () => draft.value?.markup?.frame.quarter ?? 0
  const gesture = { move, up }
  return {
    down,
    move,
    up,
    key: () => false,
    picked,
    leave,
    drafting,
    draftHolder: { draft, shown: (b) => ctx.displayOf(ctx.storedFromText(b, turnOf())), rotation: ctx.rotation, textTurn: computed(turnOf) },
  }
}
