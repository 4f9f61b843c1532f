import { createI18n } from 'vue-i18n'
// Precompiled at build time: the page's policy allows no runtime compilation.
import en from './en.json'

export function createAppI18n() {
  return createI18n({
    legacy: false,
    globalInjection: true,
    locale: 'en',
    fallbackLocale: 'en',
    messages: { en },
  })
}
