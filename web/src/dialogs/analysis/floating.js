// The windows that stay open beside the document, drawn by FloatingHost.vue:
// the comparison of two documents and the faint-writing panel.
import { reactive } from 'vue'

export const floating = reactive({
  // {document: {id, name, data}} while the comparison is open
  compare: null,
  // the document id the panel was opened for
  enhance: null,
})
