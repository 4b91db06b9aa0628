import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { deferred, installFakeBridge } from '../components/pairing/fakeBridge';
import { FirstRunWizard } from './FirstRunWizard';

function backend(overrides: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  return installFakeBridge({
    write_env_file: () => null,
    start_service: () => ({ running: true }),
    check_firewall_rule: () => true,
    get_pairing_status: () => ({ state: 'idle' }),
    cancel_pairing: () => null,
    start_pairing: () => ({ qr_svg: '<svg/>', lan_url: 'http://10.0.0.2:5000/pair?s=00', candidate_count: 1 }),
    ...overrides,
  });
}

function open() {
  const onComplete = vi.fn();
  render(<FirstRunWizard onComplete={onComplete} />);
  return onComplete;
}

async function pairThroughStepOne(bridge: ReturnType<typeof backend>) {
  fireEvent.click(screen.getByText('Get Started'));
  await screen.findByText('Scan with your phone');
  act(() => bridge.emit('pair-token-received', { token_masked: '123456:…wxyz' }));
  act(() => bridge.emit('pair-user-id-received', { user_id: 31337 }));
  await screen.findByText('Ready to Launch');
}

describe('FirstRunWizard', () => {
  it('skips setup: records it, starts nothing and closes', async () => {
    const bridge = backend();
    const onComplete = open();
    fireEvent.click(screen.getByText('Get Started'));
    expect(screen.getByText('Connect Telegram')).toBeTruthy();
    await waitFor(() => expect(bridge.commands()).toContain('start_pairing'));
    fireEvent.click(screen.getByText('Skip for now'));
    expect(screen.getByText('Setup Skipped')).toBeTruthy();
    expect(screen.getByText('You can configure everything later from the Configuration tab.')).toBeTruthy();
    // Leaving the step took the card away and so ended its run.
    expect(bridge.commands().at(-1)).toBe('cancel_pairing');

    fireEvent.click(screen.getByText('Skip Setup'));
    await waitFor(() => expect(onComplete).toHaveBeenCalledTimes(1));
    expect(bridge.calls.find((c) => c.cmd === 'write_env_file')?.args).toEqual({ entries: { SETUP_COMPLETE: '1' } });
    expect(bridge.commands()).not.toContain('start_service');
  });

  it('goes from a completed pairing to the summary and starts the service', async () => {
    const bridge = backend({ start_service: () => Promise.reject('Service is already running') });
    const onComplete = open();
    await pairThroughStepOne(bridge);
    expect(screen.getAllByText('Configured')).toHaveLength(2);
    expect(screen.queryByText('Pairing complete')).toBeNull();

    fireEvent.click(screen.getByText('Start Tessivane'));
    await waitFor(() => expect(onComplete).toHaveBeenCalledTimes(1));
    expect(bridge.commands().slice(-2)).toEqual(['write_env_file', 'start_service']);
  });

  it('lets the pairing finish its own .env write before recording the setup', async () => {
    const states = ['idle', 'waiting_for_user', 'waiting_for_user', 'complete'];
    const bridge = backend({ get_pairing_status: () => ({ state: states.shift() ?? 'complete' }) });
    const onComplete = open();
    await pairThroughStepOne(bridge);
    fireEvent.click(screen.getByText('Start Tessivane'));
    await waitFor(() => expect(onComplete).toHaveBeenCalledTimes(1), { timeout: 2000 });
    expect(bridge.commands().slice(-5)).toEqual([
      'get_pairing_status',
      'get_pairing_status',
      'get_pairing_status',
      'write_env_file',
      'start_service',
    ]);
  });

  it('closes without starting the service when the write fails', async () => {
    const bridge = backend({ write_env_file: () => Promise.reject('Failed to open .env.tmp: denied') });
    const onComplete = open();
    await pairThroughStepOne(bridge);
    fireEvent.click(screen.getByText('Start Tessivane'));
    await waitFor(() => expect(onComplete).toHaveBeenCalledTimes(1));
    expect(bridge.commands()).not.toContain('start_service');
  });

  it('captions the busy button by the seconds elapsed', async () => {
    const write = deferred<unknown>();
    const bridge = backend({ write_env_file: () => write.promise });
    const onComplete = open();
    await pairThroughStepOne(bridge);
    vi.useFakeTimers();
    try {
      fireEvent.click(screen.getByText('Start Tessivane'));
      const button = () => screen.getByRole('button', { name: /\(\d+s\)$/ }) as HTMLButtonElement;
      expect(button().textContent).toBe('Starting Tessivane service… (0s)');
      expect(button().disabled).toBe(true);
      const seen: string[] = [];
      for (let second = 1; second <= 6; second += 1) {
        act(() => vi.advanceTimersByTime(1000));
        seen.push(button().textContent ?? '');
      }
      expect(seen).toEqual([
        'Starting Tessivane service… (1s)',
        'Loading configuration… (2s)',
        'Loading configuration… (3s)',
        'Connecting to Telegram… (4s)',
        'Connecting to Telegram… (5s)',
        'Almost ready… (6s)',
      ]);
      await act(async () => write.resolve(null));
      expect(onComplete).toHaveBeenCalledTimes(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it('returns to the welcome step with nothing kept when the pairing is cancelled', async () => {
    const bridge = backend();
    open();
    await pairThroughStepOne(bridge);
    fireEvent.click(screen.getByText('Back'));
    await screen.findByText('Scan with your phone');
    fireEvent.click(screen.getByText('Cancel'));
    await screen.findByText('Get Started');
    fireEvent.click(screen.getByText('Get Started'));
    fireEvent.click(screen.getByText('Skip for now'));
    expect(screen.getByText('Setup Skipped')).toBeTruthy();
  });

  it('keeps a reported token when the user goes back and skips', async () => {
    const bridge = backend();
    open();
    await pairThroughStepOne(bridge);
    fireEvent.click(screen.getByText('Back'));
    fireEvent.click(screen.getByText('Skip for now'));
    expect(screen.getByText('Ready to Launch')).toBeTruthy();
  });
});
