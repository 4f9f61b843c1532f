// The native writer of pass-through saves, run through the small tool the
// native build makes (tests/support/pdf_sheet_tool), as the page asks for it.
import path from 'node:path'
import fs from 'node:fs'
import { fileURLToPath } from 'node:url'

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')
export const SHEET_TOOL = path.resolve(process.env.BREVANE_BUILD_DIR || path.join(repo, 'build'), 'tests/support/pdf_sheet_tool')
export const haveSheetTool = fs.existsSync(SHEET_TOOL)

// The tool's arguments for a native command: file(bytes) gives a file holding
// them, out is where the tool writes. Without a sheet the write goes alone.
export function sheetToolArgs(name, args, file, out) {
  if (name === 'pdf_sheet_of_pages') return [args.pagesUnread ? 'sheet-unread' : 'sheet', file(args.data), out, ...args.pageIndexes.map(String)]
  return [
    args.data ? 'write' : 'held',
    args.data ? file(args.data) : args.held,
    args.sheet ? file(args.sheet) : '-',
    out,
    args.order.join(','),
    args.rotations.join(','),
    args.marked.join(','),
    ...(args.dropOutline ? ['drop-outline'] : []),
    ...(args.pagesUnread ? ['unread'] : []),
  ]
}
