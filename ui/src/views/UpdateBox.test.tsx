import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { UpdateBox } from './UpdateBox';

async function flush(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const phase = () => screen.getByTestId('update-box').dataset.phase;
const stepStates = () =>
  Array.from(document.querySelectorAll('[data-step-state]')).map((row) => (row as HTMLElement).dataset.stepState);

function channelOf(bridge: FakeBridge) {
  const [args] = bridge.callsOf('plugin:updater|download_and_install');
  const handle = Number(String(args.onEvent).replace('__CHANNEL__:', ''));
  let index = 0;
  return (message: unknown) => bridge.deliver(handle, { index: index++, message });
}

describe('UpdateBox', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('reports the latest version and returns to the check card after 5 s', async () => {
    installFakeBridge({ 'plugin:app|version': () => '2.3.195', 'plugin:updater|check': () => null });
    render(<UpdateBox />);
    await flush();
    expect(screen.getByText('Current version: v2.3.195')).toBeTruthy();
    fireEvent.click(screen.getByText('Check for Updates'));
    await flush();
    expect(screen.getByText("You're on the latest version")).toBeTruthy();
    expect(screen.getByText('v2.3.195 - last checked just now')).toBeTruthy();
    await flush(5000);
    expect(phase()).toBe('idle');
  });

  it('downloads with progress, walks the install steps on timers and restarts', async () => {
    const install = deferred();
    const bridge = installFakeBridge({
      'plugin:app|version': () => '2.3.195',
      'plugin:updater|check': () => ({ rid: 7, version: '2.4.0' }),
      'plugin:updater|download_and_install': () => install.promise,
      'plugin:process|restart': () => null,
    });
    render(<UpdateBox />);
    await flush();
    fireEvent.click(screen.getByText('Check for Updates'));
    await flush();
    expect(screen.getByText('Update available: v2.4.0')).toBeTruthy();
    expect(screen.getByText('New version ready to install')).toBeTruthy();
    fireEvent.click(screen.getByText('Install Now'));
    await flush();
    expect(bridge.callsOf('plugin:updater|download_and_install')[0].rid).toBe(7);

    const send = channelOf(bridge);
    act(() => {
      send({ event: 'Started', data: { contentLength: 10_485_760 } });
      send({ event: 'Progress', data: { chunkLength: 5_242_880 } });
    });
    expect(screen.getByText('5.0 MB / 10.0 MB (50%)')).toBeTruthy();
    act(() => send({ event: 'Finished' }));
    expect(stepStates()).toEqual(['active', 'pending', 'pending']);
    expect(screen.getByText('Stopping service...')).toBeTruthy();
    await flush(3000);
    expect(stepStates()).toEqual(['done', 'active', 'pending']);
    expect(screen.getByText('Stopping service ✓')).toBeTruthy();
    await flush(3000);
    expect(stepStates()).toEqual(['done', 'done', 'active']);
    await act(async () => install.resolve(null));
    await flush();
    expect(bridge.callsOf('plugin:process|restart')).toHaveLength(1);
    await flush(3000);
    expect(phase()).toBe('done');
    expect(screen.getByText('Updated to v2.4.0')).toBeTruthy();
    await flush(8000);
    expect(phase()).toBe('idle');
  });

  it('shows a total of 0 KB while the size is unknown', async () => {
    const bridge = installFakeBridge({
      'plugin:app|version': () => '1',
      'plugin:updater|check': () => ({ rid: 1, version: '2', body: 'Fixes' }),
      'plugin:updater|download_and_install': () => new Promise(() => undefined),
    });
    render(<UpdateBox />);
    await flush();
    fireEvent.click(screen.getByText('Check for Updates'));
    await flush();
    expect(screen.getByText('Fixes')).toBeTruthy();
    fireEvent.click(screen.getByText('Install Now'));
    await flush();
    const send = channelOf(bridge);
    act(() => {
      send({ event: 'Started', data: {} });
      send({ event: 'Progress', data: { chunkLength: 4096 } });
    });
    expect(screen.getByText('4 KB / 0 KB (0%)')).toBeTruthy();
  });

  it('stops the install steps when the installation fails, and offers a new check', async () => {
    const install = deferred();
    const bridge = installFakeBridge({
      'plugin:app|version': () => '1',
      'plugin:updater|check': () => ({ rid: 1, version: '2' }),
      'plugin:updater|download_and_install': () => install.promise,
    });
    render(<UpdateBox />);
    await flush();
    fireEvent.click(screen.getByText('Check for Updates'));
    await flush();
    fireEvent.click(screen.getByText('Install Now'));
    await flush();
    act(() => channelOf(bridge)({ event: 'Finished' }));
    await act(async () => install.reject(new Error('signature mismatch')));
    await flush(10_000);
    expect(phase()).toBe('error');
    expect(screen.getByText('signature mismatch')).toBeTruthy();
    fireEvent.click(screen.getByText('Retry'));
    await flush();
    expect(bridge.callsOf('plugin:updater|check')).toHaveLength(2);
  });

  it('keeps the failure when the download messages arrive after it', async () => {
    const install = deferred();
    const bridge = installFakeBridge({
      'plugin:app|version': () => '1',
      'plugin:updater|check': () => ({ rid: 1, version: '2' }),
      'plugin:updater|download_and_install': () => install.promise,
    });
    render(<UpdateBox />);
    await flush();
    fireEvent.click(screen.getByText('Check for Updates'));
    await flush();
    fireEvent.click(screen.getByText('Install Now'));
    await flush();
    await act(async () => install.reject('Update signature rejected: unknown signature algorithm'));
    const send = channelOf(bridge);
    act(() => {
      send({ event: 'Started', data: { contentLength: 4096 } });
      send({ event: 'Finished' });
    });
    await flush(20_000);
    expect(phase()).toBe('error');
    expect(screen.getByText('Update signature rejected: unknown signature algorithm')).toBeTruthy();
  });

  it('shows a failed check with its text', async () => {
    installFakeBridge({
      'plugin:app|version': () => {
        throw 'no version';
      },
      'plugin:updater|check': () => {
        throw 'Could not fetch a valid release JSON from the remote';
      },
    });
    render(<UpdateBox />);
    await flush();
    expect(screen.getByText('Current version: v')).toBeTruthy();
    fireEvent.click(screen.getByText('Check for Updates'));
    await flush();
    expect(screen.getByText('Update failed')).toBeTruthy();
    expect(screen.getByText('Could not fetch a valid release JSON from the remote')).toBeTruthy();
  });
});
