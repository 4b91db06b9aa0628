// The browser suite: node run.mjs <build folder>. Screenshots go to <build folder>/e2e-artifacts/.
// Every scenarios/*.test.mjs is run; scenarios whose parts (test shell, stand-in service, Chromium)
// are missing are skipped with the reason.
import assert from 'node:assert/strict';
import { watch } from 'node:fs';
import { mkdir, mkdtemp, readdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { buildDir, closeBrowser } from './lib/harness.mjs';

const scenarios = path.join(path.dirname(fileURLToPath(import.meta.url)), 'scenarios');
console.log(`# e2e against ${buildDir}`);
after(closeBrowser);

// The desktop folders that every process of the suite inherits are the suite's own: what the
// browsers and the desktop's libraries keep for the user (Chromium's crash reports, caches) goes
// there, not to the user's home. Its runtime folder stands for the user's own, which a shell
// started without a folder of its test's own would write to, and leave its file in when it is
// killed: no shell may write there at all.
const home = await mkdtemp(path.join(tmpdir(), 'tessivane-e2e-home-'));
const shared = path.join(home, 'runtime');
await mkdir(shared, { mode: 0o700 });
process.env.XDG_RUNTIME_DIR = shared;
for (const [variable, folder] of [['XDG_CONFIG_HOME', 'config'], ['XDG_CACHE_HOME', 'cache'], ['XDG_DATA_HOME', 'data']])
  process.env[variable] = path.join(home, folder);
const written = new Set();
const watcher = watch(shared, (_event, name) => {
  if (name?.startsWith('tessivane-')) written.add(name);
});
after(async () => {
  watcher.close();
  await rm(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
});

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
