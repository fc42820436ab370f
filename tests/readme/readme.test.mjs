// Every command that README.md shows, taken from the README itself: each one is either run
// here, or named with the test that runs it, or with the reason it is not run. A command the
// README gains without a line here fails the test, and so does a line here whose command the
// README no longer shows.
//
//   DORVANE_SOURCE_DIR=. DORVANE_BUILD_DIR=build node --test tests/readme/
//
// The README's paths say build/; the commands run from the source folder with build/ taken to
// mean DORVANE_BUILD_DIR.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { accessSync, constants, existsSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';

const top = process.env.DORVANE_SOURCE_DIR ?? new URL('../../', import.meta.url).pathname;
const build = process.env.DORVANE_BUILD_DIR ?? path.join(top, 'build');
const readme = readFileSync(path.join(top, 'README.md'), 'utf8');

/**
 * The commands of the README: its indented code lines, and the code spans in its text that
 * start like a command (a script, something under build/, ctest, cmake, apt-get, node, npm),
 * leaving out bare folder names.
 */
function readmeCommands(text) {
  const found = [];
  for (const line of text.split('\n')) {
    const code = /^ {4}(\S.*)$/.exec(line);
    if (code) found.push(code[1].trim());
  }
  for (const [, span] of text.replace(/^ {4}.*$/gm, '').replaceAll('\n', ' ').matchAll(/`([^`]+)`/g)) {
    if (/^(scripts\/|build\/|\.\/build\/|ctest\b|cmake\b|apt-get\b|node\b|npm\b)/.test(span) && !span.endsWith('/')) {
      found.push(span);
    }
  }
  return [...new Set(found)];
}

/** The README's command as it runs here: its build/ is this build folder. */
const here = (command) => command.replace(/(^|\s)build(?=\/|\s|$)/g, `$1${build}`);

/** Runs a command line through the shell from the source folder. */
function sh(command, env = {}) {
  const r = spawnSync('bash', ['-c', here(command)], {
    cwd: top, encoding: 'utf8', env: { ...process.env, DORVANE_BUILD_DIR: build, ...env },
    maxBuffer: 64 * 1024 * 1024,
  });
  return { code: r.status, out: r.stdout, err: r.stderr };
}

const version = /^project\(dorvane VERSION ([0-9.]+)/m.exec(readFileSync(path.join(top, 'CMakeLists.txt'), 'utf8'))[1];
const arch = execFileSync('dpkg', ['--print-architecture'], { encoding: 'utf8' }).trim();
const debPath = `build/package/dorvane_${version}_${arch}.deb`;

/** A test that is registered in this build, by name. */
function registered(name) {
  const { out } = sh('ctest --test-dir build -N');
  return out.split('\n').some((line) => new RegExp(`^ *Test +#\\d+: ${name.replaceAll('.', '\\.')}$`).test(line));
}

