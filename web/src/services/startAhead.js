// Imported first by main.js, so that it runs before the rest of the page's
// code is evaluated and the window is built: pdf.js's worker thread starts
// reading its own code, and the first file handed over (once the agreement is
// accepted) is asked for. The worker was the last thing the first document's
// parse waited for.
import { invoke } from './bridge.js'
import { sharedWorker } from './pdfWorker.js'
import { agreementAccepted } from './settings.js'

sharedWorker()

let pending = null
if (agreementAccepted()) {
  pending = invoke('get_pending_file_data')
  pending.catch(() => {})
}

/** The answer for the first file handed over, when it was asked for ahead; taken once. */
export function takePendingAhead() {
  const asked = pending
  pending = null
  return asked
}
