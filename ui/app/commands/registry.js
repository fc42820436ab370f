// The command registry: every named command of the page, with its label (the text the command
// palette shows), its action and its default keys. Each feature registers its own commands
// once at start-up (see wiring/features.js); the key router, the toolbar and function-key
// buttons, menus, a double-click on a row and the palette run them by name through run(), and
// the key map is read from here. Nothing is registered at import time.
import { closeMenu } from '../kit/menu.js';
import { toast } from '../kit/toast.js';

/** Commands by name, in the order they were registered. */
const commands = new Map();
/** Key name to command name, in the order the keys were registered. */
const bindings = new Map();

const isText = (v) => typeof v === 'string' && v !== '';

/**
 * Adds one command: `name` (unique), `label` (the palette's text), `run` (its action, may be
 * asynchronous; it is given what the caller of run() hands on, nothing from a key, a button or
 * a menu) and `keys` (key names as keyName() writes them, none by default). A name or key
 * that is taken already is a mistake of the page and throws.
 */
export function registerCommand({ name, label, run: action, keys = [] }) {
  if (!isText(name)) throw new Error('a command needs a name');
  if (commands.has(name)) throw new Error(`the command ${name} is registered already`);
  if (!isText(label)) throw new Error(`the command ${name} needs a label`);
  if (typeof action !== 'function') throw new Error(`the command ${name} needs an action`);
  if (!Array.isArray(keys) || !keys.every(isText)) throw new Error(`the keys of ${name} must be key names`);
  for (const key of keys) {
    if (bindings.has(key)) throw new Error(`the key ${key} of ${name} is bound to ${bindings.get(key)} already`);
  }
  commands.set(name, Object.freeze({ name, label, run: action, keys: Object.freeze([...keys]) }));
  for (const key of keys) bindings.set(key, name);
}

/** Adds several commands, in order. */
export function registerCommands(list) {
  for (const c of list) registerCommand(c);
}

/** The record of command `name` ({name, label, run, keys}), or undefined. */
export function commandOf(name) {
  return commands.get(name);
}

/** The names of every registered command, in registration order. */
export function commandNames() {
  return [...commands.keys()];
}

/** The command bound to a key name, or undefined. */
export function commandForKey(key) {
  return bindings.get(key);
}

/** The whole key map, key name to command name, as a frozen object. */
export function keyMap() {
  return Object.freeze(Object.fromEntries(bindings));
}

/**
 * Runs the command `name` with `args` (a feature can so run another's command on a thing of
 * its own, as find does the viewer on a hit): closes any open menu first, and shows a failure
 * of the command's asynchronous work as an error toast. A name that is not registered does
 * nothing.
 */
export function run(name, ...args) {
  const command = commands.get(name);
  if (!command) return Promise.resolve();
  closeMenu();
  return Promise.resolve()
    .then(() => command.run(...args))
    .catch((e) => toast(e, true));
}