// What is done with each command the README shows.
const commands = {
  'scripts/run.sh': () => assert.ok(registered('e2e.run_script'),
    'e2e.run_script starts scripts/run.sh with a folder, as a user does'),
  'scripts/run.sh ~/Documents': () => assert.ok(registered('e2e.run_script'),
    'e2e.run_script gives scripts/run.sh a folder to open'),
  'scripts/test.sh': () => {
    // Not run here: it is the command that runs this test (CI runs .ci/run, which runs it).
    assert.match(readFileSync(path.join(top, '.ci/run'), 'utf8'), /^exec scripts\/test\.sh$/m);
  },
  'scripts/test-sanitized.sh': () => {
    // Not run here: scripts/test.sh runs it after the suites, this test among them.
    assert.match(readFileSync(path.join(top, 'scripts/test.sh'), 'utf8'), /^"\$top\/scripts\/test-sanitized\.sh"/m);
  },
  'scripts/package.sh': () => assert.ok(registered('package.deb'), 'package.deb runs scripts/package.sh'),
  [`apt-get install ./${debPath}`]: () => assert.ok(registered('package.installed'),
    'package.installed installs the package with apt-get'),
  [debPath]: () => assert.ok(existsSync(here(debPath)), `scripts/package.sh made ${debPath}`),
  'scripts/build.sh': () => {
    const r = sh('scripts/build.sh');
    assert.equal(r.code, 0, r.out + r.err);
  },
  'ctest --test-dir build -L files': () => {
    const r = sh('ctest --test-dir build -L files');
    assert.equal(r.code, 0, r.out + r.err);
    assert.match(r.out, /100% tests passed, 0 tests failed out of [1-9]/);
  },
  [`build/tools/dorvane-cli COMMAND '{"key":"value"}'`]: () => {
    // The form itself: the program is there and answers an unknown command by its name.
    const r = sh(`build/tools/dorvane-cli COMMAND '{"key":"value"}'`);
    assert.equal(r.code, 1);
    assert.equal(r.err.trim(), 'Command COMMAND not found');
  },
  [`build/tools/dorvane-cli list_dir '{"path":"/","showHidden":false}'`]: (command) => {
    const r = sh(command);
    assert.equal(r.code, 0, r.err);
    const answer = JSON.parse(r.out);
    assert.equal(answer.path, '/');
    assert.ok(answer.entries.some((e) => e.name === 'usr' && e.isDir), r.out.slice(0, 400));
  },
  'ctest --test-dir build -L e2e': () => {
    // Not run again from here: it would start every journey a second time beside the first.
    const r = sh('ctest --test-dir build -L e2e -N');
    assert.equal(r.code, 0, r.err);
    assert.match(r.out, /e2e\.journeys/);
    assert.match(r.out, /Total Tests: [1-9]/);
  },
  'ctest --test-dir build -L lint': () => {
    // Listed, not run again: the lint tests are among the ones that ran this test.
    const r = sh('ctest --test-dir build -L lint -N');
    assert.equal(r.code, 0, r.err);
    for (const name of ['lint.depcruise', 'lint.eslint', 'lint.clang_format']) assert.match(r.out, new RegExp(name.replace('.', '\\.')));
  },
  // Both checked through lint.clang_format, which runs check-format.sh; format.sh would change
  // the working tree, so only its presence is checked.
  'scripts/check-format.sh': () => assert.ok(registered('lint.clang_format'), 'lint.clang_format runs scripts/check-format.sh'),
  'scripts/format.sh': (command) => accessSync(path.join(top, command), constants.X_OK),
  'build/bench/list_dir/bench_list_dir': (command) => {
    // A small folder and one run: the full run takes a minute of disk work.
    const r = sh(`${command} --counts 2000 --runs 1`);
    assert.equal(r.code, 0, r.out + r.err);
    assert.match(r.out, /ours\/floor +ours\/ls/);
    assert.match(r.out, /^ +2000 +[0-9.]+ +[0-9.]+ +[0-9.]+ +[0-9.]+ +[0-9.]+/m);
  },
  // These make and copy gigabytes: only their programs are checked to be there.
  'build/bench/transfer/bench_transfer': (command) => accessSync(here(command), constants.X_OK),
  'build/bench/archive_read/bench_archive_read': (command) => accessSync(here(command), constants.X_OK),
  'build/bench/archive_pack/bench_archive_pack': (command) => accessSync(here(command), constants.X_OK),
  'build/bench/audio_info/bench_audio_info': (command) => accessSync(here(command), constants.X_OK),
  'build/bench/search/bench_search': (command) => {
    // A small tree and one round; the hits of every contender must agree with ours.
    const dir = `/tmp/dorvane-readme-search-${process.pid}`;
    try {
      const r = sh(`${command} --entries 3000 --runs 1 --dir ${dir}`);
      assert.equal(r.code, 0, r.out + r.err);
      // two name searches beside fdfind twice, four content searches beside rg twice, two also grep
      assert.equal((r.out.match(/identical \(\d+ hits\)/g) ?? []).length, 14, r.out);
      assert.doesNotMatch(r.out, /DIFFERENT/);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  },
  'build/bench/read_preview/bench_read_preview': (command) => {
    // A 3 MB image and one round: the full one encodes 38 MiB a few dozen times.
    const r = sh(`${command} --size 3000000 --runs 1`);
    assert.equal(r.code, 0, r.out + r.err);
    assert.match(r.out, /^wall ms +[0-9.]+ +[0-9.]+ +[0-9.]+$/m);
    assert.match(r.out, /^cpu ms +[0-9.]+ +[0-9.]+ +[0-9.]+$/m);
    assert.match(r.out, /the data URL: 3\.8 MiB/);
  },
  'build/bench/list_places/bench_list_places': (command) => {
    const r = sh(`${command} --runs 2`);
    assert.equal(r.code, 0, r.out + r.err);
    assert.match(r.out, /list_places: \d+ places, median [\d.]+ ms/);
  },
};

const shown = readmeCommands(readme);

test('every command of the README is known here, and every one known here is in the README', () => {
  assert.deepEqual(shown.filter((c) => !(c in commands)), [], 'commands without a check');
  assert.deepEqual(Object.keys(commands).filter((c) => !shown.includes(c)), [], 'checks of commands the README lost');
});

for (const command of shown.filter((c) => c in commands)) {
  test(command, () => commands[command](command));
}
