import { useEffect, useRef, type ReactNode } from 'react';
import { easeInOut, onFrame, phase, setStyle } from '../../lib/motion';
import { GLOW_LEVELS, GLOW_PERIOD_MS, glowSteps } from './glowPaint';
import { glowFrame } from './styles';

const sides = ['top', 'right', 'bottom', 'left'] as const;

/**
 * The glow's step at `time` ms after it started, 0 (no shadow) to GLOW_LEVELS (the full one): up
 * and down once a cycle, each step drawn when the ease-in-out curve of the growth reaches it.
 */
export function glowStep(time: number): number {
  const share = phase(time, GLOW_PERIOD_MS);
  const rising = share < 0.5 ? share * 2 : 2 - share * 2;
  return Math.round(easeInOut(rising) * GLOW_LEVELS);
}

/** The card's breathing glow around `children`, which is drawn over it. */
export function GlowFrame({ children }: { children: ReactNode }) {
  const frame = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const bandsOf = (step: number) =>
      Array.from(frame.current?.querySelectorAll<HTMLElement>(`.tv-pairing-glow-${step}`) ?? []);
    const sets = [[], ...glowSteps.map(bandsOf)];
    const started = performance.now();
    let shown = 0;
    return onFrame((now) => {
      const step = glowStep(now - started);
      if (step === shown) return;
      for (const band of sets[shown]) setStyle(band, 'visibility', 'hidden');
      for (const band of sets[step]) setStyle(band, 'visibility', 'visible');
      shown = step;
    });
  }, []);
  return (
    <div ref={frame} style={glowFrame}>
      {glowSteps.map((step) =>
        sides.map((side) => (
          <span
            key={`${step}-${side}`}
            aria-hidden="true"
            className={`tv-pairing-glow tv-pairing-glow-${side} tv-pairing-glow-${step}`}
          />
        )),
      )}
      {children}
    </div>
  );
}
