import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge';
import { HelpView } from './HelpView';

async function flush(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

describe('HelpView', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('opens the help links under the maker site and shows the version', async () => {
    const bridge = installFakeBridge({ 'plugin:app|version': () => '2.3.195', 'plugin:shell|open': () => null });
    render(<HelpView />);
    await flush();
    expect(screen.getByText('v2.3.195')).toBeTruthy();
    fireEvent.click(screen.getByText('FAQ'));
    fireEvent.click(screen.getByText('Kestrowind'));
    await flush();
    expect(bridge.callsOf('plugin:shell|open')).toEqual([
      { path: 'https://kestrowind.example/contact?topic=faq' },
      { path: 'https://kestrowind.example/about-the-maker' },
    ]);
  });

  it('shows a failed upload for 8 s and refuses clicks meanwhile', async () => {
    const bridge = installFakeBridge({
      'plugin:app|version': () => '1',
      send_support_logs: () => {
        throw 'Submission failed (HTTP 503)';
      },
    });
    render(<HelpView />);
    await flush();
    fireEvent.click(screen.getByText('Send Diagnostic Logs'));
    await flush();
    expect(screen.getByText('Failed to send logs')).toBeTruthy();
    expect(screen.getByText('Submission failed (HTTP 503)')).toBeTruthy();
    fireEvent.click(screen.getByText('Failed to send logs'));
    await flush(7999);
    expect(bridge.callsOf('send_support_logs')).toHaveLength(1);
    await flush(1);
    expect(screen.getByText('Send Diagnostic Logs')).toBeTruthy();
  });

  it('asks before uninstalling, sends nothing on Cancel and shows a launch failure', async () => {
    const bridge = installFakeBridge({
      'plugin:app|version': () => '1',
      run_uninstaller: () => {
        throw 'Uninstaller not found';
      },
    });
    render(<HelpView />);
    await flush();
    fireEvent.click(screen.getByText('Uninstall Tessivane'));
    expect(screen.getByText('Uninstall Tessivane?')).toBeTruthy();
    fireEvent.click(screen.getByText('Cancel'));
    expect(screen.queryByText('Uninstall Tessivane?')).toBeNull();
    expect(bridge.callsOf('run_uninstaller')).toHaveLength(0);

    fireEvent.click(screen.getByText('Uninstall Tessivane'));
    fireEvent.click(screen.getByText('Continue'));
    await flush();
    expect(bridge.callsOf('run_uninstaller')).toEqual([{}]);
    expect(screen.getByText('Could not launch uninstaller: Uninstaller not found')).toBeTruthy();
  });
});
