// A document's file as the native side sees it: its identity (device and inode) and
// what it held when it was opened or last saved (size, time, hash). The stamp is
// kept as it came and handed back when saving.

/** @typedef {{id: string, size: number, mtime: string, sha256: string}} FileStamp */

// The text of the refusal when another program changed the file since it was seen.
const CHANGED_ON_DISK = 'changed on disk by another program'

export const isChangedOnDisk = (err) => String(err?.message ?? err ?? '').includes(CHANGED_ON_DISK)

/** @returns {Promise<FileStamp|null>} null when the file cannot be read */
export async function fileStamp(invoke, path) {
  if (!path) return null
  try {
    return (await invoke('file_status', { path })) ?? null
  } catch {
    return null
  }
}

// The open document that is this file, under whatever spelling it was opened.
export const documentOfFile = (documents, stamp) => (stamp?.id ? (documents.find((d) => d.file?.id === stamp.id) ?? null) : null)
