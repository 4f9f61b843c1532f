// Documents of many pages made for a test with Ghostscript.
import { execFileSync } from 'node:child_process'

// A4 pages, each saying "Page n" in 40-point Helvetica near its top left.
export function numberedPages(file, count) {
  execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-sPAPERSIZE=a4', '-o', file, '-c',
    `/Helvetica findfont 40 scalefont setfont 1 1 ${count} { 72 650 moveto (Page ) show 4 string cvs show showpage } for`])
  return file
}
