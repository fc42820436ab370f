// Both panels built, each with one tab showing its folder, and the left one active: where the
// page tests that act on rows start. The page's modules are loaded on first use, once the
// test has installed its document.
export async function showFolders(left, right) {
  const { panes, view, newTab } = await import('../../../ui/app/panels/model.js');
  const { buildPane } = await import('../../../ui/app/panels/panes.js');
  const { loadDir } = await import('../../../ui/app/panels/load.js');
  for (const [side, path] of [['left', left], ['right', right]]) {
    const pane = panes[side];
    pane.tabs = [newTab(path)];
    pane.cur = 0;
    buildPane(pane);
    await loadDir(pane, path, { silent: true });
  }
  view.active = 'left';
}
