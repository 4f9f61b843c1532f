import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath, URL } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import VueI18nPlugin from '@intlify/unplugin-vue-i18n/vite'
import { earlyStartScript } from './src/services/pdfWorkerStart.js'

// pdf.js fetches its character maps, standard fonts and decoders at run time:
// they ship with the assets under pdfjs/.
function pdfjsData() {
  const root = fileURLToPath(new URL('./node_modules/pdfjs-dist/', import.meta.url))
  return {
    name: 'brevane-pdfjs-data',
    apply: 'build',
    generateBundle() {
      for (const dir of ['cmaps', 'standard_fonts', 'wasm']) {
        for (const name of fs.readdirSync(path.join(root, dir))) {
          if (name.startsWith('LICENSE') || name.endsWith('.js')) continue
          this.emitFile({ type: 'asset', fileName: `pdfjs/${dir}/${name}`, source: fs.readFileSync(path.join(root, dir, name)) })
        }
      }
    },
  }
}

// pdf.js's worker is started by a small classic script ahead of the page's
// modules (see startEarly in src/services/pdfWorkerStart.js); it names the
// worker module by its built name.
const EARLY_SCRIPT = 'pdfjs/start.js'
function earlyPdfWorker() {
  return {
    name: 'brevane-early-pdf-worker',
    apply: 'build',
    generateBundle(_, bundle) {
      const worker = Object.keys(bundle).find((name) => /^assets\/pdf\.worker\.min-[^/]*\.mjs$/.test(name))
      if (!worker) this.error("pdf.js's worker module is not in the build")
      const page = Object.values(bundle).find((chunk) => chunk.type === 'chunk' && chunk.isEntry)
      if (!page) this.error("the page's module is not in the build")
      this.emitFile({ type: 'asset', fileName: EARLY_SCRIPT, source: earlyStartScript(`/${worker}`, `/${page.fileName}`) })
    },
    // The early script adds the page's module itself, once the worker is started.
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        const page = /<script type="module" crossorigin src="[^"]*"><\/script>\s*/
        if (!page.test(html)) throw new Error("the page's module script is not in index.html")
        return { html: html.replace(page, ''), tags: [{ tag: 'script', attrs: { src: `/${EARLY_SCRIPT}` }, injectTo: 'head-prepend' }] }
      },
    },
  }
}

// The message files become one large object literal each, which the page
// would parse and build node by node before anything runs; the same data as
// a string handed to JSON.parse is read several times faster. Runs after the
// i18n plugin has turned the messages into their precompiled form.
export function messagesAsJson() {
  const resource = /^const resource = (\{[\s\S]*\})\s*export default resource\s*$/
  return {
    name: 'brevane-messages-as-json',
    apply: 'build',
    enforce: 'post',
    transform(code, id) {
      if (!/\/src\/i18n\/[^/]+\.json$/.test(id)) return null
      const found = resource.exec(code)
      if (!found) this.error(`${id}: not in the form of precompiled messages`)
      // Throws for anything but plain data (a function, say), which must stay code.
      const data = JSON.parse(found[1])
      return { code: `export default JSON.parse(${JSON.stringify(JSON.stringify(data))})`, map: null }
    },
  }
}

// Messages become precompiled message objects at build time, and the
// runtime-only vue-i18n build is bundled: nothing is compiled in the page.
// include: the message files; page: for the page's build (the tests compile
// messages of their own, and keep the compiler).
export function messagePlugins(include, page = true) {
  return [
    VueI18nPlugin({
      include,
      runtimeOnly: true,
      compositionOnly: true,
      fullInstall: false,
      // Two messages carry a little markup (strong, em) and are shown as HTML.
      strictMessage: false,
      escapeHtml: false,
      // Every message is precompiled: the page needs no compiler of its own.
      dropMessageCompiler: page,
    }),
    messagesAsJson(),
  ]
}

// The native build embeds the output and serves it at brevane://localhost/,
// under a content-security policy that allows neither eval nor inline scripts.
export default defineConfig(({ command }) => ({
  base: '/',
  // The drag-sorted lists' package points bundlers at a CommonJS build that
  // asks for Vue with require(), which brings Vue's template compiler (the
  // page's templates are all compiled at build time) and polyfills into the
  // page; its own ES module source imports Vue's runtime like everything
  // else. The tests keep the usual resolution.
  resolve: command === 'build' ? { alias: [{ find: /^vuedraggable$/, replacement: 'vuedraggable/src/vuedraggable.js' }] } : {},
  plugins: [vue(), pdfjsData(), earlyPdfWorker(), ...messagePlugins([fileURLToPath(new URL('./src/i18n/*.json', import.meta.url))], command === 'build')],
  // The i18n plugin leaves this flag to a runtime default; fixing it here
  // lets the devtools hooks drop out of the bundle.
  define: {
    __INTLIFY_PROD_DEVTOOLS__: 'false',
  },
  build: {
    assetsDir: 'assets',
    // The polyfill would be an inline script, which the policy refuses.
    modulePreload: { polyfill: false },
    sourcemap: false,
    // pdf.js alone is larger than the default warning limit.
    chunkSizeWarningLimit: 2000,
    rollupOptions: {
      output: {
        // The PDF writing library's chunk (loaded on demand, see
        // services/pdf/editingLoader.js) is named after it, not after its
        // entry file, which would make it look like the Spanish messages.
        chunkFileNames: (chunk) =>
          chunk.moduleIds.some((id) => id.includes('/node_modules/pdf-lib/')) ? 'assets/pdf-lib-[hash].js' : 'assets/[name]-[hash].js',
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.js'],
    // The modern pdf.js build needs a newer Node than the one the tests run
    // on; the legacy build has the same API.
    alias: [{ find: /^pdfjs-dist$/, replacement: 'pdfjs-dist/legacy/build/pdf.mjs' }],
    // The first import of the catalogues compiles all nine languages, which
    // takes several seconds on a busy machine.
    testTimeout: 30000,
  },
}))
