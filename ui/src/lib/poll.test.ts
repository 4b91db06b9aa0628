import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { pollDelay, startPolling } from './poll';

describe('status poll loop', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
  });
  afterEach(() => vi.useRealTimers());

  it('picks 500 ms inside the fast window and 5,000 ms outside it', () => {
    expect(pollDelay(1000, 1001)).toBe(500);
    expect(pollDelay(1001, 1001)).toBe(5000);
    expect(pollDelay(1000, 0)).toBe(5000);
  });

  it('refreshes at once and then every 5 s', async () => {
    const refresh = vi.fn().mockResolvedValue(undefined);
    const stop = startPolling(refresh, () => 0);
    expect(refresh).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(4999);
    expect(refresh).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(refresh).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(5000);
    expect(refresh).toHaveBeenCalledTimes(3);
    stop();
  });

  it('counts each delay from the end of the previous poll, so polls never overlap', async () => {
    let inFlight = 0;
    let maxInFlight = 0;
    const refresh = vi.fn(async () => {
      inFlight += 1;
      maxInFlight = Math.max(maxInFlight, inFlight);
      await new Promise((resolve) => setTimeout(resolve, 3000));
      inFlight -= 1;
    });
    const stop = startPolling(refresh, () => Number.MAX_SAFE_INTEGER);
    // The first, untimed refresh runs beside the loop; timed polls start 500 ms apart after each end.
    await vi.advanceTimersByTimeAsync(500);
    expect(refresh).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(3000);
    expect(refresh).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(500);
    expect(refresh).toHaveBeenCalledTimes(3);
    expect(maxInFlight).toBe(2);
    stop();
  });

  it('takes a new fast window from the next scheduling, not cutting a running 5 s wait', async () => {
    let fastUntil = 0;
    const refresh = vi.fn().mockResolvedValue(undefined);
    const stop = startPolling(refresh, () => fastUntil);
    await vi.advanceTimersByTimeAsync(1000);
    fastUntil = Date.now() + 10_000;
    await vi.advanceTimersByTimeAsync(3999);
    expect(refresh).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(refresh).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(500);
    expect(refresh).toHaveBeenCalledTimes(3);
    // The window ends 10 s after it was set; then the loop is back to 5 s.
    await vi.advanceTimersByTimeAsync(5500);
    const countAtWindowEnd = refresh.mock.calls.length;
    await vi.advanceTimersByTimeAsync(4999);
    expect(refresh.mock.calls.length).toBe(countAtWindowEnd);
    stop();
  });

  it('keeps polling after failed refreshes and stops for good when stopped', async () => {
    const refresh = vi.fn().mockRejectedValue('Task failed: boom');
    const stop = startPolling(refresh, () => 0);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(refresh).toHaveBeenCalledTimes(3);
    stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(refresh).toHaveBeenCalledTimes(3);
  });
});
