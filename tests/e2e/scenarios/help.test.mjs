// The Help view against loopback stand-ins for the maker's update server and support endpoint:
// the update box's check, download and install with a minisign-signed package, refused
// signatures, the support-log upload and the uninstaller's absence.
import assert from 'node:assert/strict';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { missingParts, openPage, screenshot, startSession } from '../lib/harness.mjs';
import { eventually, waitForText } from '../lib/page.mjs';
import {
  installerPackage,
  makeSigningKey,
  missingMinisign,
  startSupportEndpoint,
  startUpdateServer,
} from '../lib/stand_ins.mjs';

const TOKEN = '123456789:AAexampletoken';
// The panel's own version (the shell answers it to "plugin:app|version") and the one offered.
const CURRENT = '2.3.195';
const OFFERED = '2.4.0';
const configured = { TELEGRAM_BOT_TOKEN: TOKEN, TELEGRAM_CHAT_ID: '4242', VERSION: CURRENT };
const skip = (await missingParts({ service: false })) ?? (await missingMinisign()) ?? false;

const updateArgs = (server, key) => ['--update-endpoint', server.manifestUrl, '--update-pubkey', key.publicKey];

async function openHelp(shell) {
  const view = await openPage(shell, '?tab=help');
  await waitForText(view.page, `Current version: v${CURRENT}`);
  await recordUpdateBox(view.page);
  return view;
}

/**
 * Notes every state the update box shows (phase, label, sub line), however briefly, so that the
 * order of the phases can be checked after the fact; counts the channel end markers the page
 * has been handed.
 */
function recordUpdateBox(page) {
  return page.evaluate(() => {
    window.__updateBox = [];
    window.__channelEnds = 0;
    const bridge = window.__TESSIVANE__;
    const deliver = bridge.deliver.bind(bridge);
    bridge.deliver = (handle, data) => {
      deliver(handle, data);
      if (data && data.end === true) window.__channelEnds += 1;
    };
    const note = () => {
      const box = document.querySelector('[data-testid="update-box"]');
      const text = box?.firstElementChild?.children[1];
      const shown = {
        phase: box?.dataset.phase,
        label: text?.children[0]?.textContent ?? '',
        sub: text?.children[1]?.textContent ?? '',
      };
      const last = window.__updateBox.at(-1);
      if (!last || last.phase !== shown.phase || last.label !== shown.label || last.sub !== shown.sub) {
        window.__updateBox.push(shown);
      }
    };
    note();
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });
}

const shownStates = (page) => page.evaluate(() => window.__updateBox);
const phases = async (page) => [...new Set((await shownStates(page)).map((s) => s.phase))];
const lastShown = async (page) => (await shownStates(page)).at(-1);

async function waitForPhase(page, phase, timeout = 15_000) {
  try {
    await page.locator(`[data-testid="update-box"][data-phase="${phase}"]`).waitFor({ timeout });
  } catch (error) {
    error.message += `\nthe update box showed: ${JSON.stringify(await shownStates(page))}`;
    throw error;
  }
}

function updateBoxButton(page, name) {
  return page.getByTestId('update-box').getByRole('button', { name, exact: true });
}

