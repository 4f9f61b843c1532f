import { fileURLToPath, URL } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import VueI18nPlugin from '@intlify/unplugin-vue-i18n/vite'

// The native build embeds the output and serves it at brevane://localhost/,
// under a content-security policy that allows neither eval nor inline scripts.
export default defineConfig({
  base: '/',
  plugins: [
    vue(),
    // Messages become precompiled message objects at build time, and the
    // runtime-only vue-i18n build is bundled: nothing is compiled in the page.
    VueI18nPlugin({
      include: [fileURLToPath(new URL('./src/i18n/*.json', import.meta.url))],
      runtimeOnly: true,
      compositionOnly: true,
      fullInstall: false,
      // Two messages carry a little markup (strong, em) and are shown as HTML.
      strictMessage: false,
      escapeHtml: false,
    }),
  ],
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
    chunkSizeWarningLimit: 1500,
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.js'],
    // The modern pdf.js build needs a newer Node than the one the tests run
    // on; the legacy build has the same API.
    alias: [{ find: /^pdfjs-dist$/, replacement: 'pdfjs-dist/legacy/build/pdf.mjs' }],
  },
})
