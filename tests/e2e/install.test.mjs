// Installing: `cmake --install build --prefix P` puts the program, its desktop
// entry, icons and AppStream description under P; the desktop's own checkers
// accept them, and the installed program, finding its entry through
// XDG_DATA_DIRS, makes itself the default PDF application.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after } from 'node:test'

const built = process.env.BREVANE_BIN || path.resolve(import.meta.dirname, '../../build/src/brevane')
const buildDir = path.resolve(path.dirname(built), '..')
const prefix = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-prefix-'))
after(() => fs.rmSync(prefix, { recursive: true, force: true }))
execFileSync('cmake', ['--install', buildDir, '--prefix', prefix], { stdio: 'pipe' })

// The program under test is the installed one.
process.env.BREVANE_BIN = path.join(prefix, 'bin/brevane')
const { programSuite, until } = await import('./harness.mjs')
const { acceptAgreement, click, command, run, visible } = await import('./page.mjs')

const share = path.join(prefix, 'share')
const entry = path.join(share, 'applications/brevane.desktop')
const metainfo = path.join(share, 'metainfo/com.korrimundgroup.brevane.metainfo.xml')
// The private prefix first; the system's folders after it keep GLib's schemas in reach.
const ENV = { XDG_DATA_DIRS: `${share}:/usr/local/share:/usr/share`, XDG_CURRENT_DESKTOP: '', DESKTOP_SESSION: '' }

programSuite(
  'the installed program',
  (suite) => {
    const session = () => suite.app.session
    const status = async () => JSON.parse((await command(session(), 'default_pdf_app_status')).text)
    const xdgDefault = () =>
      execFileSync('xdg-mime', ['query', 'default', 'application/pdf'], { env: suite.app.driver.env, encoding: 'utf8' }).trim()

    suite.check('the prefix holds the executable, the entry, the icons and the metainfo, and the checkers pass them', () => {
      assert.ok(fs.statSync(path.join(prefix, 'bin/brevane')).mode & 0o111, 'the executable')
      for (const size of [16, 22, 24, 32, 48, 64, 128, 256, 512]) {
        const png = fs.readFileSync(path.join(share, `icons/hicolor/${size}x${size}/apps/brevane.png`))
        assert.equal(png.readUInt32BE(16), size, `the ${size} pixel icon's width`)
        assert.equal(png.readUInt32BE(20), size, `the ${size} pixel icon's height`)
      }
      assert.ok(fs.existsSync(path.join(share, 'icons/hicolor/scalable/apps/brevane.svg')))
      const text = fs.readFileSync(entry, 'utf8')
      assert.match(text, /^MimeType=application\/pdf;$/m)
      assert.match(text, new RegExp(`^Exec=${path.join(prefix, 'bin/brevane').replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} %F$`, 'm'))
      assert.match(text, /^Icon=brevane$/m)
      // Both answer with a non-zero status, which throws, on any error or warning.
      const checked = execFileSync('desktop-file-validate', [entry], { encoding: 'utf8' })
      assert.equal(checked.trim(), '', checked)
      execFileSync('appstreamcli', ['validate', '--no-net', '--pedantic', metainfo], { encoding: 'utf8' })
    })

    suite.check('the program finds its entry and, asked from the Help menu, becomes the default PDF application', async () => {
      await acceptAgreement(session())
      // As the only PDF program the desktop would pick it anyway: another one is the default first.
      const { data, config } = suite.app.driver.dirs
      fs.mkdirSync(path.join(data, 'applications'), { recursive: true })
      fs.writeFileSync(path.join(data, 'applications/other-viewer.desktop'), '[Desktop Entry]\nType=Application\nName=Other Viewer\nExec=other-viewer %f\nMimeType=application/pdf;\n')
      fs.writeFileSync(path.join(config, 'mimeapps.list'), '[Default Applications]\napplication/pdf=other-viewer.desktop;\n')
      assert.equal(xdgDefault(), 'other-viewer.desktop')
      assert.deepEqual(await status(), { kind: 'linux', isDefault: false, canSet: true })
      await click(session(), '[data-menu="help"]')
      await until(() => visible(session(), '[data-command="default-app"]'), 'the Help menu')
      await click(session(), '[data-command="default-app"]')
      await until(() => visible(session(), '.gtk-dialog .default-app'), 'the default application dialog')
      const make = await until(
        () => run(session(), `return [...document.querySelectorAll('.gtk-dialog button')].some((b) => b.textContent.trim() === 'Make Default')`),
        'the Make Default button',
      )
      assert.ok(make)
      await run(session(), `[...document.querySelectorAll('.gtk-dialog button')].find((b) => b.textContent.trim() === 'Make Default').click()`)
      await until(() => run(session(), `return document.querySelector('.gtk-dialog .default-app')?.textContent.includes('PDFs now open in Brevane')`), 'the done message', 20000)
      assert.equal(xdgDefault(), 'brevane.desktop')
      const list = fs.readFileSync(path.join(suite.app.driver.dirs.config, 'mimeapps.list'), 'utf8')
      assert.match(list, /^application\/pdf=brevane\.desktop;?$/m)
      assert.deepEqual(await status(), { kind: 'linux', isDefault: true, canSet: true })
    })
  },
  { env: ENV },
)
