// First: it starts pdf.js's worker and asks for the file handed over while the rest is evaluated.
import './services/startAhead.js'
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { chooseInitialLocale, createAppI18n, loadLanguage } from './i18n/index.js'
import { applyUiScale, readText, KEYS } from './services/settings.js'
import { replaceWindowDialogs } from './services/pageDialogs.js'
import { noteSpan } from './services/timings.js'
import './styles/main.css'

// The start's steps on the page's timeline: every module of the first chunk has run by now.
noteSpan('start/modules run', 0)

// Before the first paint, so the interface starts at its size.
if (readText(KEYS.uiScale) !== null) applyUiScale(readText(KEYS.uiScale))

// The chosen language's messages first (English is always at hand).
const locale = chooseInitialLocale()
loadLanguage(locale)
  .catch((err) => console.error('Messages not loaded:', err))
  .then(() => {
    const built = performance.now()
    const i18n = createAppI18n({ locale })
    replaceWindowDialogs()
    document.documentElement.lang = i18n.global.locale.value
    createApp(App).use(createPinia()).use(i18n).mount('#root')
    noteSpan('start/app built', built)
  })
