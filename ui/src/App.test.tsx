import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from './App';
import { initialStatus, type ServiceStatus } from './lib/status';
import { initialTab } from './tabs';
import { deferred, installFakeBridge, type Handler } from './test/fakeBridge';

vi.mock('./views/FirstRunWizard', () => ({
  FirstRunWizard: ({ onComplete }: { onComplete: () => void }) => (
    <button type="button" onClick={onComplete}>
      finish wizard
    </button>
  ),
}));
vi.mock('./views/ConfigView', () => ({ ConfigView: () => <div>config view</div> }));

const configured = { TELEGRAM_BOT_TOKEN: '123456789:secret-token', TELEGRAM_CHAT_ID: '42' };
const runningStatus: ServiceStatus = { ...initialStatus, running: true, pid: 321, uptime_secs: 5, version: '1.2.3' };

async function flush(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

function setup(handlers: Record<string, Handler>) {
  const bridge = installFakeBridge({
    'plugin:app|version': () => '2.3.195',
    read_env_file: () => configured,
    read_log_file: () => [],
    ...handlers,
  });
  render(<App />);
  return bridge;
}

describe('start tab', () => {
  it.each([
    ['?tab=diagnostics', 'diagnostics'],
    ['?tab=logs', 'logs'],
    ['?tab=Config', 'dashboard'],
    ['?tab=', 'dashboard'],
    ['?tab=nope', 'dashboard'],
    ['', 'dashboard'],
  ])('%j opens %s', (search, tab) => {
    expect(initialTab(search)).toBe(tab);
  });
});

describe('App', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it.each([
    ['a missing .env', {}, true],
    ['empty keys', { TELEGRAM_BOT_TOKEN: '', SETUP_COMPLETE: '' }, true],
    ['SETUP_COMPLETE 0', { SETUP_COMPLETE: '0' }, false],
    ['a bot token', { TELEGRAM_BOT_TOKEN: 'x' }, false],
  ])('shows the wizard for %s: %s', async (_name, env, shown) => {
    setup({ read_env_file: () => env, get_service_status: () => initialStatus });
    await flush();
    expect(screen.queryByText('finish wizard') !== null).toBe(shown);
    expect(screen.queryByText('Service Status') === null).toBe(shown);
  });

  it('shows the wizard when .env cannot be read, and the start view once it completes', async () => {
    const bridge = setup({
      read_env_file: () => {
        throw 'Failed to read .env file: denied';
      },
      get_service_status: () => initialStatus,
    });
    await flush();
    fireEvent.click(screen.getByText('finish wizard'));
    expect(screen.getByText('Service Status')).toBeTruthy();
    // Completion opens a 10 s fast-poll window from the next scheduling on.
    await flush(5000);
    const before = bridge.callsOf('get_service_status').length;
    await flush(2000);
    expect(bridge.callsOf('get_service_status').length - before).toBe(4);
  });

  it('starts, shows the new process and polls fast afterwards', async () => {
    const bridge = setup({
      get_service_status: () => initialStatus,
      start_service: () => ({ ...initialStatus, running: true, pid: 777, uptime_secs: 0 }),
    });
    await flush();
    expect(screen.getByText('▶ Start Service')).toBeTruthy();
    fireEvent.click(screen.getByText('▶ Start'));
    await flush();
    expect(screen.getByText('777')).toBeTruthy();
    expect(screen.getByText('0s')).toBeTruthy();
    expect(screen.getByText('■ Stop')).toBeTruthy();
    await flush(5000);
    const before = bridge.callsOf('get_service_status').length;
    await flush(2000);
    expect(bridge.callsOf('get_service_status').length - before).toBe(4);
  });

  it('offers Force Kill after 50 s of stopping, then words the time-out in its own terms', async () => {
    const stop = deferred();
    let status = runningStatus;
    setup({ get_service_status: () => status, stop_service: () => stop.promise });
    await flush();
    fireEvent.click(screen.getByText('■ Stop Service'));
    await flush(49_999);
    expect(screen.queryByText('⚠ Force Kill')).toBeNull();
    await flush(1);
    const forceKill = screen.getByText('⚠ Force Kill') as HTMLButtonElement;
    expect(forceKill.disabled).toBe(true);
    expect(screen.getByText('Stopping')).toBeTruthy();

    await act(async () => stop.reject('Stop timed out after 60s — use Force Kill'));
    await flush();
    expect(screen.getByText(/Stop timed out — the service may be genuinely stuck/)).toBeTruthy();
    expect(screen.queryByText(/use Force Kill/)).toBeNull();
    expect((screen.getByText('⚠ Force Kill') as HTMLButtonElement).disabled).toBe(false);

    // The message and the offer go once a refresh sees the service stopped.
    status = initialStatus;
    await flush(5000);
    expect(screen.queryByText(/Stop timed out/)).toBeNull();
    expect(screen.queryByText('⚠ Force Kill')).toBeNull();
  });

  it('force-kills and shows the stopped record while keeping the version', async () => {
    setup({
      get_service_status: () => runningStatus,
      stop_service: () => {
        throw 'Stop timed out after 60s — use Force Kill';
      },
      force_kill_service: () => null,
    });
    await flush();
    fireEvent.click(screen.getByText('■ Stop Service'));
    await flush();
    fireEvent.click(screen.getByText('⚠ Force Kill'));
    await flush();
    expect(screen.getByText('▶ Start Service')).toBeTruthy();
    expect(screen.queryByText('⚠ Force Kill')).toBeNull();
  });

  it('keeps a failed start message while polls report the service running', async () => {
    let status = initialStatus;
    setup({
      get_service_status: () => status,
      start_service: () => {
        throw 'Service is already running';
      },
    });
    await flush();
    fireEvent.click(screen.getByText('▶ Start Service'));
    await flush();
    status = runningStatus;
    await flush(10_000);
    expect(screen.getByText('Service is already running')).toBeTruthy();
    expect(screen.getByText('■ Stop Service')).toBeTruthy();
  });

  it('clears the busy state and refreshes when the tray changes the service', async () => {
    const start = deferred();
    let status = initialStatus;
    const bridge = setup({ get_service_status: () => status, start_service: () => start.promise });
    await flush();
    fireEvent.click(screen.getByText('▶ Start Service'));
    await flush();
    expect(screen.getByText('Starting')).toBeTruthy();
    status = runningStatus;
    const polls = bridge.callsOf('get_service_status').length;
    await act(async () => bridge.emit('service-state-changed', null));
    await flush();
    expect(bridge.callsOf('get_service_status').length).toBe(polls + 1);
    expect(screen.getByText('■ Stop')).toBeTruthy();
  });

  it('creates a tab view afresh on every switch, and not when the active tab is chosen again', async () => {
    const bridge = setup({ get_service_status: () => initialStatus });
    await flush();
    expect(bridge.callsOf('read_env_file')).toHaveLength(2);
    fireEvent.click(screen.getByRole('button', { name: 'Dashboard' }));
    await flush();
    expect(bridge.callsOf('read_env_file')).toHaveLength(2);
    fireEvent.click(screen.getByRole('button', { name: 'Hooks' }));
    fireEvent.click(screen.getByRole('button', { name: 'Dashboard' }));
    await flush();
    expect(bridge.callsOf('read_env_file')).toHaveLength(3);
  });
});
