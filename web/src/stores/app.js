import { defineStore } from 'pinia'
import { invoke } from '../services/bridge.js'

export const useAppStore = defineStore('app', {
  state: () => ({
    version: '',
  }),
  actions: {
    async loadVersion() {
      try {
        this.version = await invoke('get_app_version')
      } catch (err) {
        console.error('Could not read the application version:', err)
      }
      return this.version
    },
  },
})
