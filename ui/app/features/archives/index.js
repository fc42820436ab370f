// The archives feature: packing and unpacking.
import { registerCommands } from '../../commands/registry.js';
import { packDialog, unpackCursor } from './archives.js';

export function register() {
  registerCommands([
    { name: 'pack', label: 'Pack into an archive (zip, tar.gz, tar.xz, tar.zst, 7z)', keys: ['A-F5', 'A-P'], run: packDialog },
    {
      name: 'unpack',
      label: 'Unpack the archive under the cursor into the other panel',
      keys: ['A-F9', 'A-U'],
      run: unpackCursor,
    },
  ]);
}
