// Browser figures of the page against the test shell (a measurement, not a test):
//  1. navigation to the first rendered dashboard, median of 10 fresh loads;
//  2. the Logs view's scripting time per 3 s reload of 200 lines (Chromium's Performance
//     metrics), beyond what the page spends idle on the Dashboard over the same time.
// Usage: node bench/ui_timing.mjs BUILD_DIR   (after building the test shell and the stand-in)
import { closeBrowser, openPage, startSession } from '../tests/e2e/lib/harness.mjs';

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function firstDashboard(session) {
  const times = [];
  for (let i = 0; i < 10; i += 1) {
    const { page, context } = await openPage(session.shell);
    await page.getByText('Service Status', { exact: true }).first().waitFor();
    times.push(await page.evaluate(() => performance.now()));
    await context.close();
  }
  return times;
}

async function scriptSeconds(page, windowMs) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const read = async () =>
    (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ScriptDuration').value;
  const before = await read();
  await page.waitForTimeout(windowMs);
  return (await read()) - before;
}

const lines = Array.from({ length: 260 }, (_, i) =>
  i % 2
    ? JSON.stringify({ level: ['info', 'warn', 'error', 'debug'][i % 4], message: `event ${i}`, timestamp: '2026-12-16T03:00:00Z' })
    : `03:00:${String(i % 60).padStart(2, '0')} INFO plain line ${i}`);

const session = await startSession({ logLines: lines, env: { SETUP_COMPLETE: '1' } });
try {
  const loads = await firstDashboard(session);
  console.log(`first rendered dashboard: median ${median(loads).toFixed(0)} ms of ${loads.map((t) => t.toFixed(0)).join(', ')}`);

  const windowMs = 30_000;
  const idle = await openPage(session.shell);
  await idle.page.getByText('Service Status', { exact: true }).first().waitFor();
  const idleSeconds = await scriptSeconds(idle.page, windowMs);
  await idle.context.close();

  const logs = await openPage(session.shell, '?tab=logs');
  await logs.page.waitForTimeout(1000);
  const logsSeconds = await scriptSeconds(logs.page, windowMs);
  await logs.context.close();
  const reloads = windowMs / 3000;
  console.log(`logs view: ${(((logsSeconds - idleSeconds) / reloads) * 1000).toFixed(2)} ms scripting per reload ` +
    `(${(logsSeconds * 1000).toFixed(0)} ms over ${windowMs / 1000} s on Logs, ${(idleSeconds * 1000).toFixed(0)} ms idle on Dashboard)`);
} finally {
  await closeBrowser();
  await session.close();
}
