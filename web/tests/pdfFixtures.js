// What the tests on real PDFs share: pdf.js's legacy build with its fake worker in
// Node, and a private folder for written fixtures, each checked by qpdf.
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { pathToFileURL } from 'node:url'
import { afterAll, beforeAll } from 'vitest'
import { GlobalWorkerOptions } from 'pdfjs-dist'

export const workerUrl = () => pathToFileURL(path.resolve('node_modules/pdfjs-dist/legacy/build/pdf.worker.mjs')).href

// Points pdf.js at its worker for the enclosing file or describe block.
export function usePdfWorker() {
  let saved
  beforeAll(() => {
    saved = GlobalWorkerOptions.workerSrc
    GlobalWorkerOptions.workerSrc = workerUrl()
  })
  afterAll(() => {
    GlobalWorkerOptions.workerSrc = saved
  })
}

// A folder removed after the enclosing block; checked(bytes) writes a fixture into it,
// runs qpdf --check on it and answers the file.
export function fixtureFolder(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix))
  afterAll(() => fs.rmSync(dir, { recursive: true, force: true }))
  return {
    dir,
    checked(bytes) {
      const file = path.join(dir, `fixture-${Math.random()}.pdf`)
      fs.writeFileSync(file, bytes)
      execFileSync('qpdf', ['--check', file], { stdio: 'pipe' })
      return file
    },
  }
}
