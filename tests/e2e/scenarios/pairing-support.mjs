// What the configuration, pairing and wizard scenarios share: a stand-in Telegram Bot API on
// loopback, the phone's side of the LAN pairing page, and checks for what a scenario needs.
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { networkInterfaces } from 'node:os';
import { shellPath } from '../lib/harness.mjs';

// Options through which the test shell points the backend at the stand-ins and shortens limits.
export const TELEGRAM_API_OPTION = '--telegram-api';
export const TOKEN_LIMIT_OPTION = '--pairing-token-limit-ms';

/** Why the shell cannot take `option`, or null when it can. */
export async function missingOption(option) {
  try {
    const binary = await readFile(shellPath);
    return binary.includes(Buffer.from(option)) ? null : `the test shell has no ${option} option`;
  } catch {
    return `no test shell at ${shellPath}`;
  }
}

/**
 * The first address the pairing would also take as a LAN address, or null. Only inside the
 * private network namespace that tests/e2e/run-in-netns.sh makes: the machine's own LAN
 * addresses are never a test target.
 */
export function usableLanAddress() {
  if (process.env.TESSIVANE_E2E_NETNS !== '1') return null;
  for (const entries of Object.values(networkInterfaces())) {
    for (const entry of entries ?? []) {
      if (entry.family !== 'IPv4' || entry.internal) continue;
      const [a, b] = entry.address.split('.').map(Number);
      if (a === 127 || (a === 169 && b === 254) || (a === 172 && b === 17)) continue;
      if (entry.address === '0.0.0.0' || entry.address === '255.255.255.255') continue;
      return entry.address;
    }
  }
  return null;
}

export const BOT_TOKEN = `123456789:AAH${'x'.repeat(32)}`;
export const BOT_USERNAME = 'tessivane_standin_bot';
export const PHONE_USER_ID = 31337;

/**
 * A Bot API stand-in: getMe names the bot, deleteWebhook succeeds, sendMessage reaches only the
 * chats in `reachable` ("chat not found" otherwise, as Telegram says it), and getUpdates hands
 * out the messages queued with `sendStart` once, answering an empty list after a short wait.
 */
export async function startTelegramStandIn({ reachable = [PHONE_USER_ID] } = {}) {
  const calls = [];
  const pending = [];
  let nextUpdateId = 500;

  const server = createServer(async (request, response) => {
    const url = new URL(request.url, 'http://stand-in');
    const match = /^\/bot([^/]+)\/(\w+)$/.exec(url.pathname);
    let body = '';
    for await (const chunk of request) body += chunk;
    const reply = (payload) => {
      response.writeHead(payload.ok ? 200 : 400, { 'Content-Type': 'application/json' });
      response.end(JSON.stringify(payload));
    };
    if (!match) return reply({ ok: false, error_code: 404, description: 'Not Found' });
    const [, token, method] = match;
    calls.push({ method, token, query: Object.fromEntries(url.searchParams), body });
    if (token !== BOT_TOKEN) return reply({ ok: false, error_code: 401, description: 'Unauthorized' });
    switch (method) {
      case 'getMe':
        return reply({ ok: true, result: { id: 123456789, is_bot: true, first_name: 'Stand-in', username: BOT_USERNAME } });
      case 'deleteWebhook':
        return reply({ ok: true, result: true, description: 'Webhook is already deleted' });
      case 'sendMessage': {
        const chatId = JSON.parse(body || '{}').chat_id;
        if (reachable.includes(chatId)) return reply({ ok: true, result: { message_id: 1 } });
        return reply({ ok: false, error_code: 400, description: 'Bad Request: chat not found' });
      }
      case 'getUpdates': {
        if (pending.length === 0) await new Promise((resolve) => setTimeout(resolve, 300));
        return reply({ ok: true, result: pending.splice(0) });
      }
      default:
        return reply({ ok: false, error_code: 404, description: 'Not Found' });
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    calls,
    /** Queues the message a user sends by pressing Start on the deep link. */
    sendStart(startParameter, userId = PHONE_USER_ID) {
      pending.push({
        update_id: nextUpdateId++,
        message: {
          message_id: 7,
          from: { id: userId, is_bot: false, first_name: 'Phone' },
          chat: { id: userId, type: 'private' },
          text: `/start ${startParameter}`,
        },
      });
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

/** What the phone does after scanning the QR code: fetch the form, then post the token. */
export async function submitTokenFromPhone(lanUrl, token = BOT_TOKEN) {
  const page = await fetch(lanUrl);
  if (page.status !== 200) throw new Error(`pairing page answered ${page.status}`);
  const nonce = new URL(lanUrl).searchParams.get('s');
  const form = new URLSearchParams({ nonce, token });
  const answer = await fetch(new URL('/pair', lanUrl), {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: form.toString(),
  });
  return { status: answer.status, text: await answer.text() };
}
