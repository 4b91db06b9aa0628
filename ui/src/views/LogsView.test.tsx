import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge';
import { LogsView } from './LogsView';

async function flush(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const EMPTY = 'No log entries match the current filters.';

describe('LogsView refresh', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('reloads every 3 s only while auto-scroll is on, the first reload 3 s after switching it on', async () => {
    const bridge = installFakeBridge({ read_log_file: () => ['12:00:00 info: hello'] });
    render(<LogsView />);
    await flush();
    expect(bridge.callsOf('read_log_file')).toEqual([{ lines: 200 }]);
    await flush(3000);
    expect(bridge.callsOf('read_log_file')).toHaveLength(2);

    fireEvent.click(screen.getByLabelText('Auto-scroll'));
    fireEvent.click(screen.getByText('Clear'));
    expect(screen.getByText(EMPTY)).toBeTruthy();
    await flush(9000);
    expect(bridge.callsOf('read_log_file')).toHaveLength(2);
    expect(screen.getByText(EMPTY)).toBeTruthy();

    fireEvent.click(screen.getByLabelText('Auto-scroll'));
    await flush(2999);
    expect(screen.getByText(EMPTY)).toBeTruthy();
    await flush(1);
    expect(screen.getByText('hello')).toBeTruthy();
  });

  it('keeps its lines when a load fails', async () => {
    let fail = false;
    installFakeBridge({
      read_log_file: () => {
        if (fail) throw 'Failed to read log file: invalid UTF-8';
        return ['12:00:00 warn: kept'];
      },
    });
    render(<LogsView />);
    await flush();
    fail = true;
    await flush(3000);
    expect(screen.getByText('kept')).toBeTruthy();
  });
});
