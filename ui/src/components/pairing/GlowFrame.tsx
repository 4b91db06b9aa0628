import { useEffect, useRef, type ReactNode } from 'react';
import { easeInOut, onFrame, phase, setStyle } from '../../lib/motion';
import { GLOW_PERIOD_MS, glowFrame } from './styles';

const sides = ['top', 'right', 'bottom', 'left'] as const;

// The glow moves in four equal steps of opacity up and four down a cycle, each drawn when the
// curve reaches it. Every repaint of the bands costs the same few milliseconds in a window drawn
// without the GPU, so the steps are as few as still read as breathing: on the brightest pixel
// (gold at 15 % over the card's ground) a step is about six levels of red, and the glow costs
// some 30 % less than in six steps.
export const GLOW_LEVELS = 4;

/** The glow's opacity at `time` ms after it started: up and down once a cycle, ease-in-out. */
export function glowOpacity(time: number): number {
  const share = phase(time, GLOW_PERIOD_MS);
  const rising = share < 0.5 ? share * 2 : 2 - share * 2;
  return Math.round(easeInOut(rising) * GLOW_LEVELS) / GLOW_LEVELS;
}

/** The card's breathing glow around `children`, which is drawn over it. */
export function GlowFrame({ children }: { children: ReactNode }) {
  const frame = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const bands = Array.from(frame.current?.querySelectorAll<HTMLElement>('.tv-pairing-glow') ?? []);
    const started = performance.now();
    return onFrame((now) => {
      const opacity = String(glowOpacity(now - started));
      for (const band of bands) setStyle(band, 'opacity', opacity);
    });
  }, []);
  return (
    <div ref={frame} style={glowFrame}>
      {sides.map((side) => (
        <span key={side} aria-hidden="true" className={`tv-pairing-glow tv-pairing-glow-${side}`} />
      ))}
      {children}
    </div>
  );
}
