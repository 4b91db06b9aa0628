import assert from 'node:assert/strict';
import { appendFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { missingParts, openPage, screenshot, startSession } from '../lib/harness.mjs';
import { box, computedStyle, eventually, waitForText } from '../lib/page.mjs';

const EMPTY = 'No log entries match the current filters.';
const levels = ['debug', 'info', 'warn', 'error'];
const logLines = Array.from({ length: 60 }, (_, i) => {
  const level = levels[Math.floor(i / 2) % 4];
  const second = String(i % 60).padStart(2, '0');
  return i % 2 === 0
    ? `12:00:${second} ${level}: line ${i} disk ${level}`
    : JSON.stringify({ level, message: `line ${i} net ${level}`, timestamp: `2025-01-02 12:00:${second}.5` });
});

describe('logs view', { skip: (await missingParts({ service: false })) ?? false }, () => {
  let session;
  let view;
  let area;
  const rows = () => area.locator(':scope > div').filter({ hasNotText: EMPTY });
  const messages = () => rows().locator('span:last-child').allTextContents();

  before(async () => {
    session = await startSession({ env: { SETUP_COMPLETE: '1' }, logLines: [...logLines, '   ', ''] });
    view = await openPage(session.shell, '?tab=logs');
    area = view.page.getByTestId('log-area');
  });
  after(async () => {
    await view?.context.close();
    await session?.close();
  });

  it('shows every line parsed, scrolled to the newest', async () => {
    const { page } = view;
    await eventually(() => rows().count(), (n) => n === 60, { what: '60 rows' });
    const first = await rows().first().locator('span').allTextContents();
    assert.deepEqual(first, ['12:00:00', 'DEBUG', 'line 0 disk debug']);
    const fourth = await rows().nth(3).locator('span').allTextContents();
    assert.deepEqual(fourth, ['12:00:03', 'INFO ', 'line 3 net info']);
    const atBottom = await area.evaluate((el) => Math.abs(el.scrollTop + el.clientHeight - el.scrollHeight) < 2);
    assert.ok(atBottom, 'log area scrolled to its bottom');
    await screenshot(page, 'logs');
  });

  it('draws Export and Open in Editor exactly like Clear, disabled with the tooltip "Coming soon"', async () => {
    const { page } = view;
    const button = (name) => page.getByRole('button', { name, exact: true });
    const look = ['font-size', 'color', 'background-color', 'border', 'border-radius', 'padding', 'opacity'];
    const clear = await computedStyle(button('Clear'), look);
    assert.deepEqual(clear, {
      'font-size': '12px',
      color: 'rgb(136, 136, 160)',
      'background-color': 'rgb(18, 18, 30)',
      border: '1px solid rgb(42, 42, 62)',
      'border-radius': '6px',
      padding: '4px 12px',
      opacity: '1',
    });
    for (const name of ['Export', 'Open in Editor']) {
      assert.deepEqual(await computedStyle(button(name), look), clear, `${name} looks like Clear`);
      assert.ok(await button(name).isDisabled(), `${name} is disabled`);
      assert.equal(await button(name).getAttribute('title'), 'Coming soon');
    }
    assert.equal(await button('Clear').isDisabled(), false);
    // The toolbar's own 12 px spacing between the three buttons stays.
    const [clearBox, exportBox, editorBox] = await Promise.all(['Clear', 'Export', 'Open in Editor'].map((name) => box(button(name))));
    assert.deepEqual([exportBox.left - clearBox.right, editorBox.left - exportBox.right], [12, 12]);
  });

  it('filters by level chips and by a search of the messages in any case', async () => {
    const { page } = view;
    await page.getByRole('button', { name: 'ERROR', exact: true }).click();
    assert.ok((await messages()).every((m) => !m.endsWith('error')));
    await page.getByPlaceholder('Search logs...').fill('DISK');
    assert.ok((await messages()).every((m) => m.includes('disk') && !m.endsWith('error')));
    const expected = logLines.filter((line) => line.includes(' disk ') && !line.endsWith('error')).length;
    assert.equal((await messages()).length, expected);
    for (const chip of ['DEBUG', 'INFO', 'WARN']) await page.getByRole('button', { name: chip, exact: true }).click();
    await waitForText(page, EMPTY);
    await screenshot(page, 'logs-all-filtered');
    for (const chip of levels) await page.getByRole('button', { name: chip.toUpperCase(), exact: true }).click();
    await page.getByPlaceholder('Search logs...').fill('');
    await eventually(() => rows().count(), (n) => n === 60, { what: 'all rows back' });
  });

  it('follows new lines while auto-scroll is on and holds still while it is off', async () => {
    const { page } = view;
    const log = path.join(session.install.dataDir, 'Tessivane', 'logs', 'service.log');
    await appendFile(log, '12:01:00 warn: a fresh line\n');
    await eventually(messages, (shown) => shown.at(-1) === 'a fresh line', { timeout: 5000, what: 'the new line' });

    await page.getByLabel('Auto-scroll').uncheck();
    await page.getByRole('button', { name: 'Clear' }).click();
    await waitForText(page, EMPTY);
    await appendFile(log, '12:01:01 info: while paused\n');
    await page.waitForTimeout(4000);
    assert.equal(await rows().count(), 0);

    await page.getByLabel('Auto-scroll').check();
    await eventually(messages, (shown) => shown.at(-1) === 'while paused', { timeout: 5000, what: 'lines after resuming' });
    assert.ok(await page.getByRole('button', { name: 'Export' }).isDisabled());
    assert.ok(await page.getByRole('button', { name: 'Open in Editor' }).isDisabled());
  });
});
