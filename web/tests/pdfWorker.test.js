import { afterEach, describe, expect, test, vi } from 'vitest'
import { GlobalWorkerOptions } from 'pdfjs-dist'
import { sharedWorker } from '../src/services/pdfWorker.js'

afterEach(() => {
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

describe('shared PDF worker', () => {
  test('points pdf.js at the bundled worker module', () => {
    expect(GlobalWorkerOptions.workerSrc).toMatch(/pdf\.worker\.min\.mjs$/)
  })

  test('answers nothing where there are no web workers', () => {
    vi.stubGlobal('Worker', undefined)
    expect(sharedWorker()).toBeNull()
  })

  test('is shared until destroyed, then started again', () => {
    vi.stubGlobal('Worker', class {})
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const first = sharedWorker()
    expect(first).not.toBeNull()
    expect(sharedWorker()).toBe(first)

    first.destroy()
    const second = sharedWorker()
    expect(second).not.toBe(first)
    expect(second.destroyed).toBe(false)
    expect(sharedWorker()).toBe(second)
    second.destroy()
  })

  test('a worker that fails to start is logged and replaced on the next request', async () => {
    vi.stubGlobal('Worker', class {})
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {})
    const saved = GlobalWorkerOptions.workerSrc
    GlobalWorkerOptions.workerSrc = 'file:///nonexistent/pdf.worker.mjs'
    try {
      const broken = sharedWorker()
      await expect(broken.promise).rejects.toThrow()
      await new Promise((resolve) => setTimeout(resolve, 0))
      expect(logged).toHaveBeenCalledWith('Could not start the shared PDF worker:', expect.anything())
      expect(broken.destroyed).toBe(true)
      const next = sharedWorker()
      expect(next).not.toBe(broken)
      next.destroy()
    } finally {
      GlobalWorkerOptions.workerSrc = saved
    }
  })
})
