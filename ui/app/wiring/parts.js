// Every part of the page that registers commands or wires itself at start-up: one line each.
// A new feature adds its line here;
// features.js registers and wires them all. The order of the lines does not matter: no two
// parts share a command name or a key, and none depends on another's registration.
export * as panels from '../panels/commands.js';
export * as navigation from '../features/navigation/index.js';
export * as files from '../features/files/index.js';
export * as archives from '../features/archives/index.js';
export * as jobs from '../features/jobs/index.js';
export * as cmdline from '../features/cmdline/index.js';
export * as display from '../features/display/index.js';
export * as legal from '../features/legal/index.js';
export * as window from '../features/window/index.js';
export * as palette from '../features/palette/index.js';
export * as colours from '../features/colours/index.js';
export * as preferences from '../features/preferences/index.js';
export * as multirename from '../features/multirename/index.js';
export * as places from '../features/places/index.js';
export * as contextmenu from '../features/contextmenu/index.js';
export * as popular from '../features/popular/index.js';
export * as find from '../features/find/index.js';
export * as viewer from '../features/viewer/index.js';
export * as audio from '../features/audio/index.js';
