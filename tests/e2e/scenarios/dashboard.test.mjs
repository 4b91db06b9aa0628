import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { missingParts, openPage, screenshot, startSession } from '../lib/harness.mjs';
import { eventually, figures, pageInvoke, rowValue, waitForText } from '../lib/page.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const configured = { TELEGRAM_BOT_TOKEN: '123456789:AAexampletoken', TELEGRAM_CHAT_ID: '4242' };
const skip = await missingParts();

describe('dashboard', { skip: skip ?? false }, () => {
  let session;
  let view;
  before(async () => {
    const logLines = (await readFile(path.join(here, '..', 'fixtures', 'service.log'), 'utf8')).trimEnd().split('\n');
    session = await startSession({ env: configured, logLines });
    view = await openPage(session.shell);
  });
  after(async () => {
    await view?.context.close();
    await session?.close();
  });

  it('starts the service, shows its process and counters, and stops it again', async () => {
    const { page } = view;
    await waitForText(page, '▶ Start Service');
    assert.equal(await rowValue(page, 'Service Status', 'Uptime').textContent(), '--');
    assert.equal(await rowValue(page, 'Service Status', 'PID').textContent(), '--');
    assert.deepEqual(await figures(page, 'Quick Stats'), ['--', '--', '--']);
    assert.equal(await rowValue(page, 'Telegram', 'Bot Token').textContent(), '123***ken');
    assert.equal(await rowValue(page, 'Telegram', 'Chat ID').textContent(), '4242');
    await screenshot(page, 'dashboard-stopped');

    // Record every uptime text shown, so that the "0s" of the start answer is seen however short.
    await page.evaluate(() => {
      window.__uptimes = [];
      new MutationObserver(() => {
        const label = [...document.querySelectorAll('span')].find((s) => s.textContent === 'Uptime');
        const value = label?.nextElementSibling?.textContent;
        if (value && window.__uptimes.at(-1) !== value) window.__uptimes.push(value);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await page.getByRole('button', { name: '▶ Start Service' }).click();
    await waitForText(page, '■ Stop Service', 15_000);
    const pid = await rowValue(page, 'Service Status', 'PID').textContent();
    assert.match(pid, /^\d+$/);
    const status = await session.shell.ipc('get_service_status');
    assert.equal(String(status.ok.pid), pid);
    assert.ok((await page.evaluate(() => window.__uptimes)).includes('0s'));
    assert.equal(await rowValue(page, 'Telegram', 'Service').textContent(), 'Active');

    // The stand-in's /health reports 3 sessions, 5 commits and 8 hooks.
    await eventually(() => figures(page, 'Quick Stats'), (shown) => shown.join() === '3,5,8', { what: 'counters' });
    await screenshot(page, 'dashboard-running');

    await page.getByRole('button', { name: '■ Stop Service' }).click();
    await waitForText(page, '▶ Start Service', 15_000);
    assert.equal(await rowValue(page, 'Service Status', 'PID').textContent(), '--');
    assert.deepEqual(await figures(page, 'Quick Stats'), ['--', '--', '--']);
  });

  it('shows the last five activity lines of the log without the noise messages', async () => {
    const { page } = view;
    await page.getByRole('button', { name: 'Logs' }).click();
    await page.getByRole('button', { name: 'Dashboard' }).click();
    const card = page.locator('section', { has: page.locator('h3', { hasText: 'Recent Activity' }) });
    const rows = card.locator(':scope > div > div > div');
    await eventually(() => rows.count(), (count) => count === 5, { what: 'five activity rows' });
    const shown = await rows.evaluateAll((elements) =>
      elements.map((row) => [...row.children].map((part) => part.textContent)),
    );
    assert.deepEqual(shown, [
      ['10:11:12', 'INFO', 'Service started'],
      ['10:11:15', 'WARN', 'Approval waiting for phone'],
      ['10:11:16', 'ERROR', 'Telegram poll failed'],
      ['', 'INFO', 'Hook PreToolUse relayed'],
      ['', 'INFO', 'plain line without a time'],
    ]);
    await card.scrollIntoViewIfNeeded();
    await screenshot(page, 'dashboard-activity');
  });

  it('refuses a shell command that the permission table does not grant', async () => {
    const answer = await pageInvoke(view.page, 'plugin:fs|read_text_file', { path: '/etc/hostname' });
    assert.deepEqual(answer, { error: 'Command plugin:fs|read_text_file not allowed by ACL' });
    assert.deepEqual(await pageInvoke(view.page, 'no_such_command'), { error: 'Command no_such_command not found' });
  });
});

describe('dashboard with a service that ignores shutdown', { skip: skip ?? false }, () => {
  let session;
  let view;
  before(async () => {
    session = await startSession({ env: configured, service: { shutdown: 'ignore' } });
    view = await openPage(session.shell);
  });
  after(async () => {
    await view?.context.close();
    await session?.close();
  });

  it('still ends it: the stop terminates what does not leave by itself', async () => {
    const { page } = view;
    await page.getByRole('button', { name: '▶ Start Service' }).click();
    await waitForText(page, '■ Stop Service', 15_000);
    await page.getByRole('button', { name: '■ Stop Service' }).click();
    await waitForText(page, 'Stopping');
    await waitForText(page, '▶ Start Service', 20_000);
    assert.equal(await page.getByText('⚠ Force Kill').count(), 0);
  });
});

describe('start tab from the page address', { skip: (await missingParts({ service: false })) ?? false }, () => {
  let session;
  before(async () => {
    session = await startSession({ env: configured });
  });
  after(async () => session?.close());

  for (const [query, expected] of [
    ['?tab=logs', 'Search logs...'],
    ['?tab=diagnostics', 'System Health'],
    ['?tab=Config', 'Service Status'],
    ['?tab=', 'Service Status'],
  ]) {
    it(`${query} opens the view showing "${expected}"`, async () => {
      const view = await openPage(session.shell, query);
      try {
        const probe = view.page.getByPlaceholder(expected).or(view.page.getByText(expected, { exact: true }));
        await probe.first().waitFor({ timeout: 10_000 });
        assert.deepEqual(view.errors, []);
      } finally {
        await view.context.close();
      }
    });
  }
});
