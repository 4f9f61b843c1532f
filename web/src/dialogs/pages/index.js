// The page-organisation dialogs.
export { default as AddPagesModal } from './AddPagesModal.vue'
export { default as ImagesToPdfModal } from './ImagesToPdfModal.vue'
export { default as MergeModal } from './MergeModal.vue'
export { default as NewDocumentModal } from './NewDocumentModal.vue'
export { default as SplitModal } from './SplitModal.vue'
