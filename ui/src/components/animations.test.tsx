import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FRAME_MS } from '../lib/motion';
import { PulsingDots, dotLook } from './BusyDots';
import { Spinner, spinnerAngle } from './Spinner';
import { GlowFrame, glowStep } from './pairing/GlowFrame';
import { GLOW_LEVELS, glowProfile, glowSteps } from './pairing/glowPaint';

// The standard normal distribution: Abramowitz and Stegun's 7.1.26 for erf, within 1.5e-7.
function normal(x: number): number {
  const z = Math.abs(x) / Math.SQRT2;
  const t = 1 / (1 + 0.3275911 * z);
  const poly = t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429))));
  const erf = 1 - poly * Math.exp(-z * z);
  return x >= 0 ? (1 + erf) / 2 : (1 - erf) / 2;
}

describe('the glow: a 12 px blur with 4 px spread in gold at 15 %, grown and shrunk in a 2.4 s cycle', () => {
  it('draws each step when the ease-in-out curve reaches it, up and down once a cycle', () => {
    const changes: [number, number][] = [];
    for (let time = 1; time <= 2400 * 2; ++time)
      if (glowStep(time) !== glowStep(time - 1)) changes.push([time % 2400, glowStep(time)]);
    // Where cubic-bezier(0.42, 0, 0.58, 1) crosses the half steps of the rise (a linear curve
    // would cross them at 150, 450, 750 and 1050 ms), then the same backwards as it falls.
    const expected = [
      [295, 1], [512, 2], [688, 3], [905, 4], [1495, 3], [1712, 2], [1888, 1], [2105, 0],
    ];
    expect(changes).toHaveLength(expected.length * 2);
    changes.forEach(([time, step], i) => {
      const [at, shown] = expected[i % expected.length];
      expect(step).toBe(shown);
      expect(Math.abs(time - at)).toBeLessThanOrEqual(2);
    });
  });

  it.each(glowSteps)('paints step %i as the shadow that far grown: blur, spread and colour in proportion', (step) => {
    const progress = step / GLOW_LEVELS;
    const [blur, spread, alpha] = [12 * progress, 4 * progress, 0.15 * progress];
    const profile = glowProfile(progress);
    // Spent where the full shadow's 16 px are, in proportion: halfway, 8 px out of the card.
    expect(profile.at(-1)).toEqual([16 * progress, 0]);
    for (const [distance, shown] of profile.slice(0, -1))
      expect(Math.abs(shown - alpha * normal((spread - distance) / (blur / 2)))).toBeLessThan(2e-4);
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
    [100, 200, 0.3, 0.8], // not started yet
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

  it('the glow shows the bands of one step at a time, all four sides, around the content, and stops when removed', () => {
    const started = performance.now();
    const { container, unmount } = render(
      <GlowFrame>
        <p>card</p>
      </GlowFrame>,
    );
    const bands = [...container.querySelectorAll<HTMLElement>('.tv-pairing-glow')];
    expect(bands).toHaveLength(4 * GLOW_LEVELS);
    expect(bands.every((band) => band.getAttribute('aria-hidden') === 'true')).toBe(true);
    expect(container.querySelector('p')?.parentElement).toBe(bands[0].parentElement);

    const seen = new Set<number>();
    for (let tick = 0; tick <= 2400 / FRAME_MS; ++tick, act(() => vi.advanceTimersByTime(FRAME_MS))) {
      const step = glowStep(performance.now() - started);
      const shown = bands.filter((band) => band.style.visibility === 'visible');
      const wanted = step === 0 ? [] : [...container.querySelectorAll(`.tv-pairing-glow-${step}`)];
      expect(shown).toEqual(wanted);
      seen.add(step);
    }
    expect(seen).toEqual(new Set([0, ...glowSteps]));

    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('the busy dots swell one after another, first to third, 0.2 s apart, from when they appear', () => {
    // The page has been open a while: its clock no longer agrees with the dots' own.
    act(() => vi.advanceTimersByTime(700));
    const { container } = render(<PulsingDots size={5} gap={3} />);
    const dots = [...container.querySelectorAll<HTMLElement>('span > span')];
    const opacities: number[][] = [];
    for (let tick = 0; tick < 1200 / FRAME_MS; ++tick, act(() => vi.advanceTimersByTime(FRAME_MS)))
      opacities.push(dots.map((dot) => Number(dot.style.opacity)));
    expect(opacities[1]).toEqual([expect.any(Number), 0.3, 0.3]); // the later two have not started
    const brightest = dots.map((_, i) => opacities.reduce((best, row, tick) => (row[i] > opacities[best][i] ? tick : best), 0));
    expect(brightest.map((tick) => tick * FRAME_MS)).toEqual([500, 700, 900]); // at 40 % of each cycle
  });

  it('the spinner and the dots step on the same tick', () => {
    const { container } = render(
      <>
        <Spinner />
        <PulsingDots size={5} gap={3} />
      </>,
    );
    const started = performance.now();
    act(() => vi.advanceTimersByTime(FRAME_MS * 2));
    const spinner = container.querySelector('svg') as SVGSVGElement;
    const dots = [...container.querySelectorAll<HTMLElement>('span > span')];
    const at = performance.now();
    expect(spinner.style.transform).toBe(`rotate(${spinnerAngle(at)}deg)`);
    expect(dots.map((dot) => dot.style.opacity)).toEqual(
      [0, 200, 400].map((delay) => String(Math.round(dotLook(at - started, delay).opacity * 100) / 100)),
    );
  });
});
