import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { createAppI18n } from './i18n/index.js'
// Sets pdf.js's worker source and makes the worker part of the build.
import './services/pdfWorker.js'
import './styles/main.css'

document.title = 'Brevane'

createApp(App).use(createPinia()).use(createAppI18n()).mount('#app')
