import { useEffect, useRef } from 'react';
import { FRAME_MS, onFrame, phase, setStyle } from '../lib/motion';
import { colors } from '../theme';

const TURN_MS = 1000;
const STEPS = Math.round(TURN_MS / FRAME_MS);

/**
 * The spinner's angle in degrees at `time` ms: one turn a second at constant speed, in one step a
 * frame, so that a late tick shows the same angle as a punctual one.
 */
export function spinnerAngle(time: number): number {
  return (Math.round(phase(time, TURN_MS) * STEPS) % STEPS) * (360 / STEPS);
}

/** The UI's gold spinner: a faint ring with a full-colour quarter arc, one turn a second. */
export function Spinner({ size = 16 }: { size?: number }) {
  const icon = useRef<SVGSVGElement>(null);
  // Turned on the page's animation clock (lib/motion), not by a CSS animation.
  useEffect(() => onFrame((now) => setStyle(icon.current, 'transform', `rotate(${spinnerAngle(now)}deg)`)), []);
  return (
    <svg
      ref={icon}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      aria-hidden="true"
      style={{ flexShrink: 0, display: 'inline-block' }}
    >
      <circle cx="12" cy="12" r="10" stroke={colors.gold} strokeWidth="2.5" opacity="0.3" />
      <path d="M12 2 A10 10 0 0 1 22 12" stroke={colors.gold} strokeWidth="2.5" strokeLinecap="round" />
    </svg>
  );
}

export default Spinner;
