// The browser suite: node run.mjs <build folder>. Screenshots go to <build folder>/e2e-artifacts/.
// Scenarios whose parts (test shell, stand-in service, Chromium) are missing are skipped with the reason.
import { after } from 'node:test';
import { buildDir, closeBrowser } from './lib/harness.mjs';

console.log(`# e2e against ${buildDir}`);
after(closeBrowser);

await import('./scenarios/dashboard.test.mjs');
await import('./scenarios/logs.test.mjs');
await import('./scenarios/diagnostics.test.mjs');
