import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FRAME_MS, easeInOut, onFrame, phase } from './motion';

describe('easeInOut', () => {
  // CSS's ease-in-out, cubic-bezier(0.42, 0, 0.58, 1), at shares of the time.
  it.each([
    [0, 0],
    [0.1, 0.0198],
    [0.25, 0.1291],
    [0.5, 0.5],
    [0.75, 0.8709],
    [1, 1],
  ])('at %f is %f', (x, y) => {
    expect(easeInOut(x)).toBeCloseTo(y, 3);
  });

  it('holds its ends outside the cycle', () => {
    expect(easeInOut(-0.5)).toBe(0);
    expect(easeInOut(1.5)).toBe(1);
  });
});

describe('phase', () => {
  it('wraps every period and starts later by its delay', () => {
    expect(phase(2400 * 3 + 600, 2400)).toBeCloseTo(0.25);
    expect(phase(200, 1200, 400)).toBeCloseTo(1000 / 1200);
  });
});

describe('the page animation clock', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] }));
  afterEach(() => vi.useRealTimers());

  it('steps every animation on the same ticks, one timer for all, and stops with the last', () => {
    const first = vi.fn();
    const second = vi.fn();
    const stopFirst = onFrame(first);
    const stopSecond = onFrame(second);
    expect(first).toHaveBeenCalledTimes(1); // drawn at once when placed
    expect(vi.getTimerCount()).toBe(1);

    vi.advanceTimersByTime(FRAME_MS * 4);
    expect(first).toHaveBeenCalledTimes(5);
    expect(second).toHaveBeenCalledTimes(5);
    expect(first.mock.calls.slice(1)).toEqual(second.mock.calls.slice(1)); // same moments

    stopFirst();
    vi.advanceTimersByTime(FRAME_MS);
    expect(first).toHaveBeenCalledTimes(5);
    stopSecond();
    expect(vi.getTimerCount()).toBe(0);
  });
});
