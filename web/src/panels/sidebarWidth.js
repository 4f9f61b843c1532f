// The panel's width: the page grid takes the width it was given (at least
// 300 px), every other view 200 px.
export const sidebarWidth = (app, wide, live = null) => (wide ? Math.max(live ?? app.sidebarWidth, 300) : 200)

export const sidebarIsWide = (app) => app.sidebarTab === 'pages' && app.pageViewMode === 'grid'
