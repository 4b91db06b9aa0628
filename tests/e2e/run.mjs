// The browser suite: node run.mjs <build folder>. Screenshots go to <build folder>/e2e-artifacts/.
// Every scenarios/*.test.mjs is run; scenarios whose parts (test shell, stand-in service, Chromium)
// are missing are skipped with the reason.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { watch } from 'node:fs';
import { readdir } from 'node:fs/promises';
import path from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { buildDir, closeBrowser } from './lib/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

// The desktop folders that every process of the suite inherits are the run's own
// (tests/with-own-folders.sh, which ctest and run-under-x.sh put in front): what the browsers and
// the desktop's libraries keep for the user (Chromium's crash reports, caches) goes there, not to
// the user's home. Started without them, the suite runs itself again through that script.
if (!process.env.TESSIVANE_OWN_FOLDERS) {
  const own = path.join(here, '..', 'with-own-folders.sh');
  const run = spawnSync(own, [process.execPath, ...process.execArgv, ...process.argv.slice(1)], { stdio: 'inherit' });
  process.exit(run.status ?? 1);
}

const scenarios = path.join(here, 'scenarios');
console.log(`# e2e against ${buildDir}`);
after(closeBrowser);

// The runtime folder stands for the user's own, which a shell started without a folder of its
// test's own would write to, and leave its file in when it is killed: no shell may write there.
const shared = process.env.XDG_RUNTIME_DIR;
const written = new Set();
const watcher = watch(shared, (_event, name) => {
  if (name?.startsWith('tessivane-')) written.add(name);
});
after(() => watcher.close());

const only = process.argv.slice(3);
for (const name of (await readdir(scenarios)).filter((n) => n.endsWith('.test.mjs')).sort()) {
  if (only.length === 0 || only.some((word) => name.includes(word))) {
    await import(pathToFileURL(path.join(scenarios, name)).href);
  }
}

test('no shell of the suite writes to the runtime folder that its processes share', async () => {
  const left = (await readdir(shared)).filter((name) => name.startsWith('tessivane-'));
  assert.deepEqual([...new Set([...written, ...left])], []);
});
