// The context menu feature: a right click in a panel's file list.
import { contextMenuAsked } from '../../panels/events.js';
import { showContextMenu } from './contextmenu.js';

export function register() {
  contextMenuAsked.subscribe(showContextMenu);
}
