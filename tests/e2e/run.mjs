// The browser suite: node run.mjs <build folder>. Screenshots go to <build folder>/e2e-artifacts/.
// Every scenarios/*.test.mjs is run; scenarios whose parts (test shell, stand-in service, Chromium)
// are missing are skipped with the reason.
import { readdir } from 'node:fs/promises';
import path from 'node:path';
import { after } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { buildDir, closeBrowser } from './lib/harness.mjs';

const scenarios = path.join(path.dirname(fileURLToPath(import.meta.url)), 'scenarios');
console.log(`# e2e against ${buildDir}`);
after(closeBrowser);

const only = process.argv.slice(3);
for (const name of (await readdir(scenarios)).filter((n) => n.endsWith('.test.mjs')).sort()) {
  if (only.length === 0 || only.some((word) => name.includes(word))) {
    await import(pathToFileURL(path.join(scenarios, name)).href);
  }
}
