import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import { missingParts, openPage, screenshot, startSession } from '../lib/harness.mjs';
import { eventually, waitForText } from '../lib/page.mjs';
import { TOKEN_LIMIT_OPTION, missingOption, usableLanAddress } from './pairing-support.mjs';

const run = promisify(execFile);
const lanAddress = usableLanAddress();
const baseSkip = (await missingParts({ service: false })) ?? (lanAddress ? null : 'not inside the private test network namespace (tests/e2e/run-in-netns.sh could not make it)');
const configured = { SETUP_COMPLETE: '1' };

/** Reads the QR code as a phone camera would: from the pixels of the card's QR box. */
async function decodeQr(page) {
  const folder = await mkdtemp(path.join(tmpdir(), 'tessivane-qr-'));
  try {
    const image = path.join(folder, 'qr.png');
    await page.getByRole('img', { name: 'QR code for pairing' }).screenshot({ path: image });
    const { stdout } = await run('zbarimg', ['--quiet', '--raw', image]);
    return stdout.trim();
  } finally {
    await rm(folder, { recursive: true, force: true });
  }
}

const pairingState = async (session) => (await session.shell.ipc('get_pairing_status')).ok?.state;

describe('pairing card in the configuration view', { skip: baseSkip ?? false }, () => {
  let session;
  let view;
  before(async () => {
    session = await startSession({ env: configured });
    view = await openPage(session.shell, '?tab=config');
  });
  after(async () => {
    await view?.context.close();
    await session?.close();
  });

  it('shows a QR code of the LAN address it names', async () => {
    const { page } = view;
    await waitForText(page, 'Scan with your phone');
    const lanUrl = await page.getByTitle('Tap to copy').textContent();
    assert.match(lanUrl, new RegExp(`^http://${lanAddress.replaceAll('.', '\\.')}:\\d+/pair\\?s=[0-9a-f]{64}$`));
    assert.equal(await decodeQr(page), lanUrl);
    assert.equal(await pairingState(session), 'waiting_for_token');
    await screenshot(page, 'pairing-card-waiting');
  });

  it('ends the backend session when the Configuration tab is left', async () => {
    const { page } = view;
    const lanUrl = await page.getByTitle('Tap to copy').textContent();
    await page.getByRole('button', { name: 'Dashboard' }).click();
    await eventually(() => pairingState(session), (state) => state === 'idle', { what: 'the cancelled session' });
    await eventually(
      () => fetch(lanUrl).then(() => 'served', () => 'gone'),
      (answer) => answer === 'gone',
      { what: 'the LAN page to stop' },
    );
  });
});

const timeoutSkip = baseSkip ?? (await missingOption(TOKEN_LIMIT_OPTION));

describe('pairing card time-out', { skip: timeoutSkip ?? false }, () => {
  let session;
  let view;
  before(async () => {
    session = await startSession({ env: configured, shellArgs: [TOKEN_LIMIT_OPTION, '1500'] });
    view = await openPage(session.shell, '?tab=config');
  });
  after(async () => {
    await view?.context.close();
    await session?.close();
  });

  it('shows the phase-1 time-out with Retry, and Retry starts a new run', async () => {
    const { page } = view;
    await waitForText(page, 'Scan with your phone');
    const firstUrl = await page.getByTitle('Tap to copy').textContent();
    const banner = page.getByText('Pairing timed out.', { exact: true }).locator('..');
    await banner.waitFor({ timeout: 15_000 });
    assert.equal(await banner.textContent(), 'Pairing timed out. Phone did not connect within 2 minutes. Please try again.');
    assert.equal(await pairingState(session), 'idle');
    await screenshot(page, 'pairing-card-timeout');

    await page.getByRole('button', { name: 'Retry' }).click();
    await waitForText(page, 'Scan with your phone');
    assert.notEqual(await page.getByTitle('Tap to copy').textContent(), firstUrl);
    assert.equal(await pairingState(session), 'waiting_for_token');
  });
});
