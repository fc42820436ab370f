// The page's layer map, checked by dependency-cruiser (ctest: lint.depcruise, label js):
//
//   1 base/  2 kit/  3 commands/  4 panels/  5 features/<name>/  6 wiring/ and main.js
//
// A module imports only from its own folder and the layers below it; a feature never imports
// another feature; no import circles. Each rule's name says what the offending module may
// import, and the error names both ends of the import. ui/app/README.md explains the layers.
//
//   npx depcruise ui --config .dependency-cruiser.cjs --output-type err-long

/** A rule: modules under `layer` may import only from `allowed` (folders under ui/app/). */
function layer(name, allowed) {
  return {
    name: `${name}/-may-import-only-from:${allowed.join(',')}`,
    comment:
      `A module in ui/app/${name}/ imports only from: ${allowed.map((a) => `${a}/`).join(' ')}. ` +
      'What a lower layer needs from a higher one reaches it through the command registry or a ' +
      'signal that the higher module subscribes to (see ui/app/README.md).',
    severity: 'error',
    from: { path: `^ui/app/${name}/` },
    to: { path: '^ui/app/', pathNot: `^ui/app/(${allowed.join('|')})/` },
  };
}

module.exports = {
  forbidden: [
    {
      name: 'no-import-circle',
      comment: 'Imports run one way: this module is part of an import circle.',
      severity: 'error',
      from: {},
      to: { circular: true },
    },
    {
      name: 'no-unresolvable-import',
      comment: 'This import names a module that does not exist.',
      severity: 'error',
      from: {},
      to: { couldNotResolve: true },
    },
    layer('base', ['base']),
    layer('kit', ['base', 'kit']),
    layer('commands', ['base', 'kit', 'commands']),
    layer('panels', ['base', 'kit', 'commands', 'panels']),
    {
      name: 'features/-may-import-only-from:base,kit,commands,panels,features/<own>',
      comment:
        'A feature imports only from: base/ kit/ commands/ panels/ and its own folder; ' +
        'wiring/ and main.js are above it.',
      severity: 'error',
      from: { path: '^ui/app/features/' },
      to: { path: '^ui/app/(wiring/|main\\.js$)' },
    },
    {
      name: 'no-feature-imports-another-feature',
      comment:
        'A feature never imports another feature: what two features share moves down to ' +
        'base/ kit/ commands/ or panels/, or goes through the command registry or a signal.',
      severity: 'error',
      from: { path: '^ui/app/features/([^/]+)/' },
      to: { path: '^ui/app/features/', pathNot: '^ui/app/features/$1/' },
    },
    {
      name: 'wiring/-imports-a-feature-only-through-its-index.js',
      comment: 'The wiring sees a feature through its index.js only: its registrations and what it exports there.',
      severity: 'error',
      from: { path: '^ui/app/wiring/' },
      to: { path: '^ui/app/features/', pathNot: '^ui/app/features/[^/]+/index\\.js$' },
    },
    {
      name: 'every-module-lives-in-a-layer-folder',
      comment: 'ui/app/ holds main.js and the layer folders base/ kit/ commands/ panels/ features/<name>/ wiring/ only.',
      severity: 'error',
      from: { path: '^ui/app/', pathNot: '^ui/app/((base|kit|commands|panels|wiring)/|features/[^/]+/|main\\.js$)' },
      to: {},
    },
    {
      name: 'page-and-audio-worker-share-no-module',
      comment: 'The page (ui/app/) and the audio worker (ui/audio-worker/) are two separate scripts.',
      severity: 'error',
      from: { path: '^ui/(app|audio-worker)/' },
      to: { path: '^ui/(app|audio-worker)/', pathNot: '^ui/$1/' },
    },
  ],
  options: {
    includeOnly: '^ui/',
    doNotFollow: { path: 'node_modules' },
    moduleSystems: ['es6'],
  },
};
