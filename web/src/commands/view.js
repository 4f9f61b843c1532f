// The View menu's commands and the toolbar's page and zoom buttons.
import { Columns2, Maximize2, MoveHorizontal, PanelRight, RotateCw, Trash2, ZoomIn, ZoomOut } from 'lucide-vue-next'
import { zoomIn, zoomOut } from '../chrome/toolbarRules.js'
import { isTyping } from '../services/keys.js'
import { active, hasDoc, hasView } from './rules.js'

// The view's own keys work while a document is shown, as the view itself did.
const viewerShown = (ctx) => !!ctx.viewer?.()

function zoomBy(ctx, step) {
  const d = active(ctx)
  if (d) ctx.store.setZoom(d.id, step(d.zoom))
}

async function deletePage(ctx) {
  const d = active(ctx)
  if (!d || d.pageCount <= 1) return
  const { t } = ctx
  if (d.isXfa) return ctx.messages.showInfo(t('xfa.toolDoesNotApply'), t('xfa.toolDoesNotApplyTitle'))
  const yes = await ctx.messages.ask(t('toolbar.deletePageConfirm', { page: d.currentPage }), {
    title: t('toolbar.deletePage'),
    kind: 'warning',
    okLabel: t('common.delete'),
    cancelLabel: t('common.cancel'),
  })
  if (yes) ctx.store.deletePage(d.id, d.currentPage)
}

/** @param {ReturnType<typeof import('./registry.js').createRegistry>} registry */
export default function registerViewCommands(registry) {
  registry.register([
    {
      id: 'zoom-in',
      label: 'menu.zoomIn',
      shortcut: 'Ctrl++',
      keys: ['Ctrl+='],
      enabled: hasView,
      run: (ctx) => zoomBy(ctx, zoomIn),
      icon: ZoomIn,
      toolbar: { label: 'toolbar.zoomIn', class: 'zoom-in' },
    },
    {
      id: 'zoom-out',
      label: 'menu.zoomOut',
      shortcut: 'Ctrl+-',
      enabled: hasView,
      run: (ctx) => zoomBy(ctx, zoomOut),
      icon: ZoomOut,
      toolbar: { label: 'toolbar.zoomOut', class: 'zoom-out' },
    },
    { id: 'actual-size', label: 'menu.actualSize', shortcut: 'Ctrl+1', enabled: hasView, run: (ctx) => ctx.store.setZoom(active(ctx).id, 1) },
    {
      id: 'fit-page',
      label: 'menu.fitPage',
      shortcut: 'Ctrl+0',
      enabled: hasView,
      run: (ctx) => ctx.store.setFitMode(active(ctx).id, 'page'),
      icon: Maximize2,
      toolbar: { label: 'toolbar.fitPage', class: 'fit-page', active: (ctx) => active(ctx)?.fitMode === 'page' },
    },
    {
      id: 'fit-width',
      label: 'menu.fitWidth',
      shortcut: 'Ctrl+2',
      enabled: hasView,
      run: (ctx) => (ctx.viewer() ? ctx.viewer().fitToWidth() : ctx.store.setFitMode(active(ctx).id, 'width')),
      icon: MoveHorizontal,
      toolbar: { label: 'toolbar.fitToWidth', class: 'fit-width', active: (ctx) => active(ctx)?.fitMode === 'width' },
    },
    {
      id: 'set-default-zoom',
      label: 'menu.setDefaultZoom',
      enabled: hasView,
      run: (ctx) => {
        const d = active(ctx)
        return d.fitMode ? ctx.store.setDefaultFitMode(d.fitMode) : ctx.store.setDefaultZoom(d.zoom)
      },
    },
    {
      id: 'rotate-page',
      label: 'menu.rotatePage',
      shortcut: 'Ctrl+R',
      enabled: hasDoc,
      run: (ctx) => {
        const d = active(ctx)
        if (ctx.refuseForXfa(d)) return
        return ctx.store.rotatePage(d.id, d.currentPage, 90)
      },
      icon: RotateCw,
      toolbar: { label: 'toolbar.rotatePage', class: 'rotate-page' },
    },
    {
      id: 'delete-page',
      label: 'toolbar.deletePage',
      enabled: (ctx) => hasDoc(ctx) && active(ctx).pageCount > 1,
      run: deletePage,
      icon: Trash2,
      toolbar: { class: 'delete-page' },
    },
    {
      id: 'two-page-view',
      label: 'toolbar.twoPageView',
      // The key works from a text field too.
      keys: ['Ctrl+Shift+B'],
      whileTyping: (e, ctx) => viewerShown(ctx),
      run: (ctx) => ctx.store.toggleSpreadView(),
      icon: Columns2,
      toolbar: { class: 'two-page', active: (ctx) => ctx.store.spreadView },
    },
    // H switches between the hand and the pointer; a list box keeps its letters.
    {
      id: 'toggle-hand-tool',
      label: 'toolbar.hand',
      keys: ['H'],
      whileTyping: (e, ctx) => viewerShown(ctx) && !isTyping(e.target, { lists: true }),
      run: (ctx) => ctx.store.setTool(ctx.store.currentTool === 'hand' ? 'select' : 'hand'),
    },
    {
      id: 'toggle-sidebar',
      label: (ctx) => ({ key: ctx.store.sidebarVisible ? 'menu.hideSidebar' : 'menu.showSidebar' }),
      shortcut: 'F9',
      run: (ctx) => ctx.store.toggleSidebar(),
      icon: PanelRight,
      toolbar: { label: 'toolbar.toggleSidebar', class: 'toggle-sidebar', active: (ctx) => ctx.store.sidebarVisible },
    },
  ])
}
