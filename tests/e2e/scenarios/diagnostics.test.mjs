import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { missingParts, openPage, screenshot, startSession } from '../lib/harness.mjs';
import { rowValue, waitForText } from '../lib/page.mjs';

const report = (version, checks) => ({
  overallStatus: checks.some((c) => c.status === 'fail') ? 'fail' : 'warn',
  summary: {
    pass: checks.filter((c) => c.status === 'pass').length,
    warn: checks.filter((c) => c.status === 'warn').length,
    fail: checks.filter((c) => c.status === 'fail').length,
  },
  version,
  timestamp: '2025-01-02T10:11:12.000Z',
  totalDurationMs: 1234,
  checks,
});
const check = (id, status, suggestedFix = '') => ({
  id,
  name: `Check ${id}`,
  status,
  message: `${id} says ${status}`,
  suggestedFix,
  durationMs: 7,
});
const crash = {
  timestamp: '2025-01-01T09:00:00.000Z',
  version: '1.0.0',
  platform: 'linux',
  arch: 'x64',
  uptimeSeconds: 93,
  error: { code: 'E_PORT', message: 'Port 18321 in use', suggestedFix: 'Close the other program' },
};
const configured = { TELEGRAM_BOT_TOKEN: '123456789:AAexampletoken' };
const ready = (await missingParts()) ?? false;

async function openDiagnostics(options) {
  const session = await startSession({ env: configured, ...options });
  return session;
}

describe('diagnostics view', { skip: ready }, () => {
  const sessions = [];
  after(async () => Promise.all(sessions.map((s) => s.close())));

  it('shows a fresh report from the running service, with every check', async () => {
    const fresh = report('2.0.0', [check('disk', 'pass'), check('token', 'warn', 'Pair again'), check('port', 'fail')]);
    const session = await openDiagnostics({
      healthReport: report('1.0.0', [check('old', 'pass')]),
      service: { diagnostics_body: JSON.stringify(fresh) },
    });
    sessions.push(session);
    assert.ok((await session.shell.ipc('start_service')).ok);
    const { page, context } = await openPage(session.shell, '?tab=diagnostics');
    await waitForText(page, 'Health Check Details', 20_000);
    assert.equal(await rowValue(page, 'System Health', 'Version').textContent(), '2.0.0');
    assert.equal(await rowValue(page, 'System Health', 'Duration').textContent(), '1234ms');
    assert.ok(await page.getByText('FAIL', { exact: true }).first().isVisible());
    assert.ok(await page.getByText('Fix: Pair again').isVisible());
    assert.equal(await page.getByText('Check old').count(), 0);
    await screenshot(page, 'diagnostics-fresh');
    await context.close();
  });

  it('falls back to the stored report and shows the newest crash report', async () => {
    const session = await openDiagnostics({
      healthReport: report('1.0.0', [check('stored', 'warn')]),
      crashReports: { 'crash-2025-01-01.json': crash, 'crash-2024-12-31.json': { ...crash, version: '0.9.0' } },
    });
    sessions.push(session);
    const { page, context } = await openPage(session.shell, '?tab=diagnostics');
    await waitForText(page, 'Check stored', 20_000);
    assert.equal(await rowValue(page, 'System Health', 'Version').textContent(), '1.0.0');
    assert.equal(await rowValue(page, 'Last Crash Report', 'Version').textContent(), '1.0.0');
    assert.equal(await rowValue(page, 'Last Crash Report', 'Platform').textContent(), 'linux x64');
    assert.equal(await rowValue(page, 'Last Crash Report', 'Uptime').textContent(), '93s');
    assert.equal(await rowValue(page, 'Last Crash Report', 'Error Code').textContent(), 'E_PORT');
    assert.ok(await page.getByText('Port 18321 in use').isVisible());
    assert.ok(await page.getByText('Close the other program').isVisible());
    await screenshot(page, 'diagnostics-fallback');
    await context.close();
  });

  it('says so when there is nothing to show, and flags a corrupted report file', async () => {
    const empty = await openDiagnostics({});
    const corrupted = await openDiagnostics({ healthReport: '{"checks": [' });
    sessions.push(empty, corrupted);
    const first = await openPage(empty.shell, '?tab=diagnostics');
    await waitForText(first.page, 'No health report found. Run a health check first.', 20_000);
    await waitForText(first.page, 'No crash reports found.');
    await first.context.close();

    const second = await openPage(corrupted.shell, '?tab=diagnostics');
    await waitForText(second.page, 'Health report file is corrupted.', 20_000);
    await waitForText(second.page, 'No health report found. Run a health check first.');
    await screenshot(second.page, 'diagnostics-corrupted');
    await second.context.close();
  });
});
