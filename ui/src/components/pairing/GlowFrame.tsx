import { useEffect, useRef, type ReactNode } from 'react';
import { easeInOut, onFrame, phase, setStyle } from '../../lib/motion';
import { GLOW_PERIOD_MS, glowFrame } from './styles';

const sides = ['top', 'right', 'bottom', 'left'] as const;

// The glow moves in six equal steps of opacity up and six down a cycle, each drawn when the
// curve reaches it: one repaint of the bands costs as much as the next, so the steps are as few
// as the eye allows. On the brightest pixel (gold at 15 % over the card's ground) a step is about
// four levels of red, no more than the largest step of the curve sampled at eight frames a second.
const LEVELS = 6;

/** The glow's opacity at `time` ms after it started: up and down once a cycle, ease-in-out. */
export function glowOpacity(time: number): number {
  const share = phase(time, GLOW_PERIOD_MS);
  const rising = share < 0.5 ? share * 2 : 2 - share * 2;
  return Math.round(easeInOut(rising) * LEVELS) / LEVELS;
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
