import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { PairingCard } from './PairingCard';
import { deferred, installFakeBridge } from './pairing/fakeBridge';
import { pairingEventNames } from './pairing/machine';

const LAN_URL = 'http://192.168.77.10:41234/pair?s=' + 'ab'.repeat(32);
const QR_SVG = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 29 29"><rect data-qr="yes" width="1" height="1"/></svg>';

function backend(overrides: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  return installFakeBridge({
    check_firewall_rule: () => true,
    get_pairing_status: () => ({ state: 'idle' }),
    cancel_pairing: () => null,
    start_pairing: () => ({ qr_svg: QR_SVG, lan_url: LAN_URL, candidate_count: 1 }),
    'plugin:shell|open': () => null,
    ...overrides,
  });
}

function place() {
  const onComplete = vi.fn();
  const onCancel = vi.fn();
  const view = render(<PairingCard onComplete={onComplete} onCancel={onCancel} />);
  return { ...view, onComplete, onCancel };
}

async function untilQrShown() {
  await screen.findByText('Scan with your phone');
}

describe('PairingCard opening', () => {
  it('subscribes to all five events before it starts the run, then shows the QR', async () => {
    const bridge = backend();
    place();
    expect(screen.getByText('Starting pairing…')).toBeTruthy();
    await untilQrShown();

    const listens = bridge.calls.filter((c) => c.cmd === 'plugin:event|listen').map((c) => c.args.event);
    expect(listens).toEqual([...pairingEventNames]);
    const startIndex = bridge.calls.findIndex((c) => c.cmd === 'start_pairing');
    const lastListen = bridge.calls.map((c) => c.cmd).lastIndexOf('plugin:event|listen');
    expect(startIndex).toBeGreaterThan(lastListen);
    expect(bridge.commands()).toEqual(['check_firewall_rule', 'get_pairing_status', 'start_pairing']);

    const qr = screen.getByRole('img', { name: 'QR code for pairing' });
    expect(qr.querySelector('rect[data-qr="yes"]')).not.toBeNull();
    expect(screen.getByTitle('Tap to copy').textContent).toBe(LAN_URL);
    expect(screen.queryByText('Trouble connecting?')).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('cancels a session left over from an earlier card before starting', async () => {
    const bridge = backend({ get_pairing_status: () => ({ state: 'complete' }) });
    place();
    await untilQrShown();
    expect(bridge.commands()).toEqual(['check_firewall_rule', 'get_pairing_status', 'cancel_pairing', 'start_pairing']);
  });

  it('warns about the firewall only when the rule is reported missing', async () => {
    const firewall = deferred<boolean>();
    backend({ check_firewall_rule: () => firewall.promise, start_pairing: () => ({ qr_svg: QR_SVG, lan_url: LAN_URL, candidate_count: 3 }) });
    place();
    await untilQrShown();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('Trouble connecting?')).toBeTruthy();
    await act(async () => firewall.resolve(false));
    expect(screen.getByRole('alert').textContent).toBe(
      'Windows may ask you to allow a network connection. Please click Allow so your phone can reach Tessivane.',
    );
  });

  it('shows a refused start and starts afresh on Retry', async () => {
    let attempts = 0;
    const bridge = backend({
      start_pairing: () => {
        attempts += 1;
        if (attempts === 1) throw 'Pairing already in progress (status=waiting_for_user). Cancel first.';
        return { qr_svg: QR_SVG, lan_url: LAN_URL, candidate_count: 1 };
      },
    });
    place();
    expect((await screen.findByText('Pairing failed.')).parentElement?.textContent).toBe(
      'Pairing failed. Pairing already in progress (status=waiting_for_user). Cancel first.',
    );
    fireEvent.click(screen.getByText('Retry'));
    expect(screen.getByText('Starting pairing…')).toBeTruthy();
    await untilQrShown();
    expect(bridge.commands().slice(3)).toEqual(['cancel_pairing', 'check_firewall_rule', 'start_pairing']);
  });

  it('keeps the state an event reached before the start answer', async () => {
    const start = deferred<unknown>();
    const bridge = backend({ start_pairing: () => start.promise });
    place();
    await waitFor(() => expect(bridge.commands()).toContain('start_pairing'));
    act(() => bridge.emit('pair-token-received', { token_masked: '123456:…wxyz' }));
    await act(async () => start.resolve({ qr_svg: QR_SVG, lan_url: LAN_URL, candidate_count: 1 }));
    expect(screen.getByText('Bot connected — one step left')).toBeTruthy();
  });
});

describe('PairingCard run', () => {
  it('follows the events to completion and reports it once', async () => {
    const bridge = backend();
    const { onComplete } = place();
    await untilQrShown();

    act(() => bridge.emit('pair-token-received', { token_masked: '123456:…wxyz' }));
    expect(screen.getByText('123456:…wxyz')).toBeTruthy();
    expect(screen.getByText('Resolving bot link…')).toBeTruthy();

    act(() => bridge.emit('pair-deep-link-ready', { bot_username: 'my_bot', deep_link: 'https://t.me/my_bot?start=abcdefabcdef' }));
    fireEvent.click(screen.getByText('Open your bot in Telegram'));
    await waitFor(() => expect(bridge.commands()).toContain('plugin:shell|open'));
    expect(bridge.calls.find((c) => c.cmd === 'plugin:shell|open')?.args).toEqual({ path: 'https://t.me/my_bot?start=abcdefabcdef' });

    act(() => bridge.emit('pair-user-id-received', { user_id: 424242 }));
    act(() => bridge.emit('pair-user-id-received', { user_id: 999 }));
    act(() => bridge.emit('pair-error', { message: 'Pairing saved to .env, but Tessivane service did not restart: x' }));
    expect(screen.getByText('Pairing complete')).toBeTruthy();
    expect(screen.getByText('@my_bot')).toBeTruthy();
    expect(screen.getByText('424242')).toBeTruthy();
    expect(onComplete.mock.calls).toEqual([['123456:…wxyz', '424242']]);

    fireEvent.click(screen.getByText('Save and continue'));
    fireEvent.click(screen.getByText('Save and continue'));
    expect(onComplete).toHaveBeenCalledTimes(3);
    expect(onComplete).toHaveBeenLastCalledWith('123456:…wxyz', '424242');
  });

  it.each([
    ['phase1', 'Pairing timed out. Phone did not connect within 2 minutes. Please try again.'],
    ['phase2', 'Pairing timed out. Did not receive /start within 2 minutes. Please try again.'],
  ])('shows the %s time-out with Retry', async (phase, text) => {
    const bridge = backend();
    place();
    await untilQrShown();
    act(() => bridge.emit('pair-timeout', { phase }));
    expect(screen.getByText('Pairing timed out.').parentElement?.textContent).toBe(text);
    expect(screen.getByText('Retry')).toBeTruthy();
  });

  it('cancels the backend session on Cancel and leaves the rest to the host', async () => {
    const bridge = backend();
    const { onCancel } = place();
    await untilQrShown();
    fireEvent.click(screen.getByText('Cancel'));
    await waitFor(() => expect(onCancel).toHaveBeenCalledTimes(1));
    expect(bridge.commands().at(-1)).toBe('cancel_pairing');
    expect(screen.getByText('Scan with your phone')).toBeTruthy();
  });

  it('shows copy feedback for two seconds', async () => {
    const writeText = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error('denied'));
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    backend();
    place();
    await untilQrShown();
    vi.useFakeTimers();
    try {
      await act(async () => fireEvent.click(screen.getByTitle('Tap to copy')));
      expect(writeText).toHaveBeenCalledWith(LAN_URL);
      expect(screen.getByText('Copied')).toBeTruthy();
      act(() => vi.advanceTimersByTime(2000));
      expect(screen.queryByText('Copied')).toBeNull();
      await act(async () => fireEvent.click(screen.getByTitle('Tap to copy')));
      expect(screen.getByText('Copy failed')).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('PairingCard removal', () => {
  it('releases every subscription and cancels the run', async () => {
    const bridge = backend();
    const { unmount } = place();
    await untilQrShown();
    unmount();
    for (const name of pairingEventNames) expect(bridge.subscribers(name)).toBe(0);
    expect(bridge.liveCallbacks()).toBe(0);
    expect(bridge.calls.filter((c) => c.cmd === 'plugin:event|unlisten')).toHaveLength(5);
    expect(bridge.commands().at(-1)).toBe('cancel_pairing');
  });

  it('ignores a start answer that comes after removal', async () => {
    const start = deferred<unknown>();
    const bridge = backend({ start_pairing: () => start.promise });
    const { unmount, onComplete } = place();
    await waitFor(() => expect(bridge.commands()).toContain('start_pairing'));
    unmount();
    expect(bridge.commands().at(-1)).toBe('cancel_pairing');
    await act(async () => start.resolve({ qr_svg: QR_SVG, lan_url: LAN_URL, candidate_count: 1 }));
    expect(bridge.commands().filter((c) => c === 'start_pairing')).toHaveLength(1);
    expect(onComplete).not.toHaveBeenCalled();
  });

  it('releases a subscription granted after removal and starts nothing', async () => {
    const bridge = backend();
    const granted = deferred<number>();
    const listen = window.__TESSIVANE__!.invoke;
    window.__TESSIVANE__!.invoke = (cmd, args) =>
      cmd === 'plugin:event|listen' && args?.event === 'pair-timeout'
        ? granted.promise.then(() => listen(cmd, args))
        : listen(cmd, args);
    const { unmount } = place();
    await waitFor(() => expect(bridge.subscribers('pair-user-id-received')).toBe(1));
    unmount();
    await act(async () => granted.resolve(0));
    expect(bridge.subscribers('pair-timeout')).toBe(0);
    expect(bridge.liveCallbacks()).toBe(0);
    expect(bridge.commands()).toEqual(['cancel_pairing']);
  });

  it('leaves a completed session for the backend to finish saving', async () => {
    const bridge = backend();
    const { unmount } = place();
    await untilQrShown();
    act(() => bridge.emit('pair-token-received', { token_masked: 'abc' }));
    act(() => bridge.emit('pair-user-id-received', { user_id: 5 }));
    unmount();
    expect(bridge.commands().filter((c) => c === 'cancel_pairing')).toHaveLength(0);
  });
});
