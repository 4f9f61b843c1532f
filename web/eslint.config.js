// Lint for the front end: the recommended rules of JavaScript and Vue, with
// every rule about layout left to Prettier.
import js from '@eslint/js'
import vue from 'eslint-plugin-vue'
import prettier from 'eslint-config-prettier'
import globals from 'globals'

export default [
  { ignores: ['dist/**', 'node_modules/**', 'coverage/**'] },
  js.configs.recommended,
  ...vue.configs['flat/recommended'],
  prettier,
  {
    languageOptions: {
      ecmaVersion: 'latest',
      sourceType: 'module',
      globals: { ...globals.browser, ...globals.node },
    },
    rules: {
      'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none', ignoreRestSiblings: true }],
      'vue/multi-word-component-names': 'off',
    },
  },
  {
    // Tests define small components inline, beside the cases that use them.
    files: ['tests/**'],
    languageOptions: { globals: { ...globals.vitest } },
    rules: { 'vue/one-component-per-file': 'off', 'vue/require-default-prop': 'off' },
  },
]
