import assert from 'node:assert/strict';
import { readFile, readdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { killStandIn, missingParts, openPage, prepareInstall, screenshot, startShell } from '../lib/harness.mjs';
import { box, computedStyle, eventually, waitForText } from '../lib/page.mjs';
import { BOT_TOKEN, PHONE_USER_ID, TELEGRAM_API_OPTION, missingOption, startTelegramStandIn } from './pairing-support.mjs';

const handWritten = [
  '# Tessivane settings, edited by hand',
  'TELEGRAM_BOT_TOKEN=123456789:AAexampletoken',
  'CUSTOM_SETTING=kept as it is',
  'LOG_LEVEL=debug',
  'HOOK_EVENTS=PreToolUse,Stop,TaskCreated',
];

/** A shell on an install whose `.env` holds exactly `lines`; no wizard, since a token is set. */
async function sessionWithEnv(lines, shellArgs = []) {
  const install = await prepareInstall();
  const envPath = path.join(install.installDir, '.env');
  await writeFile(envPath, lines.map((line) => `${line}\r\n`).join(''));
  const shell = await startShell(install, shellArgs);
  return {
    install,
    shell,
    envPath,
    readEnv: () => readFile(envPath, 'utf8'),
    async close() {
      await shell.stop();
      await killStandIn(install);
      await install.remove();
    },
  };
}

async function openConfig(session) {
  const view = await openPage(session.shell, '?tab=config');
  await view.page.getByText('Or enter manually').click();
  return view;
}

const field = (page, label) => page.locator('label', { has: page.locator(`span:text-is("${label}")`) }).locator('input, select').first();
const actionSave = (page) => page.getByRole('button', { name: /^(Save|Saving\.\.\.|Saved)$/ }).last();

function envLines(text) {
  assert.ok(text.endsWith('\r\n'), 'the file ends with CR LF');
  return text.slice(0, -2).split('\r\n');
}

describe('configuration view save', { skip: (await missingParts({ service: false })) ?? false }, () => {
  let session;
  let view;
  before(async () => {
    session = await sessionWithEnv(handWritten);
    view = await openConfig(session);
  });
  after(async () => {
    await view?.context.close();
    await session?.close();
  });

  it('sets the Chat ID help 2 px under its input, the other field gaps as they were', async () => {
    const { page } = view;
    const help = page.getByText('You must send /start to your bot in Telegram before testing the connection.', { exact: true });
    const label = (text) => page.locator(`span:text-is("${text}")`);
    const [chatLabel, chatInput, helpBox, adminLabel, adminInput] = await Promise.all(
      [label('Chat ID'), field(page, 'Chat ID'), help, label('Admin User IDs'), field(page, 'Admin User IDs')].map(box),
    );
    const gap = (upper, lower) => Math.round((lower.top - upper.bottom) * 10) / 10;
    assert.deepEqual(
      { labelToInput: gap(chatLabel, chatInput), inputToHelp: gap(chatInput, helpBox), helpToNextField: gap(helpBox, adminLabel) },
      { labelToInput: 4, inputToHelp: 2, helpToNextField: 12 },
    );
    assert.deepEqual(await computedStyle(help, ['font-size', 'color']), { 'font-size': '11px', color: 'rgb(136, 136, 160)' });
    // The help sits under the input, not beside it, and the input keeps its full width and height.
    assert.equal(helpBox.left, chatInput.left);
    assert.equal(chatInput.bottom - chatInput.top, 36);
    assert.deepEqual([chatInput.left, chatInput.right], [adminInput.left, adminInput.right]);
  });

  it('writes all twelve keys in place, keeping the comment and the unknown key', async () => {
    const { page } = view;
    await waitForText(page, 'Re-pair via QR');
    assert.equal(await actionSave(page).textContent(), 'Saved');
    await field(page, 'Chat ID').fill('4242');
    await field(page, 'Approval Timeout (sec)').fill('300');
    await page.getByLabel('Debug mode').check();
    assert.equal(await actionSave(page).textContent(), 'Save');
    await actionSave(page).click();
    await eventually(() => actionSave(page).textContent(), (caption) => caption === 'Saved', { what: 'the save' });
    await screenshot(page, 'config-saved');

    const lines = envLines(await session.readEnv());
    assert.deepEqual(lines.slice(0, 5), handWritten);
    assert.deepEqual(new Set(lines.slice(5)), new Set([
      'TELEGRAM_CHAT_ID=4242',
      'TELEGRAM_ALLOWED_USERS=',
      'ANTHROPIC_API_KEY=',
      'OPENAI_API_KEY=',
      'CLAUDE_MODEL=claude-sonnet-4-5',
      'LOG_MAX_SIZE=10',
      'LOG_ROTATION=true',
      'DEBUG=true',
      'APPROVAL_BRIDGE_TIMEOUT=300',
    ]));
    assert.equal(lines.length, 14);
    // The start-at-login box was off, so the save removed (or never made) the entry.
    assert.deepEqual(await readdir(session.install.autostartDir), []);
  });

  it('Reset to Defaults writes nothing until Save', async () => {
    const { page } = view;
    const saved = await session.readEnv();
    await page.getByRole('button', { name: 'Reset to Defaults' }).click();
    assert.equal(await field(page, 'Bot Token').inputValue(), '');
    assert.equal(await field(page, 'Approval Timeout (sec)').inputValue(), '120');
    assert.equal(await actionSave(page).textContent(), 'Save');
    // The empty token field places the pairing card, whatever its run then does.
    await page.locator('[data-pairing-state]').waitFor();
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.equal(await session.readEnv(), saved);

    await actionSave(page).click();
    await eventually(() => actionSave(page).textContent(), (caption) => caption === 'Saved', { what: 'the save' });
    const lines = envLines(await session.readEnv());
    assert.deepEqual(lines.slice(0, 5), [
      '# Tessivane settings, edited by hand',
      'TELEGRAM_BOT_TOKEN=',
      'CUSTOM_SETTING=kept as it is',
      'LOG_LEVEL=info',
      'HOOK_EVENTS=PreToolUse,PermissionRequest,Stop,SessionStart,SessionEnd,UserPromptSubmit,Notification',
    ]);
    assert.ok(lines.includes('DEBUG=false'));
    assert.ok(lines.includes('APPROVAL_BRIDGE_TIMEOUT=120'));
    assert.ok(lines.includes('TELEGRAM_CHAT_ID='));
  });
});

const telegramSkip = (await missingParts({ service: false })) ?? (await missingOption(TELEGRAM_API_OPTION));

describe('configuration view connection test', { skip: telegramSkip ?? false }, () => {
  let telegram;
  let session;
  let view;
  before(async () => {
    telegram = await startTelegramStandIn();
    session = await sessionWithEnv([`TELEGRAM_BOT_TOKEN=${BOT_TOKEN}`, 'TELEGRAM_CHAT_ID=4242'], [TELEGRAM_API_OPTION, telegram.url]);
    view = await openConfig(session);
  });
  after(async () => {
    await view?.context.close();
    await session?.close();
    await telegram?.close();
  });

  it("shows the stand-in's chat not found in red, and a success in green with the save hint", async () => {
    const { page } = view;
    await waitForText(page, 'Re-pair via QR');
    await page.getByRole('button', { name: 'Test Connection' }).click();
    const refusal =
      'Bot token valid, but chat_id 4242 not reachable: Bad Request: chat not found. You must send /start to your bot in Telegram first.';
    await waitForText(page, refusal);
    const colour = (text) => page.getByText(text, { exact: true }).evaluate((element) => getComputedStyle(element).color);
    assert.equal(await colour(refusal), 'rgb(239, 83, 80)');
    assert.deepEqual(telegram.calls.map((call) => call.method), ['getMe', 'sendMessage']);
    await screenshot(page, 'config-test-chat-not-found');

    await field(page, 'Chat ID').fill(String(PHONE_USER_ID));
    await page.getByRole('button', { name: 'Test Connection' }).click();
    const success = 'Connection successful — test message sent.';
    await waitForText(page, success);
    assert.equal(await colour(success), 'rgb(76, 175, 80)');
    await page.getByText('to apply your settings.', { exact: false }).waitFor();
  });
});
