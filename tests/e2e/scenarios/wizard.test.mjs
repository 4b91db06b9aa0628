import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { missingParts, openPage, screenshot, startSession } from '../lib/harness.mjs';
import { computedStyle, eventually, waitForText } from '../lib/page.mjs';
import {
  BOT_TOKEN,
  BOT_USERNAME,
  PHONE_USER_ID,
  TELEGRAM_API_OPTION,
  missingOption,
  startTelegramStandIn,
  submitTokenFromPhone,
  usableLanAddress,
} from './pairing-support.mjs';

const readEnv = (session) => readFile(path.join(session.install.installDir, '.env'), 'utf8').catch(() => null);
const wizard = (page) => page.getByRole('dialog');

/**
 * Step 1's spacing: 16 px between title, description and pairing card, then the bottom row's
 * 1 px line with 12 px above it and 12 px between it and the row's buttons.
 */
async function connectStepLayout(page) {
  await page.locator('[data-pairing-state]').waitFor();
  const back = wizard(page).getByRole('button', { name: 'Back', exact: true });
  const row = back.locator('xpath=..');
  // Measured in one go: the card may change state between two separate reads.
  const gaps = await wizard(page).evaluate((dialog) => {
    const rect = (element) => element.getBoundingClientRect();
    const title = [...dialog.querySelectorAll('h2')].find((h) => h.textContent === 'Connect Telegram');
    const description = title.nextElementSibling;
    const card = dialog.querySelector('[data-pairing-state]');
    const backButton = [...dialog.querySelectorAll('button')].find((b) => b.textContent === 'Back');
    const bottomRow = backButton.parentElement;
    const contentTop = Math.min(...[...bottomRow.children].map((child) => rect(child).top));
    const round = (value) => Math.round(value * 10) / 10;
    return {
      titleToDescription: round(rect(description).top - rect(title).bottom),
      descriptionToCard: round(rect(card).top - rect(description).bottom),
      cardToLine: round(rect(bottomRow).top - rect(card).bottom),
      lineToButtons: round(contentTop - rect(bottomRow).top - 1),
    };
  });
  assert.deepEqual(gaps, { titleToDescription: 16, descriptionToCard: 16, cardToLine: 12, lineToButtons: 12 });
  assert.deepEqual(await computedStyle(row, ['border-top', 'border-bottom-width']), {
    'border-top': '1px solid rgb(42, 42, 62)',
    'border-bottom-width': '0px',
  });
}

describe('first-run wizard, skipped', { skip: (await missingParts({ service: false })) ?? false }, () => {
  let session;
  let view;
  before(async () => {
    session = await startSession();
    view = await openPage(session.shell);
  });
  after(async () => {
    await view?.context.close();
    await session?.close();
  });

  it('records the setup without starting the service and does not come back', async () => {
    const { page } = view;
    await wizard(page).getByRole('button', { name: 'Get Started' }).waitFor();
    await screenshot(page, 'wizard-welcome');
    await page.getByRole('button', { name: 'Get Started' }).click();
    await waitForText(page, 'Connect Telegram');
    await connectStepLayout(page);
    await page.getByRole('button', { name: 'Skip for now' }).click();
    await waitForText(page, 'Setup Skipped');
    await screenshot(page, 'wizard-skipped');
    await page.getByRole('button', { name: 'Skip Setup' }).click();
    await wizard(page).waitFor({ state: 'detached' });

    assert.equal(await readEnv(session), 'SETUP_COMPLETE=1\r\n');
    assert.equal((await session.shell.ipc('get_service_status')).ok.running, false);
    await page.reload();
    await waitForText(page, 'Service Status');
    assert.equal(await wizard(page).count(), 0);
  });
});

const pairingSkip =
  (await missingParts()) ??
  (usableLanAddress() ? null : 'not inside the private test network namespace (tests/e2e/run-in-netns.sh could not make it)') ??
  (await missingOption(TELEGRAM_API_OPTION));

describe('first-run wizard, paired from the phone', { skip: pairingSkip ?? false }, () => {
  let telegram;
  let session;
  let view;
  before(async () => {
    telegram = await startTelegramStandIn();
    session = await startSession({ shellArgs: [TELEGRAM_API_OPTION, telegram.url] });
    view = await openPage(session.shell);
  });
  after(async () => {
    await view?.context.close();
    await session?.close();
    await telegram?.close();
  });

  it('pairs through the QR page and /start, then starts the service', async () => {
    const { page } = view;
    await page.getByRole('button', { name: 'Get Started' }).click();
    await waitForText(page, 'Scan with your phone');
    const lanUrl = await page.getByTitle('Tap to copy').textContent();
    const phone = submitTokenFromPhone(lanUrl);

    await waitForText(page, 'Bot connected — one step left');
    await waitForText(page, '123456…:…xxxx');
    await page.getByRole('button', { name: 'Open your bot in Telegram' }).waitFor();
    await screenshot(page, 'wizard-waiting-for-start');
    const answer = await phone;
    assert.equal(answer.status, 200);
    assert.ok(answer.text.includes(BOT_USERNAME));

    const { deep_link: deepLink } = (await session.shell.ipc('get_pairing_status')).ok;
    telegram.sendStart(new URL(deepLink).searchParams.get('start'));
    await waitForText(page, 'Ready to Launch', 20_000);
    assert.deepEqual(await page.getByText('Configured', { exact: true }).allTextContents(), ['Configured', 'Configured']);
    await screenshot(page, 'wizard-ready');

    // Pressed at once: the wizard itself lets the pairing finish writing .env first.
    await page.getByRole('button', { name: 'Start Tessivane' }).click();
    await wizard(page).waitFor({ state: 'detached', timeout: 20_000 });

    const lines = (await readEnv(session)).split('\r\n');
    for (const line of [
      `TELEGRAM_BOT_TOKEN=${BOT_TOKEN}`,
      `TELEGRAM_CHAT_ID=${PHONE_USER_ID}`,
      `TELEGRAM_ALLOWED_USERS=${PHONE_USER_ID}`,
      'SETUP_COMPLETE=1',
    ]) {
      assert.ok(lines.includes(line), `.env holds ${line}`);
    }
    await eventually(() => session.shell.ipc('get_service_status'), (status) => status.ok?.running === true, {
      what: 'the service to run',
      timeout: 15_000,
    });
    assert.deepEqual(
      telegram.calls.slice(0, 2).map((call) => call.method),
      ['deleteWebhook', 'getMe'],
    );
  });
});
