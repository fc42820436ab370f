// An in-memory shell for page tests: a folder tree that answers the file commands the way the
// back end does (paths as given, "~" as the home folder), and records every call.
import { setBridge } from '../../../ui/app/base/bridge.js';

const HOME = '/home/u';

const norm = (path) => {
  const p = path === '~' ? HOME : path.startsWith('~/') ? HOME + path.slice(1) : path;
  const out = [];
  for (const part of p.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') out.pop();
    else out.push(part);
  }
  return `/${out.join('/')}`;
};
const parent = (p) => (p.lastIndexOf('/') <= 0 ? '/' : p.slice(0, p.lastIndexOf('/')));
const last = (p) => p.slice(p.lastIndexOf('/') + 1);

/**
 * Installs the fake. `tree` maps folder paths to lists of entries ({name, isDir, size, mtime});
 * `answers` overrides single commands with a function (args) => value, or throws its refusal.
 */
export function fakeShell(tree = {}, answers = {}) {
  const folders = new Map();
  const calls = [];
  const windowCalls = [];
  const listeners = {};
  const entry = (e) => ({ isDir: false, isLink: false, size: 0, mtime: 0, mode: 0o644, ...e });
  const ensure = (dir) => {
    if (!folders.has(dir)) folders.set(dir, []);
    return folders.get(dir);
  };
  ensure('/');
  for (const [dir, list] of Object.entries(tree)) {
    ensure(dir).push(...list.map(entry));
    for (const e of list) if (e.isDir) ensure(dir === '/' ? `/${e.name}` : `${dir}/${e.name}`);
  }
  const add = (path, isDir) => {
    const dir = parent(path);
    if (!folders.has(dir)) throw `${dir}: No such file or directory (os error 2)`;
    if (folders.get(dir).some((e) => e.name === last(path))) throw `${path}: File exists (os error 17)`;
    folders.get(dir).push(entry({ name: last(path), isDir }));
    if (isDir) ensure(path);
  };
  const remove = (path) => {
    const dir = parent(path);
    const list = folders.get(dir) ?? [];
    const i = list.findIndex((e) => e.name === last(path));
    if (i < 0) throw `${path}: No such file or directory (os error 2)`;
    list.splice(i, 1);
    return list;
  };
  const handlers = {
    list_dir: ({ path }) => {
      const p = norm(path);
      if (!folders.has(p)) throw `${p}: No such file or directory (os error 2)`;
      return { path: p, entries: folders.get(p).map((e) => ({ ...e })), free: 1 << 30, archive: null };
    },
    make_dir: ({ path }) => {
      // Like mkdir -p: every missing component is made, an existing folder is fine.
      let p = '';
      for (const part of norm(path).split('/').filter(Boolean)) {
        p += `/${part}`;
        if (folders.has(p)) continue;
        if ((folders.get(parent(p)) ?? []).some((e) => e.name === last(p))) throw `${p}: Not a directory (os error 20)`;
        if (!folders.has(parent(p))) ensure(parent(p));
        add(p, true);
      }
      return null;
    },
    create_file: ({ path }) => add(norm(path), false) ?? null,
    delete_paths: ({ paths }) => {
      for (const p of paths) remove(norm(p));
      return null;
    },
    rename_path: ({ from, to }) => {
      const [moved] = [...(folders.get(parent(norm(from))) ?? [])].filter((e) => e.name === last(norm(from)));
      if (!moved) throw `${from}: No such file or directory (os error 2)`;
      if ((folders.get(parent(norm(to))) ?? []).some((e) => e.name === last(norm(to)))) throw `${to}: File exists (os error 17)`;
      remove(norm(from));
      ensure(parent(norm(to))).push({ ...moved, name: last(norm(to)) });
      return null;
    },
    dir_size: () => ({ bytes: 4096, files: 2, dirs: 1 }),
    watch_dir: () => null,
    startup_path: () => null,
    disclaimer_accepted: () => true,
    accept_disclaimer: () => null,
    legal_text: () => '# Terms\n\nFirst paragraph\nwrapped.\n\n## Heading\n\nSecond.',
    edit_path: () => null,
    open_path: () => null,
    run_command: () => null,
    open_terminal: () => null,
    ...answers,
  };
  setBridge({
    invoke(cmd, args = {}) {
      calls.push([cmd, args]);
      const h = handlers[cmd];
      if (!h) return Promise.reject(`Command ${cmd} not found`);
      try {
        return Promise.resolve(h(args));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen(name, fn) {
      (listeners[name] ??= []).push(fn);
      return () => {};
    },
    window: {
      setTitle: (t) => { windowCalls.push(['setTitle', t]); },
      close: () => { windowCalls.push(['close']); },
    },
    webview: { setZoom: () => {} },
    path: { homeDir: () => HOME },
    app: { getVersion: () => '0.16.1', getShellVersion: () => '2.50' },
  });
  return {
    calls,
    windowCalls,
    folders,
    names: (dir) => (folders.get(dir) ?? []).map((e) => e.name).sort(),
    // As the real bridge: true when a listener answered true (the page holds a close).
    emit: (name, payload) => (listeners[name] ?? []).map((fn) => fn(payload)).includes(true),
    sent: (cmd) => calls.filter((c) => c[0] === cmd).map((c) => c[1]),
  };
}
