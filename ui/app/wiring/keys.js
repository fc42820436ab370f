// The key router: the one document key handler that decides, for every key press, whether it
// belongs to zoom, a menu, a dialog, a field, the quick search, a command of the key map or a
// new quick search. The key map is the registry's (commands/registry.js).
import { keyName } from '../base/keynames.js';
import { currentMenu, menuKey } from '../kit/menu.js';
import { modalStack, dialogKey } from '../kit/dialog.js';
import { commandForKey, run } from '../commands/registry.js';
import { P } from '../panels/model.js';
import { quickSearchKey } from '../panels/quicksearch.js';
import { zoomKey } from '../features/display/index.js';

/** True when the key was typed into something that edits text or picks from a list. */
function typedIntoField(target) {
  if (!target || !target.tagName) return false;
  const tag = target.tagName.toLowerCase();
  return tag === 'input' || tag === 'textarea' || tag === 'select' || target.isContentEditable === true;
}

/** The one document key handler; the first step that takes a key ends its handling. */
export function onKeyDown(e) {
  if (zoomKey(e)) return;
  if (currentMenu()) {
    menuKey(e);
    return;
  }
  if (modalStack.length) {
    dialogKey(e);
    return;
  }
  if (typedIntoField(e.target)) return;
  const pane = P();
  if (pane.qs) {
    if (quickSearchKey(pane, e)) {
      e.preventDefault();
      return;
    }
  }
  const command = commandForKey(keyName(e));
  if (command) {
    e.preventDefault();
    run(command);
    return;
  }
  if ([...e.key].length === 1 && !e.ctrlKey && !e.altKey && !e.metaKey) {
    e.preventDefault();
    pane.qs = { text: '' };
    quickSearchKey(pane, e);
  }
}
