import { describe, expect, it } from 'vitest';
import { applyPairingEvent, applyStartAnswer, timeoutReason, type CardState } from './machine';

const starting: CardState = { kind: 'starting' };
const waitingForToken: CardState = {
  kind: 'waiting_for_token',
  qrSvg: '<svg/>',
  lanUrl: 'http://192.168.1.5:4000/pair?s=ab',
  multiNic: false,
};
const waitingForUser: CardState = { kind: 'waiting_for_user', tokenMasked: '123456:…wxyz' };
const linked: CardState = {
  kind: 'waiting_for_user',
  tokenMasked: '123456:…wxyz',
  botUsername: 'my_bot',
  deepLink: 'https://t.me/my_bot?start=abc',
};
const complete: CardState = {
  kind: 'complete',
  tokenMasked: '123456:…wxyz',
  botUsername: 'my_bot',
  userId: 42,
};
const failed: CardState = { kind: 'error', message: 'boom' };
const timedOut: CardState = { kind: 'timeout', phase: 'phase1' };

describe('applyStartAnswer', () => {
  it.each([
    [1, false],
    [2, true],
  ])('with %i addresses shows the QR (multi-adapter hint %s)', (count, multiNic) => {
    const next = applyStartAnswer(starting, { qr_svg: '<svg/>', lan_url: 'http://x', candidate_count: count });
    expect(next).toEqual({ kind: 'waiting_for_token', qrSvg: '<svg/>', lanUrl: 'http://x', multiNic });
  });

  it.each([waitingForUser, failed, timedOut])('is dropped once an event moved the card to %o', (state) => {
    expect(applyStartAnswer(state, { qr_svg: '', lan_url: '', candidate_count: 1 })).toBe(state);
  });
});

describe('applyPairingEvent', () => {
  const token = { token_masked: '123456:…wxyz' };
  const link = { bot_username: 'my_bot', deep_link: 'https://t.me/my_bot?start=abc' };

  it.each([
    ['token in starting', starting, 'pair-token-received', token, waitingForUser],
    ['token while waiting for it', waitingForToken, 'pair-token-received', token, waitingForUser],
    ['token after it came', linked, 'pair-token-received', token, linked],
    ['token in error', failed, 'pair-token-received', token, failed],
    ['deep link while waiting for the user', waitingForUser, 'pair-deep-link-ready', link, linked],
    ['deep link too early', waitingForToken, 'pair-deep-link-ready', link, waitingForToken],
    ['timeout phase 1', waitingForToken, 'pair-timeout', { phase: 'phase1' }, timedOut],
    ['timeout in complete', complete, 'pair-timeout', { phase: 'phase2' }, { kind: 'timeout', phase: 'phase2' }],
    ['error while waiting', linked, 'pair-error', { message: 'boom' }, failed],
    ['error replaces a timeout', timedOut, 'pair-error', { message: 'boom' }, failed],
    ['error after completion', complete, 'pair-error', { message: 'restart failed' }, complete],
    ['user id while waiting for the token', waitingForToken, 'pair-user-id-received', { user_id: 7 }, waitingForToken],
  ] as const)('%s', (_name, state, event, payload, expected) => {
    const result = applyPairingEvent(state, event, payload, false);
    expect(result.state).toEqual(expected);
    expect(result.completed).toBe(false);
  });

  it("completes on the user id with the bot's name and reports it", () => {
    const result = applyPairingEvent(linked, 'pair-user-id-received', { user_id: 42 }, false);
    expect(result).toEqual({ state: complete, completed: true });
  });

  it('completes without a bot name when the deep link never came', () => {
    const result = applyPairingEvent(waitingForUser, 'pair-user-id-received', { user_id: 42 }, false);
    expect(result.state).toEqual({ ...complete, botUsername: '' });
    expect(result.completed).toBe(true);
  });

  it('takes only the first user id of a run', () => {
    const result = applyPairingEvent(linked, 'pair-user-id-received', { user_id: 43 }, true);
    expect(result).toEqual({ state: linked, completed: false });
    expect(applyPairingEvent(complete, 'pair-user-id-received', { user_id: 43 }, true).state).toBe(complete);
  });
});

describe('timeoutReason', () => {
  it.each([
    ['phase1', 'Phone did not connect within 2 minutes.'],
    ['phase2', 'Did not receive /start within 2 minutes.'],
    ['', 'Did not receive /start within 2 minutes.'],
  ])('%j', (phase, reason) => {
    expect(timeoutReason(phase)).toBe(reason);
  });
});
