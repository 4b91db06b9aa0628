import { useEffect, useRef, type CSSProperties } from 'react';
import { easeInOut, onFrame, phase, setStyle } from '../lib/motion';

interface DotsProps {
  size: number;
  gap: number;
}

const CYCLE_MS = 1200;
const DELAYS_MS = [0, 200, 400];

/**
 * One dot's look `time` ms after the dots appeared, its cycle starting `delay` ms late: faint and
 * small until it starts and at 0 %, 80 % and 100 % of its cycle, full and large at 40 %,
 * ease-in-out between.
 */
export function dotLook(time: number, delay: number): { opacity: number; scale: number } {
  if (time < delay) return { opacity: 0.3, scale: 0.8 };
  const share = phase(time, CYCLE_MS, delay);
  const swell = share < 0.4 ? easeInOut(share / 0.4) : share < 0.8 ? 1 - easeInOut((share - 0.4) / 0.4) : 0;
  return { opacity: 0.3 + 0.7 * swell, scale: 0.8 + 0.4 * swell };
}

// As the style shows it back ("0.3", not "0.30"), so that an unchanged value is not written again.
const hundredths = (value: number) => String(Math.round(value * 100) / 100);

/** Three dots in the current text colour that swell one after another. */
export function PulsingDots({ size, gap }: DotsProps) {
  const row = useRef<HTMLSpanElement>(null);
  // Stepped on the page's animation clock (lib/motion), not by a CSS animation.
  useEffect(() => {
    const dots = Array.from(row.current?.children ?? []) as HTMLElement[];
    const started = performance.now();
    return onFrame((now) =>
      dots.forEach((dot, i) => {
        const { opacity, scale } = dotLook(now - started, DELAYS_MS[i]);
        setStyle(dot, 'opacity', hundredths(opacity));
        setStyle(dot, 'transform', `scale(${hundredths(scale)})`);
      }),
    );
  }, []);
  const dot: CSSProperties = {
    width: size,
    height: size,
    borderRadius: '50%',
    background: 'currentColor',
    display: 'inline-block',
    opacity: 0.3,
    transform: 'scale(0.8)',
  };
  return (
    <span ref={row} aria-hidden="true" style={{ display: 'inline-flex', alignItems: 'center', gap }}>
      <span style={dot} />
      <span style={dot} />
      <span style={dot} />
    </span>
  );
}

/** The header's busy indicator. */
export function BusyDots() {
  return <PulsingDots size={5} gap={3} />;
}

export default BusyDots;
