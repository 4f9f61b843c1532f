// Tools: one command per tool of the catalogue, for the Tools menu and the
// toolbar, and the document tools of the Tools menu.
import { COMMAND_TOOLS } from '../viewer/tools/catalog.js'
import { hasDoc, hasView } from './rules.js'

export const toolId = (name) => `tool:${name}`
export const MARK_TOOLS = COMMAND_TOOLS.filter((t) => !t.pointer).map((t) => toolId(t.name))

// An XFA form's pages take no marks: choosing a marking tool there says so
// and keeps the tool as it was.
function choose(ctx, name, pointer) {
  if (!pointer && ctx.refuseForXfa(ctx.store.activeDocument)) return
  ctx.store.setTool(name)
}

/** @param {import('../viewer/tools/catalog.js').Tool} tool */
export function toolCommand(tool) {
  const { name, pointer } = tool
  const current = (ctx) => ctx.store.currentTool === name
  return {
    id: toolId(name),
    label: tool.menuLabel ?? tool.label,
    enabled: tool.needsDoc ? hasView : undefined,
    icon: tool.icon,
    checked: current,
    // From the toolbar a second press on a drawing tool returns to "select".
    run: (ctx, how) => (how === 'toggle' && current(ctx) ? ctx.store.setTool('select') : choose(ctx, name, pointer)),
    toolbar: {
      label: tool.label,
      tool: name,
      arg: pointer ? undefined : 'toggle',
      enabled: pointer ? () => true : hasView,
      active: current,
    },
  }
}

/** @param {ReturnType<typeof import('./registry.js').createRegistry>} registry */
export default function registerToolCommands(registry) {
  registry.register(COMMAND_TOOLS.map(toolCommand))
  registry.register([
    {
      id: 'toggle-comment-tool',
      label: 'toolbar.comment',
      shortcut: 'Ctrl+M',
      run: (ctx) => (ctx.store.currentTool === 'comment' ? ctx.store.setTool('select') : choose(ctx, 'comment', false)),
    },
    { id: 'repair-document', label: 'menu.repairDocument', enabled: hasDoc, run: (ctx) => ctx.flows.repair.repair() },
    { id: 'crop', label: 'menu.cropPages', enabled: hasDoc, run: (ctx) => ctx.flows.crop.enterCropMode() },
    { id: 'fill-my-details', label: 'menu.fillMyDetails', enabled: hasDoc, run: (ctx) => ctx.flows.forms.fillMyDetails() },
  ])
}
