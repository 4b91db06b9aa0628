// The pairing page as the phone shows it: a phone-wide screen, the token typed into the form and
// the answer the server gives. Its text may hold a long address with no place to break (a Bot API
// address that could not be reached), which must wrap inside the screen, not widen the page.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { browser, freePort, missingParts, openPage, screenshot, startSession } from '../lib/harness.mjs';
import { waitForText } from '../lib/page.mjs';
import { BOT_TOKEN, TELEGRAM_API_OPTION, missingOption, usableLanAddress } from './pairing-support.mjs';

const PHONE = { width: 390, height: 844 };

const skip =
  (await missingParts({ service: false })) ??
  (usableLanAddress() ? null : 'not inside the private test network namespace (tests/e2e/run-in-netns.sh could not make it)') ??
  (await missingOption(TELEGRAM_API_OPTION));

describe('pairing page on a phone', { skip: skip ?? false }, () => {
  let session;
  let view;
  let phone;
  before(async () => {
    // Nothing listens there: the pairing's first Bot API call fails, naming the address.
    const unreachable = `http://127.0.0.1:${await freePort()}`;
    session = await startSession({ env: { SETUP_COMPLETE: '1' }, shellArgs: [TELEGRAM_API_OPTION, unreachable] });
    view = await openPage(session.shell, '?tab=config');
    phone = await (await browser()).newContext({ viewport: PHONE, isMobile: true, hasTouch: true });
  });
  after(async () => {
    await phone?.close();
    await view?.context.close();
    await session?.close();
  });

  it('wraps a long address of the error page within the screen', async () => {
    await waitForText(view.page, 'Scan with your phone');
    const lanUrl = await view.page.getByTitle('Tap to copy').textContent();
    const page = await phone.newPage();
    await page.goto(lanUrl);
    await page.getByLabel('Bot Token').fill(BOT_TOKEN);
    await page.getByRole('button', { name: 'Pair' }).click();
    await page.getByRole('heading', { name: 'Pairing failed' }).waitFor({ timeout: 20_000 });
    const text = await page.locator('p').first().textContent();
    assert.match(text, /http:\/\/127\.0\.0\.1:\d+\/\S{30,}/, 'the message names the address it could not reach');
    await screenshot(page, 'pairing-phone-error');
    const widths = await page.evaluate(() => ({
      page: document.documentElement.scrollWidth,
      screen: document.documentElement.clientWidth,
    }));
    assert.ok(widths.page <= widths.screen, `the page is ${widths.page} px wide on a ${widths.screen} px screen`);
  });
});
