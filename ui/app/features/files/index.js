// The file operations feature: its commands, and the copy or move dialog for rows dropped
// onto a folder.
import { registerCommands } from '../../commands/registry.js';
import { dropped } from '../../panels/events.js';
import {
  calcAllSizes, clipPaste, clipStore, compareDirs, copyOrMove, copyPaths, copySame, deleteTargets, edit, makeDir,
  newFile, renameCursor, selectByMask, toggleSelSize, transferDialog,
} from './fileops.js';

export function register() {
  registerCommands([
    // selection
    { name: 'toggleSelSize', label: 'Select (+ folder size)', keys: ['Space'], run: toggleSelSize },
    { name: 'selectPattern', label: 'Select by mask', keys: ['+'], run: () => selectByMask(true) },
    { name: 'deselectPattern', label: 'Deselect by mask', keys: ['-'], run: () => selectByMask(false) },
    { name: 'copyPaths', label: 'Copy full paths', keys: ['C-S-C'], run: copyPaths },
    // files
    { name: 'rename', label: 'Rename', keys: ['F2', 'S-F6'], run: renameCursor },
    { name: 'edit', label: 'Edit', keys: ['F4'], run: edit },
    { name: 'newFile', label: 'New file', keys: ['S-F4'], run: newFile },
    { name: 'copy', label: 'Copy to other panel', keys: ['F5'], run: () => copyOrMove('copy') },
    { name: 'copySame', label: 'Copy in same folder', keys: ['S-F5'], run: copySame },
    { name: 'move', label: 'Move / rename', keys: ['F6'], run: () => copyOrMove('move') },
    { name: 'mkdir', label: 'New folder', keys: ['F7'], run: makeDir },
    { name: 'delete', label: 'Move to Trash', keys: ['F8', 'Delete'], run: () => deleteTargets(false) },
    { name: 'deletePerm', label: 'Delete permanently', keys: ['S-F8', 'S-Delete'], run: () => deleteTargets(true) },
    { name: 'clipCopy', label: 'Copy files', keys: ['C-C'], run: () => clipStore('copy') },
    { name: 'clipCut', label: 'Cut files', keys: ['C-X'], run: () => clipStore('cut') },
    { name: 'clipPaste', label: 'Paste files', keys: ['C-V'], run: clipPaste },
    { name: 'calcAllSizes', label: 'Calculate all folder sizes', keys: ['A-S-Enter'], run: calcAllSizes },
    // tools
    { name: 'compare', label: 'Compare folders', keys: ['S-F2'], run: compareDirs },
  ]);
  dropped.subscribe(({ op, ents, paths, dest, from }) => transferDialog(op, ents, paths, dest, from));
}