describe('help view against the stand-in update server and support endpoint', { skip }, () => {
  let key;
  let otherKey;
  let updates;
  let support;
  let session;
  before(async () => {
    [key, otherKey] = await Promise.all([makeSigningKey(), makeSigningKey()]);
    updates = await startUpdateServer();
    support = await startSupportEndpoint();
    session = await startSession({
      env: configured,
      shellArgs: [...updateArgs(updates, key), '--support-url', support.url],
    });
  });
  after(async () => {
    await session?.close();
    await updates?.close();
    await support?.close();
    await key?.remove();
    await otherKey?.remove();
  });

  const noNews = [
    ['the same version', () => updates.serveManifest({ version: CURRENT })],
    ['an older version', () => updates.serveManifest({ version: '2.3.9' })],
    ['204 No Content', () => updates.serveNothingNew()],
  ];
  for (const [name, serve] of noNews) {
    it(`goes idle → checking → up to date when the server offers ${name}, and back to idle`, async () => {
      serve();
      const { page, context, errors } = await openHelp(session.shell);
      try {
        assert.deepEqual(await lastShown(page), { phase: 'idle', label: 'Check for Updates', sub: `Current version: v${CURRENT}` });
        if (name === noNews[0][0]) await screenshot(page, 'help-update-idle');
        await page.getByRole('button', { name: /Check for Updates/ }).click();
        await waitForPhase(page, 'checking');
        if (name === noNews[0][0]) await screenshot(page, 'help-update-checking');
        await waitForPhase(page, 'upToDate');
        if (name === noNews[0][0]) await screenshot(page, 'help-update-up-to-date');
        // Five seconds after the answer the box offers the check again.
        await waitForPhase(page, 'idle', 8000);
        assert.deepEqual(await shownStates(page), [
          { phase: 'idle', label: 'Check for Updates', sub: `Current version: v${CURRENT}` },
          { phase: 'checking', label: 'Checking for updates...', sub: 'Contacting update server' },
          { phase: 'upToDate', label: "You're on the latest version", sub: `v${CURRENT} - last checked just now` },
          { phase: 'idle', label: 'Check for Updates', sub: `Current version: v${CURRENT}` },
        ]);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  }

  const refused = [
    {
      name: 'signed with another key',
      publish: async (bytes) => ({ bytes, signature: await otherKey.sign(bytes, `version:${OFFERED}`) }),
      error: () => `Update signature rejected: signed with key ${otherKey.keyId}, but the update key is ${key.keyId}`,
    },
    {
      name: 'changed after signing',
      publish: async (bytes) => {
        const signature = await key.sign(bytes, `version:${OFFERED}`);
        const tampered = Buffer.from(bytes);
        tampered[tampered.length - 1] ^= 1;
        return { bytes: tampered, signature };
      },
      error: () => 'Update signature rejected: the package does not match its signature (tampered or corrupted download)',
    },
    {
      name: 'signed for another version',
      publish: async (bytes) => ({ bytes, signature: await key.sign(bytes, 'version:2.3.9') }),
      error: () => `Update signature rejected: the trusted comment "version:2.3.9" does not name the offered version ${OFFERED}`,
    },
  ];
  for (const { name, publish, error } of refused) {
    it(`shows "Update failed" with the backend's text for a package ${name}, and never starts it`, async () => {
      const marker = path.join(session.install.root, `installer-ran-${name.replaceAll(' ', '-')}`);
      const { bytes, signature } = await publish(installerPackage(marker, 4096));
      updates.serveManifest({ version: OFFERED, signature, bytes });
      const { page, context, errors } = await openHelp(session.shell);
      try {
        await page.getByRole('button', { name: /Check for Updates/ }).click();
        await waitForPhase(page, 'available');
        await updateBoxButton(page, 'Install Now').click();
        await waitForPhase(page, 'error');
        // The download's messages may reach the page after the refusal: they must not undo it.
        await page.waitForFunction(() => window.__channelEnds > 0, null, { timeout: 10_000 });
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        assert.deepEqual(await lastShown(page), { phase: 'error', label: 'Update failed', sub: error() });
        const states = await shownStates(page);
        const afterFailure = states.slice(states.findIndex((state) => state.phase === 'error'));
        assert.deepEqual([...new Set(afterFailure.map((state) => state.phase))], ['error'], JSON.stringify(states));
        assert.ok(await updateBoxButton(page, 'Retry').isVisible());
        assert.ok(await updateBoxButton(page, 'Download Manually').isVisible());
        if (name === refused[0].name) {
          await screenshot(page, 'help-update-failed');
          // "Retry" runs a new check, which offers the update again.
          await updateBoxButton(page, 'Retry').click();
          await waitForPhase(page, 'available');
          assert.equal((await lastShown(page)).label, `Update available: v${OFFERED}`);
        }
        await assert.rejects(readFile(marker), { code: 'ENOENT' });
        assert.equal(session.shell.process.exitCode, null, 'the panel keeps running after a refused package');
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  }

  it('sends the sanitized log bundle to the support endpoint, then reports a failing endpoint', async () => {
    // The panel's own log names the bot token; the bundle must not carry it.
    const logs = path.join(session.install.installDir, 'logs');
    await mkdir(logs, { recursive: true });
    await writeFile(path.join(logs, 'tessivane.log'), `10:00:00 INFO polling with ${TOKEN}\n10:00:01 INFO Service started\n`);
    support.answerWith(200);
    support.received.length = 0;
    const { page, context, errors } = await openHelp(session.shell);
    try {
      const card = page.getByRole('button', { name: /Send Diagnostic Logs/ });
      await card.scrollIntoViewIfNeeded();
      await card.click();
      await waitForText(page, 'Logs submitted successfully', 20_000);
      const sent = page.getByRole('button', { name: /Logs submitted successfully/ });
      assert.ok(await sent.isDisabled());
      assert.match(await sent.textContent(), /Sanitized logs — no passwords, tokens, or personal data included/);
      await screenshot(page, 'help-support-sent');

      assert.equal(support.received.length, 1);
      const [request] = support.received;
      assert.equal(`${request.method} ${request.path}`, 'POST /support-log');
      assert.equal(request.contentType, 'application/json');
      const bundle = JSON.parse(request.body);
      assert.equal(bundle.version, CURRENT);
      assert.equal(bundle.bridgeStatus, 'online');
      assert.match(bundle.serviceLog, /polling with <REDACTED>/);
      assert.match(bundle.serviceLog, /Service started/);
      assert.ok(!request.body.includes(TOKEN), 'the bot token left the machine');

      // Five seconds later the card can be used again; this time the endpoint fails.
      support.answerWith(500);
      await waitForText(page, 'Send Diagnostic Logs', 8000);
      await page.getByRole('button', { name: /Send Diagnostic Logs/ }).click();
      await waitForText(page, 'Failed to send logs', 20_000);
      const failed = page.getByRole('button', { name: /Failed to send logs/ });
      assert.ok(await failed.isDisabled());
      assert.equal(await failed.locator('span > span').nth(1).textContent(), 'Submission failed (HTTP 500)');
      assert.equal(support.received.length, 2);
      await screenshot(page, 'help-support-failed');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('asks before uninstalling, and reports the missing uninstaller after "Continue"', async () => {
    const { page, context, errors } = await openHelp(session.shell);
    try {
      const button = page.getByRole('button', { name: 'Uninstall Tessivane', exact: true });
      await button.scrollIntoViewIfNeeded();
      await button.click();
      await waitForText(page, 'Uninstall Tessivane?');
      assert.ok(
        await page
          .getByText(
            'Windows will ask for administrator permission. Your data (logs, configuration, database) is preserved in the install folder after uninstall.',
          )
          .isVisible(),
      );
      await screenshot(page, 'help-uninstall-confirm');
      await page.getByRole('button', { name: 'Cancel', exact: true }).click();
      assert.equal(await page.getByText('Uninstall Tessivane?').count(), 0);

      await button.click();
      await page.getByRole('button', { name: 'Continue', exact: true }).click();
      await waitForText(page, 'Could not launch uninstaller: Uninstaller not found');
      assert.equal(await page.getByText('Uninstall Tessivane?').count(), 0);
      assert.ok(await button.isEnabled());
      await screenshot(page, 'help-uninstall-failed');
      assert.equal(session.shell.process.exitCode, null, 'the panel keeps running without an uninstaller');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

/** Resolves with the way the process ended. */
function ended(child, timeout) {
  if (child.exitCode !== null || child.signalCode !== null) {
    return Promise.resolve({ code: child.exitCode, signal: child.signalCode });
  }
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the test shell did not end within ${timeout} ms`)), timeout);
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal });
    });
  });
}

/**
 * On the desktop the page ends with the panel, so the install call is never answered. Here the
 * page outlives the test shell; the call that the shell's exit cut off is left open, as there,
 * instead of surfacing as a network error.
 */
async function leaveInstallCallOpen(page, shell) {
  await page.route(`${shell.url}/ipc`, async (route) => {
    const call = route.request().postDataJSON();
    if (call?.cmd !== 'plugin:updater|download_and_install') return route.continue();
    let response;
    try {
      response = await route.fetch({ timeout: 0 });
    } catch {
      return undefined;
    }
    return route.fulfill({ response });
  });
}

describe('help view installing a signed update', { skip }, () => {
  const PACKAGE_SIZE = 600 * 1024;
  let key;
  let updates;
  let session;
  before(async () => {
    key = await makeSigningKey();
    updates = await startUpdateServer({ chunkSize: 48 * 1024, chunkDelayMs: 200 });
    session = await startSession({ env: configured, shellArgs: updateArgs(updates, key) });
  });
  after(async () => {
    await session?.close();
    await updates?.close();
    await key?.remove();
  });

  it('goes available → downloading with progress → installing, runs the installer quietly and ends the panel with 0', async () => {
    const marker = path.join(session.install.root, 'installer-ran');
    const bytes = installerPackage(marker, PACKAGE_SIZE);
    updates.serveManifest({
      version: OFFERED,
      notes: 'Faster pairing',
      signature: await key.sign(bytes, `version:${OFFERED} file:tessivane-${OFFERED}-linux-x86_64`),
      bytes,
    });
    const { page, context, errors } = await openHelp(session.shell);
    try {
      await leaveInstallCallOpen(page, session.shell);
      await page.getByRole('button', { name: /Check for Updates/ }).click();
      await waitForPhase(page, 'available');
      assert.deepEqual(await lastShown(page), { phase: 'available', label: `Update available: v${OFFERED}`, sub: 'Faster pairing' });
      assert.ok(await updateBoxButton(page, 'View Changelog').isVisible());
      await screenshot(page, 'help-update-available');

      await updateBoxButton(page, 'Install Now').click();
      await eventually(
        async () => (await lastShown(page)).sub,
        (sub) => /\((?:[1-9]|[1-9]\d)%\)$/.test(sub),
        { what: 'a part of the download', timeout: 10_000 },
      );
      await screenshot(page, 'help-update-downloading');
      const bar = page.getByTestId('update-box').locator('div[style*="linear-gradient"]');
      assert.match(await bar.getAttribute('style'), /width: (?:[1-9]|[1-9]\d)%/);

      await waitForPhase(page, 'installing');
      await screenshot(page, 'help-update-installing');
      const steps = page.getByTestId('update-box').locator('[data-step-state]');
      assert.deepEqual(await steps.evaluateAll((rows) => rows.map((row) => row.dataset.stepState)), ['active', 'pending', 'pending']);
      assert.deepEqual(await steps.allTextContents(), ['1Stopping service...', '2Replacing binaries', '3Restarting service']);

      const exit = await ended(session.shell.process, 15_000);
      assert.deepEqual(exit, { code: 0, signal: null }, session.shell.stderr());
      const record = await eventually(
        () => readFile(marker, 'utf8').catch(() => null),
        (text) => text !== null,
        { what: 'the installer marker', timeout: 10_000 },
      );
      assert.equal(record, 'args:--quiet\nfolder-mode:700\n');

      const states = await shownStates(page);
      assert.deepEqual(await phases(page), ['idle', 'checking', 'available', 'downloading', 'installing']);
      const downloading = states.filter((s) => s.phase === 'downloading');
      assert.equal(downloading[0].label, `Downloading v${OFFERED}...`);
      for (const { sub } of downloading) assert.match(sub, /^(?:\d+ KB|\d+\.\d MB) \/ (?:0 KB|600 KB) \(\d+%\)$/);
      assert.ok(downloading.some((s) => / \/ 600 KB \((?:[1-9]|[1-9]\d)%\)$/.test(s.sub)), JSON.stringify(downloading));
      assert.deepEqual(updates.requests, ['GET /update.json', `GET /packages/tessivane-${OFFERED}-linux-x86_64`]);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
