import { describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge';
import { Channel, invoke, listen } from './bridge';

describe('bridge helpers', () => {
  it('rejects instead of throwing when the shell injected no bridge', async () => {
    await expect(invoke('get_service_status')).rejects.toThrow('not available');
  });

  it('passes command errors through unchanged', async () => {
    installFakeBridge({
      stop_service: () => {
        throw 'No PID file found — service may not be running';
      },
    });
    await expect(invoke('stop_service')).rejects.toBe('No PID file found — service may not be running');
  });

  it('subscribes with a callback handle and releases the callback before unsubscribing', async () => {
    const bridge = installFakeBridge();
    const seen: unknown[] = [];
    const release = await listen('service-state-changed', (message) => seen.push(message));
    const [subscribe] = bridge.callsOf('plugin:event|listen');
    expect(subscribe).toMatchObject({ event: 'service-state-changed', target: { kind: 'Any' } });
    bridge.emit('service-state-changed', null);
    expect(seen).toEqual([{ event: 'service-state-changed', id: 100, payload: null }]);

    release();
    expect(bridge.callbacks.size).toBe(0);
    expect(bridge.callsOf('plugin:event|unlisten')).toEqual([{ event: 'service-state-changed', eventId: 100 }]);
  });

  it('drops its callback when the subscription is refused', async () => {
    const bridge = installFakeBridge();
    bridge.invoke = vi.fn().mockRejectedValue('Command plugin:event|listen not allowed by ACL');
    await expect(listen('x', () => undefined)).rejects.toContain('not allowed');
    expect(bridge.callbacks.size).toBe(0);
  });
});

describe('progress channel', () => {
  it('passes messages on strictly in index order and closes after the end marker', () => {
    const bridge = installFakeBridge();
    const received: unknown[] = [];
    const channel = new Channel((message) => received.push(message));
    expect(channel.argument).toBe(`__CHANNEL__:${channel.handle}`);

    bridge.deliver(channel.handle, { index: 2, message: 'c' });
    bridge.deliver(channel.handle, { index: 0, message: 'a' });
    expect(received).toEqual(['a']);
    bridge.deliver(channel.handle, { index: 3, end: true });
    expect(bridge.callbacks.has(channel.handle)).toBe(true);
    bridge.deliver(channel.handle, { index: 1, message: 'b' });
    expect(received).toEqual(['a', 'b', 'c']);
    expect(bridge.callbacks.has(channel.handle)).toBe(false);
  });

  it('ignores repeated and malformed deliveries', () => {
    const bridge = installFakeBridge();
    const received: unknown[] = [];
    const channel = new Channel((message) => received.push(message));
    bridge.deliver(channel.handle, { index: 0, message: 'a' });
    bridge.deliver(channel.handle, { index: 0, message: 'again' });
    bridge.deliver(channel.handle, null);
    bridge.deliver(channel.handle, { message: 'no index' });
    bridge.deliver(channel.handle, { index: 1, end: true });
    expect(received).toEqual(['a']);
    expect(bridge.callbacks.size).toBe(0);
  });
});
