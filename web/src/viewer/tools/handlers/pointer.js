// Tools whose presses the layer lets through to the page and its marks:
// select, hand and the text and object editing of the page's own content.
export default function pointerHandler() {
  const none = () => false
  return { down: none, move: none, up: none, key: none }
}
