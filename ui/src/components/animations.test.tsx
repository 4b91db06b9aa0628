import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FRAME_MS } from '../lib/motion';
import { PulsingDots, dotLook } from './BusyDots';
import { Spinner, spinnerAngle } from './Spinner';
import { GLOW_LEVELS, GlowFrame, glowOpacity } from './pairing/GlowFrame';

describe('glowOpacity: one 2.4 s cycle, up and down, ease-in-out, in a few equal steps', () => {
  it.each([
    [0, 0],
    [300, 0.129], // ease-in-out at a quarter of the rise
    [600, 0.5],
    [1200, 1],
    [1800, 0.5],
    [2100, 0.129],
    [2400, 0],
    [2400 * 5 + 1200, 1],
  ])('at %i ms is %f, give or take half a step', (time, opacity) => {
    expect(Math.abs(glowOpacity(time) - opacity)).toBeLessThanOrEqual(1 / (2 * GLOW_LEVELS) + 1e-9);
  });
});

describe('spinnerAngle and dotLook', () => {
  it('turns the spinner once a second at constant speed, a step a frame', () => {
    expect([0, 500, 1500].map(spinnerAngle)).toEqual([0, 180, 180]);
    const step = (360 * FRAME_MS) / 1000;
    for (const time of [250, 750, 1333])
      expect(Math.abs(spinnerAngle(time) - ((time % 1000) / 1000) * 360)).toBeLessThanOrEqual(step / 2);
  });

  it.each([
    [0, 0, 0.3, 0.8],
    [480, 0, 1, 1.2], // 40 % of 1.2 s
    [960, 0, 0.3, 0.8], // 80 %
    [1100, 0, 0.3, 0.8],
    [680, 200, 1, 1.2], // the second dot, 0.2 s behind
  ])('a dot at %i ms with delay %i has opacity %f and scale %f', (time, delay, opacity, scale) => {
    const look = dotLook(time, delay);
    expect(look.opacity).toBeCloseTo(opacity, 5);
    expect(look.scale).toBeCloseTo(scale, 5);
  });
});

describe('animated components on the page clock', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] }));
  afterEach(() => vi.useRealTimers());

  it('the glow moves only its four bands, together, around the content, and stops when removed', () => {
    const { container, unmount } = render(
      <GlowFrame>
        <p>card</p>
      </GlowFrame>,
    );
    const bands = [...container.querySelectorAll<HTMLElement>('.tv-pairing-glow')];
    expect(bands).toHaveLength(4);
    expect(bands.every((band) => band.getAttribute('aria-hidden') === 'true')).toBe(true);
    expect(container.querySelector('p')?.parentElement).toBe(bands[0].parentElement);

    act(() => vi.advanceTimersByTime(1200));
    const shown = bands.map((band) => band.style.opacity);
    expect(Number(shown[0])).toBeGreaterThan(0.9);
    expect(new Set(shown).size).toBe(1);

    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('the spinner and the dots step on the same tick', () => {
    const { container } = render(
      <>
        <Spinner />
        <PulsingDots size={5} gap={3} />
      </>,
    );
    act(() => vi.advanceTimersByTime(FRAME_MS * 2));
    const spinner = container.querySelector('svg') as SVGSVGElement;
    const dots = [...container.querySelectorAll<HTMLElement>('span > span')];
    const at = performance.now();
    expect(spinner.style.transform).toBe(`rotate(${spinnerAngle(at)}deg)`);
    expect(dots.map((dot) => dot.style.opacity)).toEqual(
      [0, 200, 400].map((delay) => String(Math.round(dotLook(at, delay).opacity * 100) / 100)),
    );
  });
});
